// Texts whose lines open hundreds of nested block quotes or lists take the reader time that grows
// faster than the square of the depth, and build trees too deep to walk. They are refused before
// reading.

export const NESTING_ERROR = 'The document is nested too deeply to load.';

/**
 * The deepest nesting of containers a text may open. A list nested a level a line reads in about
 * 0.1 s at 100 levels, 0.5 s at 200 and 4 s at 400 (the reader alone), and at 1,000 for minutes
 * before the tree overflows the stack.
 */
export const MAX_NESTING_DEPTH = 300;

const orderedMarker = /^[0-9]{1,9}[.)]/;

function isBlankOrEnd(char: string | undefined): boolean {
  return char === undefined || char === ' ' || char === '\t';
}

/**
 * How deep a line nests at most: its block quote and list markers, and, when it opens any, the
 * indentation between them (a list level takes at least two columns).
 * Returns the depth and where the line's content starts.
 */
export function lineNesting(line: string): { depth: number; content: number } {
  let markers = 0;
  let columns = 0;
  let i = 0;
  while (i < line.length) {
    const char = line[i]!;
    if (char === ' ') {
      columns += 1;
      i += 1;
    } else if (char === '\t') {
      columns += 4;
      i += 1;
    } else if (char === '>') {
      markers += 1;
      i += 1;
    } else if ((char === '-' || char === '*' || char === '+') && isBlankOrEnd(line[i + 1])) {
      markers += 1;
      i += 1;
    } else {
      const ordered = orderedMarker.exec(line.slice(i, i + 11));
      if (!ordered || !isBlankOrEnd(line[i + ordered[0].length])) break;
      markers += 1;
      i += ordered[0].length;
    }
  }
  return { depth: markers === 0 ? 0 : markers + Math.floor(columns / 2), content: i };
}

const fenceOpen = /^(`{3,}|~{3,})/;
const fenceClose = /^(`{3,}|~{3,})[ \t]*$/;

/**
 * Visits each line of the text outside fenced code with how deep it nests and where its content
 * starts (see `lineNesting`); the line that closes a fence is not visited.
 */
export function eachLineOutsideFences(text: string, visit: (line: string, depth: number, content: number) => void): void {
  let fence: string | null = null;
  let start = 0;
  while (start <= text.length) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end);
    const { depth, content } = lineNesting(line);
    const rest = line.slice(content);
    if (fence !== null) {
      // Inside fenced code only the closing fence matters.
      const closing = fenceClose.exec(rest);
      if (closing && closing[1]![0] === fence[0] && closing[1]!.length >= fence.length) fence = null;
    } else {
      visit(line, depth, content);
      const opening = fenceOpen.exec(rest);
      if (opening) fence = opening[1]!;
    }
    start = end + 1;
  }
}

/** Throws the nesting error when a line of the text, outside fenced code, nests too deeply. */
export function checkNesting(text: string, limit = MAX_NESTING_DEPTH): void {
  eachLineOutsideFences(text, (_line, depth) => {
    if (depth > limit) throw new Error(NESTING_ERROR);
  });
}
