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

const known = new WeakMap<ProseNode, { before: ProseNode; range: ChangedRange | null }>();

/** The range of `after` that differs from `before`, or null when the two are equal. */
export function changedRange(before: ProseNode, after: ProseNode): ChangedRange | null {
  const kept = known.get(after);
  if (kept && kept.before === before) return kept.range;
  let range: ChangedRange | null = null;
  const start = before.content.findDiffStart(after.content);
  if (start !== null) {
    const end = before.content.findDiffEnd(after.content);
    range = end
      ? { from: start, to: Math.max(end.b, start), oldTo: Math.max(end.a, start) }
      : { from: start, to: after.content.size, oldTo: before.content.size };
  }
  known.set(after, { before, range });
  return range;
}
