import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { attrsEqual } from '../../core/equality';
import { closesFence, commonEnds, isBlank, isClosingFence, openingFence, rewriteFenceLine, textLines } from '../fences';
import { SegmentBuilder, type Segment } from '../segments';
import type { Splicer } from './change';
import type { BlockStrategy } from './strategy';

/**
 * The lines of a fenced code or math block [from, to) that changed, written anew with the block's
 * line prefix, the fence lines and the other lines as loaded; the fence made longer than a new line
 * that would close it, and the opening line rewritten for a new language or meta.
 */
function fencedLines(splicer: Splicer, base: ProseNode, cur: ProseNode, from: number, to: number): Segment[] | null {
  const source = splicer.text.slice(from, to);
  const lines = source.split('\n');
  const opening = openingFence(lines[0]!);
  if (!opening) return null;
  if (lines.length === 1) return null;
  let openLine = lines[0]!;
  let openChanged = false;
  if (!attrsEqual(base, cur)) {
    const rewritten = rewriteFenceLine(openLine, String(cur.attrs['language'] ?? ''), String(cur.attrs['meta'] ?? ''), String(base.attrs['meta'] ?? ''));
    if (rewritten === null) return null;
    openLine = rewritten;
    openChanged = true;
  }
  const prefix = splicer.linePrefix(from);
  const bare = prefix.trimEnd();
  const starts: number[] = [];
  let at = from;
  for (const line of lines) {
    starts.push(at);
    at += line.length + 1;
  }
  const contents: string[] = [];
  for (const line of lines.slice(1)) {
    if (line.startsWith(prefix)) contents.push(line.slice(prefix.length));
    else if (line === bare || isBlank(line)) contents.push('');
    else return null;
  }
  const closed = isClosingFence(contents.at(-1)!, opening);
  const contentLines = closed ? contents.slice(0, -1) : contents;
  const baseText = base.textContent;
  const curText = cur.textContent;
  const baseLines = textLines(baseText, baseText === '' && contentLines.length === 0);
  const newLines = textLines(curText, curText === '' && contentLines.length === 0);
  if (baseLines.length !== contentLines.length || baseLines.some((line, i) => line !== contentLines[i])) return null;

  // A new line that would close the fence makes the fence longer than it.
  let fence = opening.length;
  const closers = newLines.filter((line) => closesFence(prefix + line, prefix, opening));
  if (closers.length > 0) {
    const longest = Math.max(...closers.map((line) => line.trim().length));
    if (longest + 1 > fence) {
      if (opening.char === '$') return null;
      fence = longest + 1;
    }
  }
  const grown = fence > opening.length;
  const fenceText = opening.char.repeat(fence);
  if (grown) {
    openLine = openLine.replace(/^[`~]+/, fenceText);
    openChanged = true;
  }
  const closingIndex = closed ? lines.length - 1 : -1;
  let closingLine: string | null = null;
  if (closed && grown) {
    const line = lines[closingIndex]!;
    if (line.trim().length < fence) closingLine = line.replace(/[`~]+/, fenceText);
  }

  const { lead, trail } = commonEnds(baseLines, newLines);
  const middle = newLines.slice(lead, newLines.length - trail);
  const lineAt = (i: number): number => (i < lines.length ? starts[i]! : to);
  const changedStart = lineAt(1 + lead);
  const out = new SegmentBuilder();
  if (openChanged) {
    out.text(openLine);
    out.raw(from + lines[0]!.length, changedStart);
  } else {
    out.raw(from, changedStart);
  }
  const prefixed = (line: string): string => (line === '' ? bare : prefix + line);
  if (trail > 0 || closed) {
    for (const line of middle) out.text(prefixed(line) + '\n');
    const keptStart = trail > 0 ? lineAt(1 + baseLines.length - trail) : starts[closingIndex]!;
    if (closingLine !== null) {
      const closeStart = starts[closingIndex]!;
      out.raw(keptStart, closeStart);
      out.text(closingLine);
      out.raw(closeStart + lines[closingIndex]!.length, to);
    } else {
      out.raw(keptStart, to);
    }
  } else {
    if (changedStart >= to && middle.length > 0) out.text('\n');
    out.text(middle.map(prefixed).join('\n'));
  }
  return out.segments;
}

/** Whether a code or math block's loaded text [from, to) opens with a fence. */
export function opensWithFence(text: string, from: number, to: number): boolean {
  return openingFence(text.slice(from, to).split('\n')[0]!) !== null;
}

export const fencedCode: BlockStrategy = {
  name: 'fencedCode',
  kind: 'codeLines',
  applies: ({ splicer, start, end }) => opensWithFence(splicer.text, start, end),
  write: ({ splicer, base, cur, start, end }) => fencedLines(splicer, base, cur, start, end),
};
