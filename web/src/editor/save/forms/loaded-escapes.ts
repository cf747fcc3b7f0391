import { writtenUnits } from '../source-chars';
import type { WrittenForm } from './form';
import { widestTyped } from './typed-plain';

type Unit = { raw: string; char: string };

/**
 * The written text with the backslash escapes and character references of the loaded stretch it
 * replaces put back where the writer wrote their characters otherwise (an address or a title written
 * anew has none of them), matched from both ends up to the changed characters; null when nothing
 * changes.
 */
export function escapesAsLoaded(written: string, loaded: string): string | null {
  const was = writtenUnits(loaded);
  const now = writtenUnits(written);
  // The same character on both sides: written as loaded, unless the loaded one is plain (an escape
  // the writer adds is kept).
  const kept = (old: Unit, unit: Unit): string | null => (old.char !== unit.char ? null : old.raw.length === 1 ? unit.raw : old.raw);
  const out = now.map((unit) => unit.raw);
  let head = 0;
  for (; head < was.length && head < now.length; head++) {
    const unit = kept(was[head]!, now[head]!);
    if (unit === null) break;
    out[head] = unit;
  }
  for (let back = 1; back <= was.length - head && back <= now.length - head; back++) {
    const unit = kept(was[was.length - back]!, now[now.length - back]!);
    if (unit === null) break;
    out[now.length - back] = unit;
  }
  const text = out.join('');
  return text === written ? null : text;
}

export const loadedEscapesOnTyped: WrittenForm = {
  name: 'loadedEscapesOnTyped',
  why: 'first of the candidates: the loaded escapes kept and the added ones dropped is the least change to the loaded text',
  write: (written, loaded) => [escapesAsLoaded(widestTyped(written, loaded) ?? written, loaded)],
};

export const loadedEscapes: WrittenForm = {
  name: 'loadedEscapes',
  why: 'after the typed forms: keeps the loaded escapes and every escape the writer added',
  write: (written, loaded) => [escapesAsLoaded(written, loaded)],
};
