// Small recognisers of block syntax typed on one line, shared by auto-pairing and the typing rules.

/** The level of a "#" prefix (1 to 6 "#" and exactly one white-space character), else null. */
export function headingPrefixLevel(text: string): number | null {
  const match = /^(#{1,6})\s$/u.exec(text);
  return match ? match[1]!.length : null;
}

/** A code fence line's language and meta, or null. */
export function parseFenceLine(text: string): { language: string; meta: string } | null {
  const match = /^(`{3,}|~{3,})([^\r\n]*)$/.exec(text);
  if (!match) return null;
  const rest = match[2]!;
  if (match[1]!.startsWith('`') && rest.includes('`')) return null;
  const info = rest.trim();
  const word = /^\S*/.exec(info)![0];
  return { language: word, meta: info.slice(word.length).trim() };
}

/** "~~" text "~~" at the end of the text, as GFM would strike it through. */
export const strikeInputPattern = /(?<![A-Za-z0-9_:/~])~~(?!~)([^\r\n]+?)~~(?![A-Za-z0-9_/])$/;

/** A thematic break: up to three spaces, three or more of one of "-", "*", "_", spaces or tabs between. */
export function isThematicBreakLine(text: string): boolean {
  return /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/.test(text);
}
