import type { WrittenForm } from './form';

/** A backslash escape, a backslash hard break, or a hard break of trailing spaces. */
const ESCAPE_OR_BREAK = /\\[\s\S]| {2,}\n/g;

/** Where each hard break of a Markdown text stands, and what it is written with before its line feed. */
function hardBreaks(text: string): Array<{ at: number; form: string }> {
  const found: Array<{ at: number; form: string }> = [];
  for (const match of text.matchAll(ESCAPE_OR_BREAK)) {
    if (match[0] === '\\\n' || !match[0].startsWith('\\')) found.push({ at: match.index, form: match[0].slice(0, -1) });
  }
  return found;
}

/**
 * The written text with its hard breaks, in order, in the forms of the loaded stretch it replaces
 * (trailing spaces or a backslash), as far as that has breaks; null when nothing changes.
 */
export function breaksAsLoaded(written: string, loaded: string): string | null {
  const loadedBreaks = hardBreaks(loaded);
  let out = '';
  let last = 0;
  hardBreaks(written).forEach((hard, i) => {
    if (i >= loadedBreaks.length) return;
    out += written.slice(last, hard.at) + loadedBreaks[i]!.form;
    last = hard.at + hard.form.length;
  });
  out += written.slice(last);
  return out === written ? null : out;
}

export const hardBreaksAsLoaded: WrittenForm = {
  name: 'hardBreaksAsLoaded',
  why: 'first, and a base: every later form keeps the hard breaks as the loaded stretch wrote them',
  base: true,
  write: (written, loaded) => [breaksAsLoaded(written, loaded)],
};
