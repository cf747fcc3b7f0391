import { characterReference } from '../../syntax/chars';
import { firstReadingBack } from '../read-back';
import type { Segment } from '../segments';
import type { ChangedBlock } from './change';
import { withTextAt } from './typed-in-place';
import type { BlockStrategy } from './strategy';

const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;
const ATTENTION = /^[*_]$/;

/** Typed text with the letter or digit at its start, at its end, or both, written as a character reference. */
function referenceForms(text: string): string[] {
  const chars = [...text];
  const first = chars[0]!;
  const last = chars.at(-1)!;
  const forms: string[] = [];
  const head = LETTER_OR_DIGIT.test(first);
  const tail = chars.length > 1 && LETTER_OR_DIGIT.test(last);
  if (head) forms.push(characterReference(first) + chars.slice(1).join(''));
  if (tail) forms.push(chars.slice(0, -1).join('') + characterReference(last));
  if (head && tail) forms.push(characterReference(first) + chars.slice(1, -1).join('') + characterReference(last));
  return forms;
}

/** Each reference form at each place beside an emphasis delimiter, whose closing or opening it is for. */
function* candidates(change: ChangedBlock): Generator<Segment[]> {
  const text = change.splicer.text;
  for (const form of referenceForms(change.typed!.text)) {
    for (const at of change.typedPlaces) {
      if (ATTENTION.test(text[at - 1] ?? '') || ATTENTION.test(text[at] ?? '')) yield withTextAt(change, at, form);
    }
  }
}

/**
 * Text typed into a block with a letter at either end written as a character reference, at the
 * first place where the block then reads back as it is now shown: a delimiter beside it that could
 * not close (after punctuation) or open (before punctuation) with a letter there can with a
 * reference.
 */
export const letterAsReference: BlockStrategy = {
  name: 'letterAsReference',
  kind: 'inline',
  applies: (change) => change.typedInLoaded && change.referencesWanted,
  write: (change) => firstReadingBack(candidates(change), (segments) => change.readsBack(segments)),
};
