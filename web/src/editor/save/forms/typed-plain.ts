import type { WrittenForm } from './form';

/** Characters whose escapes a changed stretch may lose when it reads back the same without them. */
const TYPED_PLAIN = ['*', '_', '[', ']', '&'];
/**
 * The sets tried in turn, widest first: with "<" (a letter typed into a tag's source that makes it
 * text no longer opens a tag), backticks (a letter typed into a code span's fence run leaves the
 * span's runs literal, bare as loaded) and parentheses (a destination's that pair), then without
 * each, so that an escape one of them needs keeps none of the others.
 */
const TYPED_PLAIN_SETS = [[...TYPED_PLAIN, '`', '(', ')', '<'], [...TYPED_PLAIN, '`', '(', ')'], [...TYPED_PLAIN, '(', ')'], TYPED_PLAIN];

/**
 * What the writer wrote for a changed stretch without its escapes before the given characters
 * ("*", "_", "&", brackets, parentheses and more), each kind only where the loaded text there had
 * none of it (delimiters an edit of their source made literal, brackets typed in a region, a
 * destination's parentheses that pair, are then saved as typed); null when there is nothing to take
 * away.
 */
function asTyped(written: string, loaded: string, chars: readonly string[]): string | null {
  const plain = chars.filter((char) => !loaded.includes(`\\${char}`));
  const typed = written.replace(/\\([\s\S])/g, (pair, char: string) => (plain.includes(char) ? char : pair));
  return typed === written ? null : typed;
}

/** The stretch without the escapes of each set in turn, widest first. */
export function typedForms(written: string, loaded: string): Array<string | null> {
  return TYPED_PLAIN_SETS.map((chars) => asTyped(written, loaded, chars));
}

/** The stretch without the escapes of the widest set that drops any; null when none does. */
export function widestTyped(written: string, loaded: string): string | null {
  return typedForms(written, loaded).find((form) => form !== null) ?? null;
}

export const typedPlain: WrittenForm = {
  name: 'typedPlain',
  why: 'after the loaded escapes on it: drops only escapes the writer added, widest set first',
  write: typedForms,
};
