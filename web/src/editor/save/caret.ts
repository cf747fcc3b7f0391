import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { InlineRun, SourceMap, SourceNode } from './source-map';
import { charMap, type MapEntry } from './source-chars';

// The caret between a body document and its Markdown text, through the text's source map: where
// the map is missing, the start of the nearest mapped thing stands in.

export interface CodeLine {
  /** Absolute offset of the line's content. */
  start: number;
  text: string;
}

function isCodeLike(node: ProseNode): boolean {
  return node.type.name === 'code_block' || node.type.spec.code === true;
}

function linePrefix(text: string, at: number): string {
  const start = text.lastIndexOf('\n', at - 1) + 1;
  return text.slice(start, at).replace(/[^> \t]/g, ' ');
}

/** The lines of a code, math or HTML block's text in its source; [] when it has none, null when they do not line up. */
export function codeSourceLines(node: ProseNode, text: string, s: number, e: number): CodeLine[] | null {
  const prefix = linePrefix(text, s);
  const source = text.slice(s, e);
  const fenced = /^(?:`{3,}|~{3,}|\${2,})/.test(source);
  let lines: CodeLine[] = [];
  let at = s;
  source.split('\n').forEach((line, i) => {
    let skip = 0;
    if (i > 0 && line.startsWith(prefix)) skip = prefix.length;
    if (!fenced) {
      const indent = /^(?: {4}| {0,3}\t)/.exec(line.slice(skip));
      if (indent) skip += indent[0].length;
    }
    lines.push({ start: at + skip, text: line.slice(skip) });
    at += line.length + 1;
  });
  const content = node.textContent;
  const count = content === '' ? 0 : content.split('\n').length;
  if (fenced) {
    lines = lines.slice(1);
    if (lines.length > count) lines = lines.slice(0, -1);
  }
  if (lines.length === count) return lines;
  return lines.length === 0 ? [] : null;
}

/** Cut points of a plain-text run: document positions in the run against characters of its source. */
export function inlineAnchors(block: ProseNode, run: InlineRun, offset: number, text: string, start: number): MapEntry[] | null {
  if (run.kind !== 'text') return null;
  return charMap(block.content.cut(offset, offset + run.size), text.slice(start + run.from, start + run.to));
}

function toOffset(node: ProseNode, source: SourceNode, a: number, p0: number, p: number, text: string): number {
  const o = Math.min(Math.max(p - p0, 0), node.content.size);
  if (isCodeLike(node)) {
    const end = a + (source.to - source.from);
    const lines = codeSourceLines(node, text, a, end);
    if (lines === null) return a;
    if (lines.length === 0) {
      const br = text.indexOf('\n', a);
      return br >= 0 && br < end ? br + 1 : a;
    }
    const before = node.textContent.slice(0, o).split('\n');
    const line = lines[Math.min(before.length - 1, lines.length - 1)]!;
    return line.start + Math.min(before.at(-1)!.length, line.text.length);
  }
  if (node.isTextblock) {
    const content = source.content;
    if (!content) return a;
    const runs = source.inline;
    if (!runs) return a + (o === node.content.size && o > 0 ? content.to : content.from);
    let s = 0;
    for (const [i, run] of runs.entries()) {
      const e = s + run.size;
      // A run that ends a line (a hard break) leaves the caret at its end on the next line: after
      // that line's indentation, where the next run starts.
      const next = runs[i + 1];
      if (e === o && next && text[a + run.to - 1] === '\n' && /^[ \t>]*$/.test(text.slice(a + run.to, a + next.from))) {
        s = e;
        continue;
      }
      if (e >= o) {
        const anchors = inlineAnchors(node, run, s, text, a);
        if (anchors && anchors.length > 0) {
          const rel = o - s;
          const anchor = [...anchors].reverse().find((entry) => entry.pm <= rel) ?? anchors[0]!;
          return a + run.from + anchor.raw;
        }
        return a + (o === e && run.size > 0 ? run.to : run.from);
      }
      s = e;
    }
    return a + content.to;
  }
  const kids = source.children;
  if (!kids || kids.length === 0 || node.childCount === 0) return a;
  let c = p0;
  for (let i = 0; i < node.childCount; i++) {
    const child = node.child(i);
    const end = c + child.nodeSize;
    if (end > p || i === node.childCount - 1) {
      const kid = kids[i];
      if (!kid) return a;
      if (p <= c) return a + kid.from;
      return toOffset(child, kid, a + kid.from, c + 1, p, text);
    }
    c = end;
  }
  return a;
}

function toPosition(node: ProseNode, source: SourceNode, a: number, p0: number, x: number, text: string): number {
  const size = node.content.size;
  if (isCodeLike(node)) {
    const lines = codeSourceLines(node, text, a, a + (source.to - source.from));
    if (!lines || lines.length === 0) return p0;
    const textLines = node.textContent.split('\n');
    let lineStart = p0;
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i]!;
      const length = textLines[i]?.length ?? 0;
      if (x < line.start) return lineStart;
      const next = lines[i + 1];
      if (!next || x < next.start) return lineStart + Math.min(x - line.start, length);
      lineStart += length + 1;
    }
    return p0 + size;
  }
  if (node.isTextblock) {
    const content = source.content;
    if (!content || x <= a + content.from) return p0;
    if (x >= a + content.to) return p0 + size;
    const runs = source.inline;
    if (!runs) return p0;
    let s = 0;
    for (const run of runs) {
      const from = a + run.from;
      const to = a + run.to;
      if (x < from) return p0 + s;
      if (x <= to) {
        const anchors = inlineAnchors(node, run, s, text, a);
        if (anchors && anchors.length > 0) {
          const anchor = [...anchors].reverse().find((entry) => from + entry.raw <= x) ?? anchors[0]!;
          return p0 + s + anchor.pm;
        }
        return p0 + s + (x < (from + to) / 2 ? 0 : run.size);
      }
      s += run.size;
    }
    return p0 + size;
  }
  const kids = source.children;
  if (!kids) return p0;
  let c = p0;
  for (let i = 0; i < node.childCount; i++) {
    const child = node.child(i);
    const kid = kids[i];
    if (!kid || x < a + kid.from) return c;
    if (x <= a + kid.to) return toPosition(child, kid, a + kid.from, c + 1, x, text);
    c += child.nodeSize;
  }
  return p0 + size;
}

/** The offset in the map's text of a position in the body document. */
export function sourceOffsetAt(doc: ProseNode, map: SourceMap, position: number): number {
  if (map.empty) return 0;
  return toOffset(doc, map.root, 0, 0, position, map.text);
}

/** The position in the body document of an offset in the map's text. */
export function positionAtSourceOffset(doc: ProseNode, map: SourceMap, offset: number): number {
  if (map.empty) return 0;
  return toPosition(doc, map.root, 0, 0, offset, map.text);
}
