import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { commonEnds, isBlank } from '../fences';
import { SegmentBuilder, type Segment } from '../segments';
import type { Splicer } from './change';
import { opensWithFence } from './fenced-code';
import type { BlockStrategy } from './strategy';

/**
 * The lines of an indented code block [from, to) that changed, written anew with the block's line
 * prefix and indentation, the other lines as loaded; null when the loaded lines are not the block's
 * text so indented.
 */
function indentedLines(splicer: Splicer, base: ProseNode, cur: ProseNode, from: number, to: number): Segment[] | null {
  const curText = cur.textContent;
  const newLines = curText.split('\n');
  if (String(cur.attrs['language'] ?? '') !== '' || isBlank(newLines[0]!) || isBlank(newLines.at(-1)!)) return null;
  const prefix = splicer.linePrefix(from);
  const bare = prefix.trim();
  const lines = splicer.text.slice(from, to).split('\n');
  const starts: number[] = [];
  let at = from;
  for (const line of lines) {
    starts.push(at);
    at += line.length + 1;
  }
  const stripped: string[] = [];
  let indent = '';
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    let content: string;
    if (i === 0) content = line;
    else if (line.startsWith(prefix)) content = line.slice(prefix.length);
    else if (line === bare || isBlank(line)) content = '';
    else return null;
    const match = /^(?: {4}| {0,3}\t)/.exec(content);
    if (match) {
      if (i === 0) indent = match[0];
      stripped.push(content.slice(match[0].length));
    } else if (isBlank(content)) {
      stripped.push('');
    } else {
      return null;
    }
  }
  if (stripped.join('\n') !== base.textContent) return null;
  const { lead, trail } = commonEnds(stripped, newLines);
  const middle = newLines.slice(lead, newLines.length - trail);
  const replacedEnd = stripped.length - trail; // old lines [lead, replacedEnd) are replaced
  const lineEnd = (i: number): number => starts[i]! + lines[i]!.length;
  const written = (line: string): string => (line === '' ? bare : prefix + indent + line);
  const out = new SegmentBuilder();
  if (lead > 0) {
    out.raw(from, lineEnd(lead - 1));
    for (const line of middle) out.text('\n' + written(line));
    out.raw(replacedEnd > lead ? lineEnd(replacedEnd - 1) : lineEnd(lead - 1), to);
  } else if (middle.length === 0) {
    out.raw(trail > 0 ? starts[replacedEnd]! : to, to);
  } else {
    out.text([indent + middle[0]!, ...middle.slice(1).map(written)].join('\n'));
    if (replacedEnd === 0) {
      out.text('\n' + prefix);
      out.raw(from, to);
    } else {
      out.raw(lineEnd(replacedEnd - 1), to);
    }
  }
  return out.segments;
}

export const indentedCode: BlockStrategy = {
  name: 'indentedCode',
  kind: 'codeLines',
  applies: ({ splicer, cur, start, end }) => cur.type.name === 'code_block' && !opensWithFence(splicer.text, start, end),
  write: ({ splicer, base, cur, start, end }) => indentedLines(splicer, base, cur, start, end),
};
