// Reading a text edited elsewhere (in source mode) again, when it differs from the save base's
// text in a few blocks only: the changed top-level blocks are read again with one unchanged
// block on each side, and the rest of the document and of the map is kept. Any doubt that the
// read slice stands for what a reading of the whole text would give means no answer, and the
// caller reads the whole text.

import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { labelKey } from './stretches';
import type { MdNode } from '../syntax/tree';
import { buildSourceMap, mapAgrees, type SourceMap, type SourceNode } from './source-map';

export interface SliceBase {
  /** The body document the map describes; its top-level blocks must be those of the shown body. */
  doc: ProseNode;
  map: SourceMap;
}

export interface SlicedRead {
  doc: ProseNode;
  map: SourceMap;
}

/** Texts shorter than this are read whole: slicing them saves nothing worth the checks. */
export const SLICE_MIN_CHARS = 32 * 1024;

/** A line that may start a link reference or footnote definition, perhaps inside quotes or list items; its label. */
const DEFINITION_LABEL = /^(?:[ \t]*(?:>|[*+-]|\d{1,9}[.)])(?=[ \t]|\[))*[ \t]{0,3}\[((?:[^\]\\\n]|\\.)+)\]:/;
const DEFINITION_LINE = new RegExp(DEFINITION_LABEL.source, 'm');

/** A label as references match it: case and runs of white space do not count. */
const normalLabel = (label: string): string => labelKey(label);

/**
 * Definition lines of `text` outside fenced code and outside [skipFrom, skipTo) whose label `wanted`
 * accepts, in order.
 */
