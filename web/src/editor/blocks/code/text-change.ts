// The smallest single change that turns one text into another: the common prefix and suffix stay.

export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

/**
 * `from` is the length of the common prefix; the common suffix is taken from what remains, never
 * overlapping the prefix; `to` is the old length less the suffix. Equal texts give an empty change
 * at their length.
 */
export function minimalChange(before: string, after: string): TextChange {
  const shorter = Math.min(before.length, after.length);
  let from = 0;
  while (from < shorter && before.charCodeAt(from) === after.charCodeAt(from)) from++;
  let suffix = 0;
  while (
    suffix < shorter - from &&
    before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)
  ) {
    suffix++;
  }
  return { from, to: before.length - suffix, insert: after.slice(from, after.length - suffix) };
}
