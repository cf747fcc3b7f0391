// The stretch of a new document that differs from the old one. The plugins that tidy the blocks an
// edit touched each ask it of the same two documents after every transaction, and finding it walks
// the top-level blocks up to the change from both ends: the answer for the last pair is kept.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';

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