function definitionsOutside(text: string, skipFrom: number, skipTo: number, wanted: (label: string) => boolean): string[] {
  const found: string[] = [];
  let fence: string | null = null;
  for (let start = 0; start < text.length; ) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    // Only lines that open (after up to three spaces) with a fence, a bracket, or the marker of a
    // quote or a list item are looked at.
    let first = start;
    while (first < end && first - start < 4 && text.charCodeAt(first) === 0x20) first++;
    const code = text.charCodeAt(first);
    if (code === 0x60 || code === 0x7e || code === 0x5b || code === 0x3e || code === 0x2a || code === 0x2b || code === 0x2d || (code >= 0x30 && code <= 0x39)) {
      const line = text.slice(start, end);
      const opener = /^ {0,3}(`{3,}|~{3,})/.exec(line);
      if (fence !== null) {
        if (opener && opener[1]![0] === fence[0] && opener[1]!.length >= fence.length && line.trim() === opener[1]) fence = null;
      } else if (opener) {
        fence = opener[1]!;
      } else if (start < skipFrom || start >= skipTo) {
        const definition = DEFINITION_LABEL.exec(line);
        if (definition && wanted(normalLabel(definition[1]!))) found.push(line);
      }
    }
    start = end + 1;
  }
  return found;
}

/** Index of the last node that starts at or before `at`; -1 when none. */
function lastStartingAtOrBefore(nodes: readonly SourceNode[], at: number): number {
  let low = 0;
  let high = nodes.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (nodes[mid]!.from <= at) low = mid + 1;
    else high = mid;
  }
  return low - 1;
}

const shifted = (node: SourceNode, by: number): SourceNode => (by === 0 ? node : { ...node, from: node.from + by, to: node.to + by });

/**
 * The body document and map of `text`, read by slices from `base`, whose document must be the shown
 * body `shown`; null when the text must be read whole. `parse` reads a text into its document and
 * parse tree.
 */
export function readSlice(
  base: SliceBase,
  shown: ProseNode,
  text: string,
  parse: (text: string) => { doc: ProseNode; tree: MdNode | null },
): SlicedRead | null {
  const old = base.map.text;
  if (text.length < SLICE_MIN_CHARS || old.length < SLICE_MIN_CHARS || !sameBlocks(shown, base.doc) || !mapAgrees(base.map, base.doc)) return null;
  const nodes = base.map.root.children!;
  if (nodes.length < 3) return null;

  // The changed stretch: the texts agree before `from` and after `oldTo` (`newTo`).
  const shorter = Math.min(old.length, text.length);
  let from = 0;
  while (from < shorter && old.charCodeAt(from) === text.charCodeAt(from)) from++;
  if (from === old.length && from === text.length) return null;
  let suffix = 0;
  while (suffix < shorter - from && old.charCodeAt(old.length - 1 - suffix) === text.charCodeAt(text.length - 1 - suffix)) suffix++;
  const oldTo = old.length - suffix;
  const delta = text.length - old.length;

  // The blocks the change touches, and one unchanged block on each side that must read as before;
  // a change in the first block is read from the start of the text, which needs no such block.
  // The blank lines after a block count as the block's: a change in them may continue it, and one
  // that ends just before a block may join it.
  const touchedFirst = Math.max(lastStartingAtOrBefore(nodes, from - 1), 0);
  const touchedLast = Math.max(lastStartingAtOrBefore(nodes, oldTo + 1), touchedFirst);
  const first = touchedFirst - 1;
  const last = touchedLast + 1;
  // The end of the text holds the definitions as a rule: a change there is read whole.
  if (last >= nodes.length) return null;
  const start = first < 0 ? 0 : nodes[first]!.from;
  const oldEnd = nodes[last]!.to;
  if ((first >= 0 && start >= from) || oldEnd <= oldTo) return null;
  const end = oldEnd + delta;
  if (end - start > text.length / 2) return null;

  // Definitions are read with the slice, as the whole text would; a slice that holds one, before
  // or after the change, could change what other blocks' references mean.
  const slice = text.slice(start, end);
  if (DEFINITION_LINE.test(slice) || DEFINITION_LINE.test(old.slice(start, oldEnd))) return null;
  // Only the definitions the slice may refer to: their label stands in brackets in it.
  const inSliceLabels = normalLabel(slice);
  const definitions = definitionsOutside(text, start, end, (label) => inSliceLabels.includes(`[${label}]`));
  const read = parse(definitions.length > 0 ? `${slice}\n\n${definitions.join('\n')}\n` : slice);
  if (!read.tree) return null;

  // The appended definitions must stay apart from the slice: every tree block past the slice is a
  // definition, and the document has a block for each footnote definition among them.
  const trees = (read.tree.children ?? []).filter((child) => child.type !== 'definition' || (child.position?.end?.offset ?? 0) <= slice.length);
  const inSlice = trees.filter((child) => (child.position?.start?.offset ?? Infinity) < slice.length);
  for (const child of inSlice) if ((child.position?.end?.offset ?? Infinity) > slice.length) return null;
  for (const child of trees.slice(inSlice.length)) if (child.type !== 'footnoteDefinition') return null;
  const extra = trees.length - inSlice.length;
  if (read.doc.childCount - extra < 2) return null;
  const sliceDoc = read.doc.copy(read.doc.content.cut(0, read.doc.content.size - sizeOfLast(read.doc, extra)));
  const sliceTree: MdNode = { ...read.tree, children: inSlice };
  const sliceMap = buildSourceMap(sliceTree, sliceDoc, slice);
  if (!mapAgrees(sliceMap, sliceDoc)) return null;
  const sliceNodes = sliceMap.root.children!;

  // The unchanged blocks at the edges read as before, over the same text.
  const count = sliceDoc.childCount;
  const head = sliceNodes[0]!;
  const tail = sliceNodes[count - 1]!;
  if (!sliceDoc.child(count - 1).eq(base.doc.child(last))) return null;
  if (first >= 0 && (!sliceDoc.child(0).eq(base.doc.child(first)) || head.from + start !== nodes[first]!.from || head.to + start !== nodes[first]!.to)) {
    return null;
  }
  if (tail.from + start !== nodes[last]!.from + delta || tail.to + start !== oldEnd + delta) return null;

  const children: ProseNode[] = [];
  base.doc.forEach((child, _offset, index) => {
    if (index < first || index > last) children.push(child);
    else if (index === Math.max(first, 0)) sliceDoc.forEach((node) => children.push(node));
  });
  const mapNodes = [
    ...nodes.slice(0, Math.max(first, 0)),
    ...sliceNodes.map((node) => shifted(node, start)),
    ...nodes.slice(last + 1).map((node) => shifted(node, delta)),
  ];
  const doc = base.doc.copy(Fragment.from(children));
  const map: SourceMap = { text, empty: false, root: { ...base.map.root, from: 0, to: text.length, children: mapNodes } };
  return mapAgrees(map, doc) ? { doc, map } : null;
}

/** Whether two documents hold the same top-level blocks (the very nodes, as a rule). */
function sameBlocks(a: ProseNode, b: ProseNode): boolean {
  if (a.childCount !== b.childCount) return false;
  for (let i = 0; i < a.childCount; i++) if (!a.child(i).eq(b.child(i))) return false;
  return true;
}

/** Size of the last `count` children of `doc`. */
function sizeOfLast(doc: ProseNode, count: number): number {
  let size = 0;
  for (let i = doc.childCount - count; i < doc.childCount; i++) size += doc.child(i).nodeSize;
  return size;
}
