import { textOf, type MdNode } from '../syntax/tree';
import type { TextRange } from './source-nodes';
import { matchSourceChar } from './source-chars';

// Where inline tree nodes without offsets lie in their source. Tree steps of the reader drop the
// offsets of what they make: the text around every line end of a wrapped paragraph, links and images
// made from references, paired HTML tags. Without them a stretch of such nodes is one piece of the
// map, and an edit anywhere in it rewrites all of it (a reference link as an inline one). Each node
// is matched against the text from where the previous one ended; a node that cannot be matched
// ends the search.

const SOFT_BREAK = /[ \t]*\n[ \t>]*/y;
const BLANKS = /[ \t]*/y;

function matchAt(pattern: RegExp, text: string, at: number): number | null {
  pattern.lastIndex = at;
  return pattern.exec(text) ? pattern.lastIndex : null;
}

/** The end of a decoded text spelled in the source from `at` (escapes and references allowed), or null. */
function spell(value: string, text: string, at: number, limit: number): number | null {
  let o = at;
  for (const ch of value) {
    if (o >= limit) return null;
    const used = matchSourceChar(text, o, ch);
    if (used === 0) return null;
    o += used;
  }
  return o <= limit ? o : null;
}

/** The end of a code span opened by the backtick run at `at`, or null when the run opens none. */
function codeSpanEnd(text: string, at: number, limit: number): number | null {
  let n = 0;
  while (text[at + n] === '`') n++;
  for (let i = at + n; i < limit; ) {
    if (text[i] !== '`') {
      i++;
      continue;
    }
    let m = 0;
    while (text[i + m] === '`') m++;
    if (m === n) return i + m;
    i += m;
  }
  return null;
}

/** The end of the bracketed text opened at `at` (brackets balanced, escapes and code spans skipped), or null. */
function bracketEnd(text: string, at: number, limit: number): number | null {
  let depth = 0;
  for (let i = at; i < limit; i++) {
    const ch = text[i];
    if (ch === '\\') i++;
    else if (ch === '`') i = (codeSpanEnd(text, i, limit) ?? i + 1) - 1;
    else if (ch === '[') depth++;
    else if (ch === ']' && --depth === 0) return i + 1;
  }
  return null;
}

/** After the text of a reference, its label: "[]" or "[label]" when one follows directly. */
function referenceLabelEnd(text: string, at: number, limit: number): number {
  if (text[at] !== '[') return at;
  for (let i = at + 1; i < limit && i < at + 1001; i++) {
    const ch = text[i];
    if (ch === '\\') i++;
    else if (ch === '[') return at;
    else if (ch === ']') return i + 1;
  }
  return at;
}

/** The end of a list of children laid out one after another from `at`, or null. */
function childrenEnd(children: readonly MdNode[], text: string, at: number, limit: number): number | null {
  let o: number | null = at;
  for (const child of children) {
    const from = child.position?.start.offset;
    const to = child.position?.end.offset;
    if (from !== undefined && to !== undefined) {
      if (from !== o) return null;
      o = to;
    } else {
      o = nodeEnd(child, text, o, limit);
    }
    if (o === null) return null;
  }
  return o;
}

/** The end of the source of a node without offsets that starts at `at`, or null when it cannot be told. */
function nodeEnd(node: MdNode, text: string, at: number, limit: number): number | null {
  const children = node.children ?? [];
  const between = (open: string, close: string): number | null => {
    if (!text.startsWith(open, at)) return null;
    const end = childrenEnd(children, text, at + open.length, limit);
    return end !== null && text.startsWith(close, end) && end + close.length <= limit ? end + close.length : null;
  };
  switch (node.type) {
    case 'text':
      return typeof node.value === 'string' ? spell(node.value, text, at, limit) : null;
    case 'break': {
      const end = matchAt(SOFT_BREAK, text, at);
      return end !== null && end <= limit ? end : null;
    }
    case 'escapedLiteral':
      return children.every((child) => child.type === 'text') ? spell(textOf(node), text, at, limit) : null;
    case 'underline':
      return between('<u>', '</u>');
    case 'htmlInline':
      return typeof node['open'] === 'string' && typeof node['close'] === 'string' ? between(node['open'], node['close']) : null;
    case 'link': {
      // A literal address is written as its text; a link from a reference as "[text]" and its label.
      if (text[at] !== '[') return children.every((child) => child.type === 'text') ? spell(textOf(node), text, at, limit) : null;
      const end = between('[', ']');
      return end === null ? null : referenceLabelEnd(text, end, limit);
    }
    case 'image': {
      if (!text.startsWith('![', at)) return null;
      const end = bracketEnd(text, at + 1, limit);
      return end === null ? null : referenceLabelEnd(text, end, limit);
    }
    default:
      return null;
  }
}

/**
 * The source ranges of a stretch of sibling nodes without offsets lying in [from, until): one range
 * per node matched from the start, as long as they can be matched. When every node is matched, the
 * last range must reach `until` (blanks aside), else it is left out.
 */
export function locateStretch(nodes: readonly MdNode[], text: string, from: number, until: number): TextRange[] {
  const ranges: TextRange[] = [];
  let o = from;
  for (const node of nodes) {
    const end = nodeEnd(node, text, o, until);
    if (end === null) break;
    ranges.push({ from: o, to: end });
    o = end;
  }
  if (ranges.length === nodes.length && ranges.length > 0) {
    if (matchAt(BLANKS, text, o) === until) ranges.at(-1)!.to = until;
    else ranges.pop();
  }
  return ranges;
}
