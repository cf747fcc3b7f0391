// One match of a find query in searched text: what queries produce and replacement templates read.

/** One match, its offsets in UTF-16 code units of the searched text (`from` < `to`). */
export interface TextMatch {
  from: number;
  to: number;
  text: string;
  /** Capture groups 1 to n; a group that took no part is undefined. */
  groups: Array<string | undefined>;
  /** A copy of the named groups, or null when the expression has none. */
  named: Record<string, string | undefined> | null;
}
