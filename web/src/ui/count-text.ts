// The word count of the status bar: words, characters, lines, paragraphs and reading time of a text,
// in one pass over its code units.

export interface TextStats {
  words: number;
  characters: number;
  charactersWithoutSpaces: number;
  lines: number;
  paragraphs: number;
  readingMinutes: number;
}

/** Words read per minute for the reading time. */
const wordsPerMinute = 200;

const wordCharacter = /[\p{L}\p{N}]/u;
const ideograph = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;

/** Space, tab, U+000B, U+000C and the white space outside ASCII. */
function isWhiteSpace(code: number): boolean {
  if (code < 0x80) return code === 0x20 || code === 0x09 || code === 0x0b || code === 0x0c;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

function isAsciiWordCharacter(code: number): boolean {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

export function countText(text: string): TextStats {
  let words = 0;
  let characters = 0;
  let charactersWithoutSpaces = 0;
  let lines = 0;
  let paragraphs = 0;
  let runIsWord = false;
  let lineHasContent = false;
  let previousLineHadContent = false;

  const endWord = () => {
    if (runIsWord) words += 1;
    runIsWord = false;
  };
  const endLine = () => {
    endWord();
    if (lineHasContent) {
      lines += 1;
      if (!previousLineHadContent) paragraphs += 1;
    }
    previousLineHadContent = lineHasContent;
    lineHasContent = false;
  };

  for (let i = 0; i < text.length; ) {
    const unit = text.charCodeAt(i);
    if (unit === 0x0d || unit === 0x0a) {
      endLine();
      i += unit === 0x0d && text.charCodeAt(i + 1) === 0x0a ? 2 : 1;
      continue;
    }
    const code = text.codePointAt(i) ?? unit;
    i += code > 0xffff ? 2 : 1;
    characters += 1;
    if (isWhiteSpace(code)) {
      endWord();
      continue;
    }
    charactersWithoutSpaces += 1;
    lineHasContent = true;
    if (code < 0x80) {
      if (isAsciiWordCharacter(code)) runIsWord = true;
      continue;
    }
    const character = String.fromCodePoint(code);
    if (ideograph.test(character)) {
      endWord();
      words += 1;
    } else if (wordCharacter.test(character)) {
      runIsWord = true;
    }
  }
  endLine();

  return {
    words,
    characters,
    charactersWithoutSpaces,
    lines,
    paragraphs,
    readingMinutes: Math.ceil(words / wordsPerMinute),
  };
}

/**
 * The figures of texts joined with blank lines between them ("\n\n"), from the figures of each:
 * no word, line or paragraph runs across a blank line, so every figure but the reading time adds up.
 */
export function joinedStats(parts: Iterable<TextStats>): TextStats {
  const sum: TextStats = { words: 0, characters: 0, charactersWithoutSpaces: 0, lines: 0, paragraphs: 0, readingMinutes: 0 };
  for (const part of parts) {
    sum.words += part.words;
    sum.characters += part.characters;
    sum.charactersWithoutSpaces += part.charactersWithoutSpaces;
    sum.lines += part.lines;
    sum.paragraphs += part.paragraphs;
  }
  sum.readingMinutes = Math.ceil(sum.words / wordsPerMinute);
  return sum;
}

/** Parts counted and the figures of all of them together. */
export interface CountedParts<T> {
  parts: readonly T[];
  stats: TextStats;
}

const summed = ['words', 'characters', 'charactersWithoutSpaces', 'lines', 'paragraphs'] as const;

/**
 * The figures of the parts joined, from an earlier count whose first and last parts are the same
 * objects: only the parts between those are counted, so a recount after an edit of a long
 * document costs, past a pass over the parts by identity, what the edit touched.
 */
export function recountedStats<T>(before: CountedParts<T> | null, parts: readonly T[], statsOf: (part: T) => TextStats): TextStats {
  if (!before) return joinedStats(parts.map(statsOf));
  const old = before.parts;
  const common = Math.min(old.length, parts.length);
  let start = 0;
  while (start < common && old[start] === parts[start]) start++;
  let end = 0;
  while (end < common - start && old[old.length - 1 - end] === parts[parts.length - 1 - end]) end++;
  const gone = joinedStats(old.slice(start, old.length - end).map(statsOf));
  const come = joinedStats(parts.slice(start, parts.length - end).map(statsOf));
  const sum = { ...before.stats };
  for (const key of summed) sum[key] += come[key] - gone[key];
  sum.readingMinutes = Math.ceil(sum.words / wordsPerMinute);
  return sum;
}

const numberFormat = new Intl.NumberFormat('en-US');

/** A count with the thousands separator ",". */
export function formatCount(value: number): string {
  return numberFormat.format(value);
}

/** "1 word", "0 words", "1,234 words selected". */
export function wordCountText(words: number, selection: boolean): string {
  return `${formatCount(words)} word${words === 1 ? '' : 's'}${selection ? ' selected' : ''}`;
}

/** "0 min", "59 min", "1 h 5 min". */
export function readingTimeText(minutes: number): string {
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}
