// Fences of code and math blocks, and the lines between them.

export interface Fence {
  char: string;
  length: number;
}

/** The opening fence at the very start of a line, or null. */
export function openingFence(line: string): Fence | null {
  const match = /^(`{3,}|~{3,}|\${2,})/.exec(line);
  return match ? { char: match[1]![0]!, length: match[1]!.length } : null;
}

/** Whether a line closes a fence: up to three spaces, a run of the fence character at least as long, then blanks. */
export function isClosingFence(line: string, fence: Fence): boolean {
  const match = /^ {0,3}([`~$]+)[ \t]*$/.exec(line);
  if (!match) return false;
  const run = match[1]!;
  return run.length >= fence.length && [...run].every((c) => c === fence.char);
}

export const isBlank = (line: string): boolean => /^[ \t]*$/.test(line);

export function textLines(text: string, none: boolean): string[] {
  return none ? [] : text.split('\n');
}

/** Lines kept at both ends of two line lists (not overlapping). */
export function commonEnds(a: string[], b: string[]): { lead: number; trail: number } {
  let lead = 0;
  while (lead < a.length && lead < b.length && a[lead] === b[lead]) lead++;
  let trail = 0;
  while (trail < a.length - lead && trail < b.length - lead && a[a.length - 1 - trail] === b[b.length - 1 - trail]) trail++;
  return { lead, trail };
}

/** Rewrites a fence line for a new language and meta; null when they cannot be written there. */
export function rewriteFenceLine(line: string, language: string, meta: string, oldMeta: string): string | null {
  const match = /^([ \t]*)(`{3,}|~{3,})([ \t]*)(\S*)(.*)$/.exec(line);
  if (!match) return null;
  const [, lead, fence, blanks, , rest] = match as unknown as [string, string, string, string, string, string];
  if (/\s/.test(language) || (language === '' && meta !== '')) return null;
  if (language === '') return lead + fence;
  const info = language + (meta === oldMeta ? rest : meta === '' ? '' : ` ${meta}`);
  if (fence[0] === '`' && info.includes('`')) return null;
  return lead + fence + blanks + info;
}

/** What an inline leaf (an image, a line break) counts as when a block's text is compared. */


/** Whether a line (prefix included) would close a fence of that kind. */
export function closesFence(line: string, prefix: string, fence: Fence): boolean {
  if (!line.startsWith(prefix)) return false;
  const rest = line.slice(prefix.length);
  let column = prefix.endsWith('>') ? -1 : 0;
  let i = 0;
  while (i < rest.length && (rest[i] === ' ' || rest[i] === '\t')) {
    column = rest[i] === '\t' ? column + 4 - (((column % 4) + 4) % 4) : column + 1;
    i++;
  }
  if (column > 3) return false;
  const match = /^([`~$]+)[ \t]*$/.exec(rest.slice(i));
  if (!match) return false;
  return match[1]!.length >= fence.length && [...match[1]!].every((c) => c === fence.char);
}
