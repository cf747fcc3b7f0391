import { firstReadingBack, triesFor } from '../read-back';
import type { Segment } from '../segments';
import { LEAF, shownChange } from '../shown-text';
import type { ChangedBlock } from './change';
import { withTextAt } from './typed-in-place';
import type { BlockStrategy } from './strategy';

/** How many times each character stands in a text. */
function counts(text: string): Map<string, number> {
  const found = new Map<string, number>();
  for (const char of text) found.set(char, (found.get(char) ?? 0) + 1);
  return found;
}

/** Each place of the block's content, nearest the first changed shown character first, with each character gained. */
function* candidates(change: ChangedBlock, gained: readonly string[], first: number): Generator<Segment[]> {
  const content = change.source.content!;
  const from = change.start + content.from;
  const to = change.start + content.to;
  const places: number[] = [];
  for (let at = from; at <= to; at++) places.push(at);
  for (const at of change.nearestFirst(places, first, from, to)) {
    for (const char of gained) yield withTextAt(change, at, char);
  }
}

/**
 * A character typed into inline source (an open region) where the writer would write the block's
 * stretch otherwise (delimiters the character made literal or made pair otherwise, escapes the
 * loaded text did without): the loaded text with one character the block's shown text gained put
 * in at one place, the places nearest the first changed shown character first, when the block then
 * reads back as it is now.
 */
export const oneCharInLoaded: BlockStrategy = {
  name: 'oneCharInLoaded',
  kind: 'inline',
  applies: (change) => (change.typedInLoaded ? change.level === 1 : change.oneAtATime),
  write(change) {
    if (!change.source.content) return null;
    const { was, now, first } = shownChange(change.base, change.cur);
    const before = counts(was);
    const gained = [...counts(now)].filter(([char, n]) => char !== LEAF && char !== '\n' && n > (before.get(char) ?? 0)).map(([char]) => char);
    if (gained.length === 0 || gained.length > 3) return null;
    const limit = triesFor(change.start, change.end);
    return firstReadingBack(candidates(change, gained, first), (segments) => change.readsBack(segments), limit);
  },
};
