// The smallest single change that turns one text into another: the common prefix and suffix kept,
// the part between them replaced. The suffix never overlaps the prefix.

export interface TextEdit {
  from: number;
  to: number;
  insert: string;
}

export function minimalChange(before: string, after: string): TextEdit {
  const limit = Math.min(before.length, after.length);
  let from = 0;
  while (from < limit && before.charCodeAt(from) === after.charCodeAt(from)) from += 1;
  let suffix = 0;
  while (
    suffix < limit - from &&
    before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)
  ) {
    suffix += 1;
  }
  return { from, to: before.length - suffix, insert: after.slice(from, after.length - suffix) };
}
