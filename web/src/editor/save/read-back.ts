import { SegmentBuilder, type Segment } from './segments';

// The budgets of the save engine's search, and its one loop: candidates for a changed block's text
// are read back in turn, and the first that reads back as the block wins. Each candidate costs a
// read of the block's text, so the places tried and the characters read back are bounded here.

/** How many characters on each side a changed stretch may take in to be escaped with its neighbours. */
export const MAX_WIDENED = 3;

/** Places between the shown characters around typed text that are tried in the loaded text, each read back. */
export const MAX_IN_PLACE = 8;

/** Blocks with more runs of "_" than this are not searched for runs a letter beside them makes "*". */
export const MAX_STAR_RUNS = 16;

/** How many places of the loaded text are tried for a typed character that the block gained... */
const MAX_INSERT_TRIES = 120;
/** ...and how many characters of block text those tries may read back at most. */
const MAX_INSERT_READ = 20_000;

/** How many places of a block [start, end) are read back at most for an edit put into its loaded text. */
export function triesFor(start: number, end: number): number {
  return Math.min(MAX_INSERT_TRIES, Math.floor(MAX_INSERT_READ / (end - start + 1)));
}

/**
 * The first candidate that reads back, in the order given; null when none does or when more than
 * `limit` candidates would be read back.
 */
export function firstReadingBack<T>(candidates: Iterable<T | null>, readsBack: (candidate: T) => boolean, limit = Infinity): T | null {
  let read = 0;
  for (const candidate of candidates) {
    if (candidate === null) continue;
    if (++read > limit) return null;
    if (readsBack(candidate)) return candidate;
  }
  return null;
}

/** An edit of the loaded text: its stretch [from, to) written as `text`. */
export interface LoadedEdit {
  from: number;
  to: number;
  text: string;
}

/** The loaded text [start, end) with each edit's stretch, in order, written as its text instead. */
export function editedSegments(start: number, end: number, edits: readonly LoadedEdit[]): Segment[] {
  const builder = new SegmentBuilder();
  let copied = start;
  for (const edit of edits) {
    builder.raw(copied, edit.from);
    builder.text(edit.text);
    copied = edit.to;
  }
  builder.raw(copied, end);
  return builder.segments;
}
