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
 * written, with the base forms that read back (not `checked`). A candidate equal to one tried
 * before is not read again.
 */
export function firstWrittenForm(written: string, loaded: string, readsBack: (text: string) => boolean): { text: string; checked: boolean } {
  let text = written;
  const tried = new Set<string>();
  for (const form of WRITTEN_FORMS) {
    for (const candidate of form.write(text, loaded)) {
      if (candidate === null) continue;
      if (form.base) {
        if (readsBack(candidate)) text = candidate;
        continue;
      }
      if (tried.has(candidate)) continue;
      tried.add(candidate);
      if (readsBack(candidate)) return { text: candidate, checked: true };
    }
  }
  return { text, checked: false };
}
