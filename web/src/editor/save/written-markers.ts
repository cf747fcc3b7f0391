import { Fragment, Mark, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { attrsEqual, nodesEqual } from '../core/equality';
import { differingTextBlocks, readAlone } from './written-blocks';
import { isAttention } from './normalise';
import type { MarkdownTools } from './plan-types';
import { writtenTagsOf } from './written-tags';

// The writer lays emphasis and strong runs that stand side by side with the other marker character
// where the marks' own would read as other marks. Such a block reads back with those markers: a
// changed paragraph or heading holding such runs takes the markers it is written with, so that it
// reads back as expected. After a save, the shown document takes the emphasis and strong markers
// the save wrote wherever they differ from its own (`markerChanges`).

/** Whether two neighbouring children of a text block both carry emphasis or strong, not the same ones, or a child carries both. */
function hasTouchingRuns(block: ProseNode): boolean {
  let previous: readonly Mark[] | null = null;
  let found = false;
  block.forEach((child) => {
    const marks = child.marks.filter(isAttention);
    if (marks.length > 1) found = true;
    if (previous && previous.length > 0 && marks.length > 0 && !Mark.sameSet(previous, marks)) found = true;
    previous = marks;
  });
  return found;
}

/** `marks` with each emphasis or strong taking the marker of that mark in `from`. */
function withMarkersOf(marks: readonly Mark[], from: readonly Mark[]): readonly Mark[] {
  return marks.map((mark) => {
    const own = isAttention(mark) ? from.find((other) => other.type === mark.type) : undefined;
    return own ? mark.type.create({ ...mark.attrs, marker: own.attrs['marker'] }) : mark;
  });
}

/** A text block with the markers its written text reads back with, or the block itself. */
function writtenMarkersOf(tools: MarkdownTools, block: ProseNode): ProseNode {
  if (!['paragraph', 'heading'].includes(block.type.name) || !hasTouchingRuns(block)) return block;
  const read = readAlone(tools, block);
  if (!read || read.childCount !== block.childCount) return block;
  const children: ProseNode[] = [];
  const asMarked: ProseNode[] = [];
  block.forEach((child, _offset, index) => {
    const marks = read.child(index).marks;
    children.push(child.mark(marks));
    asMarked.push(read.child(index).mark(withMarkersOf(marks, child.marks)));
  });
  // Only the markers may differ.
  if (!nodesEqual(block, block.copy(Fragment.from(asMarked)))) return block;
  const result = block.copy(Fragment.from(children));
  return nodesEqual(result, block) ? block : result;
}

/** The nodes of each base down to its text blocks, made once per base. */
const keptOf = new WeakMap<ProseNode, Set<ProseNode>>();

function keptNodes(base: ProseNode | null): Set<ProseNode> {
  if (!base) return new Set();
  let kept = keptOf.get(base);
  if (!kept) {
    const nodes = new Set<ProseNode>([base]);
    base.descendants((node) => {
      nodes.add(node);
      return !node.isTextblock;
    });
    keptOf.set(base, nodes);
    kept = nodes;
  }
  return kept;
}

/** The document with every text block not in `base` (by identity) taking the markers and elements it is written with. */
export function writtenMarkers(tools: MarkdownTools, base: ProseNode | null, doc: ProseNode): ProseNode {
  const kept = keptNodes(base);
  const visit = (node: ProseNode): ProseNode => {
    if (kept.has(node) || node.isLeaf) return node;
    if (node.isTextblock) return writtenTagsOf(tools, writtenMarkersOf(tools, node));
    let changed = false;
    const kids: ProseNode[] = [];
    node.forEach((child) => {
      const next = visit(child);
      if (next !== child) changed = true;
      kids.push(next);
    });
    return changed ? node.copy(Fragment.from(kids)) : node;
  };
  return visit(doc);
}

/** A text node of a shown document and the marks it takes to carry the markers a save wrote. */
export interface MarkerChange {
  from: number;
  to: number;
  marks: readonly Mark[];
}

/** The children of a shown text block that take other markers to be `written`'s; none when they differ otherwise. */
function blockMarkerChanges(written: ProseNode, shown: ProseNode, start: number): MarkerChange[] {
  if (written.childCount !== shown.childCount || !attrsEqual(written, shown)) return [];
  const changes: MarkerChange[] = [];
  let at = start;
  for (let i = 0; i < shown.childCount; i++) {
    const child = shown.child(i);
    const marks = withMarkersOf(child.marks, written.child(i).marks);
    if (!nodesEqual(child.mark(marks), written.child(i))) return [];
    if (!Mark.sameSet(marks, child.marks)) changes.push({ from: at, to: at + child.nodeSize, marks });
    at += child.nodeSize;
  }
  return changes;
}

/**
 * Where the text blocks of `shown` differ from those of `written` (the document a save wrote, which
 * reads back as the file) in nothing but the markers of emphasis and strong: each text node that
 * takes the written markers, with its position in `shown` counted from `offset`.
 */
export function markerChanges(written: ProseNode, shown: ProseNode, offset = 0): MarkerChange[] {
  return differingTextBlocks(written, shown, offset).flatMap((block) => blockMarkerChanges(block.written, block.shown, block.start));
}
