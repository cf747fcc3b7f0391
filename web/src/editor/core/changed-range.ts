// The stretch of a new document that differs from the old one. The plugins that tidy the blocks an
// edit touched each ask it of the same two documents after every transaction, and finding it walks
// the top-level blocks up to the change from both ends: the answer for the last pair is kept. Within
// a long text block, `touchedPart` narrows it to the children a tidy-up has to look at. Where the
// steps themselves matter (what a mapped position or decoration went through), `touchedPositions`
// names the positions they changed and `touchedStretches` the stretch of each.
import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import type { Transaction } from '@milkdown/kit/prose/state';
import type { Step } from '@milkdown/kit/prose/transform';

export interface ChangedRange {
  /** Start of the difference (the same in both documents). */
  from: number;
  /** End of the difference in the new document, never before `from`. */
  to: number;
  /** End of the difference in the old document. */
  oldTo: number;
}

// Only the last pair is kept. (Keeping an answer for every document, keyed by it, held each
// document's predecessor, which held its own: every version of the document stayed in memory.)
let known: { before: ProseNode; after: ProseNode; range: ChangedRange | null } | null = null;

/** The range of `after` that differs from `before`, or null when the two are equal. */
export function changedRange(before: ProseNode, after: ProseNode): ChangedRange | null {
  if (known && known.before === before && known.after === after) return known.range;
  let range: ChangedRange | null = null;
  const start = before.content.findDiffStart(after.content);
  if (start !== null) {
    const end = before.content.findDiffEnd(after.content);
    range = end
      ? { from: start, to: Math.max(end.b, start), oldTo: Math.max(end.a, start) }
      : { from: start, to: after.content.size, oldTo: before.content.size };
  }
  known = { before, after, range };
  return range;
}

/**
 * The part of a text block whose formatting an edit over `from`..`to` can change: the children the
 * edit touches and one more on each side, widened over the neighbours that `joins` holds (by
 * default those with marks: the writer opens and closes nothing around a child without, so the
 * fixes on either side of it are independent of each other), then `after` more children at its
 * end. Answered as a block of those children and the position of its content, so that an edit in a
 * long paragraph costs what its own stretch costs. The whole block when that is all of it.
 */
export function touchedPart(
  block: ProseNode,
  start: number,
  from: number,
  to: number,
  joins: (child: ProseNode) => boolean = (child) => child.marks.length > 0,
  after = 0,
): { block: ProseNode; start: number } {
  const size = block.content.size;
  if (block.childCount < 2) return { block, start };
  const lo = Math.max(0, Math.min(size, from - start));
  const hi = Math.max(lo, Math.min(size, to - start));
  let { index: first, offset } = block.childAfter(lo);
  let last = Math.min(block.childCount - 1, block.childAfter(hi).index + 1);
  if (first > 0) {
    first--;
    offset -= block.child(first).nodeSize;
  }
  while (first > 0 && joins(block.child(first - 1))) {
    first--;
    offset -= block.child(first).nodeSize;
  }
  while (last + 1 < block.childCount && joins(block.child(last + 1))) last++;
  last = Math.min(block.childCount - 1, last + after);
  if (first === 0 && last === block.childCount - 1) return { block, start };
  const children: ProseNode[] = [];
  for (let i = first; i <= last; i++) children.push(block.child(i));
  return { block: block.copy(Fragment.fromArray(children)), start: start + offset };
}

/** Positions a step names: its `from` and `to`, or its `pos`. */
function stepPositions(step: Step): number[] {
  const fields = step as unknown as { from?: unknown; to?: unknown; pos?: unknown };
  const found: number[] = [];
  for (const value of [fields.from, fields.to, fields.pos]) if (typeof value === 'number') found.push(value);
  return found;
}

/** Maps a position after step `s` of transaction `t` of a batch to the document after the batch. */
function toBatchEnd(transactions: readonly Transaction[], t: number, s: number, pos: number, assoc = 1): number {
  pos = transactions[t]!.mapping.slice(s + 1).map(pos, assoc);
  for (let later = t + 1; later < transactions.length; later++) pos = transactions[later]!.mapping.map(pos, assoc);
  return pos;
}

/** The positions of the document after a step that the step changed or names. */
function ownPositions(step: Step): number[] {
  const map = step.getMap();
  const own: number[] = [];
  map.forEach((_oldStart, _oldEnd, newStart, newEnd) => own.push(newStart, newEnd));
  for (const pos of stepPositions(step)) own.push(map.map(pos));
  return own;
}

/** Every position a batch of transactions changed, in the document after the batch. */
export function touchedPositions(transactions: readonly Transaction[]): number[] {
  const found = new Set<number>();
  transactions.forEach((tr, t) => {
    tr.steps.forEach((step, s) => {
      for (const pos of ownPositions(step)) found.add(toBatchEnd(transactions, t, s, pos));
    });
  });
  return [...found].sort((a, b) => a - b);
}

/**
 * The stretch each step of a batch changed, in the document after the batch. Steps far apart in
 * one batch (a mark set where the caret left, text shown where it arrived) are separate stretches,
 * where `changedRange` answers one span over both and all between.
 */
export function touchedStretches(transactions: readonly Transaction[]): Array<{ from: number; to: number }> {
  const found: Array<{ from: number; to: number }> = [];
  transactions.forEach((tr, t) => {
    tr.steps.forEach((step, s) => {
      const own = ownPositions(step);
      if (own.length === 0) return;
      const from = toBatchEnd(transactions, t, s, Math.min(...own), -1);
      found.push({ from, to: Math.max(from, toBatchEnd(transactions, t, s, Math.max(...own), 1)) });
    });
  });
  return found;
}
