import { firstReadingBack } from '../read-back';
import type { WrittenForm } from './form';
import { hardBreaksAsLoaded } from './hard-breaks-as-loaded';
import { loadedEscapes, loadedEscapesOnTyped } from './loaded-escapes';
import { pointyDestinations } from './pointy-destinations';
import { typedPlain } from './typed-plain';

export type { WrittenForm } from './form';

/**
 * The written forms of a changed stretch, in the order they are tried: the first whose text reads
 * back is written. The order goes from the form that keeps the most of the loaded text to the one
 * that keeps the least; a base form builds the text the later ones start from.
 */
export const WRITTEN_FORMS: readonly WrittenForm[] = [hardBreaksAsLoaded, loadedEscapesOnTyped, typedPlain, loadedEscapes, pointyDestinations];

/**
 * The stretch the writer wrote, in the first written form that reads back (`checked`), else as
 * written, with the base forms that read back (not `checked`). The base forms stand first: each
 * that reads back is the text the later ones start from. A candidate equal to one tried before is
 * not read again.
 */
export function firstWrittenForm(written: string, loaded: string, readsBack: (text: string) => boolean): { text: string; checked: boolean } {
  let text = written;
  for (const form of WRITTEN_FORMS) {
    if (!form.base) continue;
    for (const candidate of form.write(text, loaded)) if (candidate !== null && readsBack(candidate)) text = candidate;
  }
  const start = text;
  function* candidates(): Generator<string> {
    const tried = new Set<string>();
    for (const form of WRITTEN_FORMS) {
      if (form.base) continue;
      for (const candidate of form.write(start, loaded)) {
        if (candidate === null || tried.has(candidate)) continue;
        tried.add(candidate);
        yield candidate;
      }
    }
  }
  const found = firstReadingBack(candidates(), readsBack);
  return found === null ? { text, checked: false } : { text: found, checked: true };
}
