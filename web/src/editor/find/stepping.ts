// Index arithmetic over a list of matches sorted by `from`, shared by every find target: which
// match is current, which comes next, which ones are highlighted.

export interface Span {
  from: number;
  to: number;
}

/** Index of the first match whose `from` is at or after `position`, or -1. */
export function firstMatchAtOrAfter(matches: readonly Span[], position: number): number {
  let low = 0;
  let high = matches.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (matches[mid].from < position) low = mid + 1;
    else high = mid;
  }
  return low < matches.length ? low : -1;
}

/** Index of the first match covering exactly `range`, or null. */
export function exactMatchIndex(matches: readonly Span[], range: Span): number | null {
  const first = firstMatchAtOrAfter(matches, range.from);
  if (first < 0) return null;
  for (let i = first; i < matches.length && matches[i].from === range.from; i += 1) {
    if (matches[i].to === range.to) return i;
  }
  return null;
}

/** The match a search from `position` selects: the first at or after it, wrapping to the first. */
export function startMatchIndex(matches: readonly Span[], position: number): number | null {
  if (matches.length === 0) return null;
  const first = firstMatchAtOrAfter(matches, position);
  return first < 0 ? 0 : first;
}

/** The match to select next from the current one or the selection, `direction` +1 or -1. */
export function stepMatchIndex(
  matches: readonly Span[],
  current: number | null,
  selection: Span,
  direction: 1 | -1,
): number | null {
  const n = matches.length;
  if (n === 0) return null;
  if (current !== null && matches[current]?.from === selection.from && matches[current].to === selection.to) {
    return (current + direction + n) % n;
  }
  if (direction > 0) {
    const next = firstMatchAtOrAfter(matches, selection.to);
    return next < 0 ? 0 : next;
  }
  const after = firstMatchAtOrAfter(matches, selection.from);
  let i = after < 0 ? n - 1 : after - 1;
  while (i >= 0 && matches[i].to > selection.from) i -= 1;
  return i >= 0 ? i : n - 1;
}

/** The indices [start, end) to highlight: at most `size`, around `current`. */
export function highlightWindow(total: number, current: number, size: number): [number, number] {
  if (total <= size) return [0, total];
  const start = Math.max(0, Math.min(current - Math.floor(size / 2), total - size));
  return [start, start + size];
}
