// Comparing two lists of headings, and finding in the current list the heading that an entry of
// an older list stands for (by level, text, neighbours and rank among equal headings).

export interface HeadingLike {
  level: number;
  text: string;
}

const same = (a: HeadingLike | undefined, b: HeadingLike | undefined): boolean =>
  a !== undefined && b !== undefined && a.level === b.level && a.text === b.text;

/** Same length, and equal level and text at every index. */
export function sameHeadings(a: readonly HeadingLike[], b: readonly HeadingLike[]): boolean {
  return a.length === b.length && a.every((entry, i) => same(entry, b[i]));
}

/** The index in `current` of the heading that `shown[index]` stands for, or -1. */
export function matchHeadingIndex(shown: readonly HeadingLike[], index: number, current: readonly HeadingLike[]): number {
  const entry = shown[index];
  if (entry === undefined) return -1;
  if (shown.length === current.length && same(current[index], entry)) return index;
  const candidates: number[] = [];
  current.forEach((heading, k) => {
    if (same(heading, entry)) candidates.push(k);
  });
  if (candidates.length === 0) return shown.length === current.length ? index : -1;
  // Two missing neighbours count as equal, one missing as different.
  const neighbours = (a: HeadingLike | undefined, b: HeadingLike | undefined) => (a === undefined && b === undefined) || same(a, b);
  const score = (k: number) => Number(neighbours(shown[index - 1], current[k - 1])) + Number(neighbours(shown[index + 1], current[k + 1]));
  const scores = candidates.map(score);
  const best = Math.max(...scores);
  let rank = 0;
  for (let i = 0; i < index; i += 1) if (same(shown[i], entry)) rank += 1;
  if (rank < candidates.length && scores[rank] === best) return candidates[rank];
  return candidates[scores.indexOf(best)];
}
