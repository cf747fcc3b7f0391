import { MAX_IN_PLACE, editedSegments, firstReadingBack } from '../read-back';
import type { Segment } from '../segments';
import type { ChangedBlock } from './change';
import type { BlockStrategy } from './strategy';

const ATTENTION = /^[*_]$/;

/** At each place, the typed text with one delimiter of the runs beside it escaped, the nearest first. */
function* candidates(change: ChangedBlock): Generator<Segment[]> {
  const { start, end } = change;
  const text = change.splicer.text;
  for (const at of change.typedPlaces) {
    const delimiters: number[] = [];
    for (let i = at - 1; i >= start && ATTENTION.test(text[i]!); i--) delimiters.push(i);
    for (let i = at; i < end && ATTENTION.test(text[i]!); i++) delimiters.push(i);
    delimiters.sort((a, b) => Math.abs(a + 0.5 - at) - Math.abs(b + 0.5 - at) || a - b);
    for (const escaped of delimiters.slice(0, MAX_IN_PLACE)) {
      if (text[escaped - 1] === '\\') continue;
      const edits = [
        { from: at, to: at, text: change.typed!.text },
        { from: escaped, to: escaped, text: '\\' },
      ].sort((a, b) => a.from - b.from);
      yield editedSegments(start, end, edits);
    }
  }
}

/**
 * Text typed beside a run of "*" or "_" that would pair with another run once the text stands
 * there: the text at its place with one of the run's delimiters escaped, the nearest first, every
 * other byte kept (a character reference beside it stays one), when the block then reads back as
 * it is now shown.
 */
export const escapesMadeNecessary: BlockStrategy = {
  name: 'escapesMadeNecessary',
  kind: 'inline',
  applies: (change) => change.typedInLoaded && change.referencesWanted,
  write: (change) => firstReadingBack(candidates(change), (segments) => change.readsBack(segments)),
};
