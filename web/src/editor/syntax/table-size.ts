import { eachLineOutsideFences } from './nesting';

// A table's every row has as many cells as its delimiter row has columns, however few a row
// writes: a delimiter row of 30,000 columns over a few short lines makes hundreds of thousands of
// cells, each read on its own and laid out at once, which takes minutes. Such texts are refused
// before reading.

export const TABLE_SIZE_ERROR = 'The document has a table too large to load.';

/** The most columns a table may have. */
export const MAX_TABLE_COLUMNS = 1000;

/** The most cells a table may have, its head row and every row padded to its columns counted. */
export const MAX_TABLE_CELLS = 200_000;

/** The columns of a line read as a table's delimiter row ("| --- | :-: |"), or 0 when it is not one. */
export function delimiterColumns(line: string): number {
  let columns = 0;
  let inCell = false;
  let pipes = 0;
  for (let i = 0; i < line.length; i++) {
    const char = line[i];
    if (char === '-') {
      if (!inCell) columns += 1;
      inCell = true;
    } else if (char === '|') {
      inCell = false;
      pipes += 1;
    } else if (char !== ':' && char !== ' ' && char !== '\t') {
      return 0;
    }
  }
  // A single column needs a pipe, or the line is a thematic break or a heading's underline.
  return columns > 1 || (columns === 1 && pipes > 0) ? columns : 0;
}

/**
 * Throws the table size error when a delimiter row, outside fenced code, has too many columns or
 * heads a table of too many cells. The rows counted are the lines up to the next blank one, so a
 * table that ends earlier is counted as larger than it is.
 */
export function checkTableSize(text: string): void {
  let columns = 0;
  let rows = 0;
  const check = (): void => {
    if (columns > MAX_TABLE_COLUMNS || columns * rows > MAX_TABLE_CELLS) throw new Error(TABLE_SIZE_ERROR);
  };
  eachLineOutsideFences(text, (line, _depth, content) => {
    const rest = content > 0 ? line.slice(content) : line;
    if (rest.trim() === '') {
      check();
      columns = 0;
      rows = 0;
      return;
    }
    if (columns > 0) {
      rows += 1;
      return;
    }
    // Only a line with a pipe and a dash can be a delimiter row.
    if (rest.includes('|') && rest.includes('-')) {
      columns = delimiterColumns(rest);
      // The head row above it.
      rows = columns > 0 ? 1 : 0;
    }
  });
  check();
}
