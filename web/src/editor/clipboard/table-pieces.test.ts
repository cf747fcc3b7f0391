import { describe, expect, it } from 'vitest';
import { MAX_PIECE_ROWS, MIN_PIECE_ROWS, tablePieces } from './table-pieces';

// Which pasted texts are cut into runs of rows, and how.

const head = '| a | b |\n| :- | -: |\n';
const rows = (count: number, from = 0): string => Array.from({ length: count }, (_, i) => `| ${from + i} | x \\| y |`).join('\n');

describe('tablePieces', () => {
  it.each([
    ['a table too short for two pieces', `${head}${rows(2 * MIN_PIECE_ROWS)}\n`],
    ['a paragraph before the table', `text\n\n${head}${rows(1000)}\n`],
    ['a blank line among the rows', `${head}${rows(500)}\n\n${rows(500, 500)}\n`],
    ['a row without its leading pipe', `${head}${rows(500)}\n 1 | 2 |\n${rows(500, 501)}\n`],
    ['a quote among the rows', `${head}${rows(500)}\n> | q |\n${rows(500, 501)}\n`],
    ['no delimiter row', `| a | b |\n${rows(1000)}\n`],
  ])('leaves whole %s', (_name, text) => {
    expect(tablePieces(text)).toBeNull();
  });

  it.each([
    [2 * MIN_PIECE_ROWS + 1, 2],
    [MIN_PIECE_ROWS + 1 + MAX_PIECE_ROWS, 2],
    [MIN_PIECE_ROWS + 2 + MAX_PIECE_ROWS, 3],
    [5000, 11],
  ])('cuts %i rows into a short first piece with the last row, then pieces of about as many rows: %i in all', (count, expected) => {
    const body = rows(count);
    const lines = body.split('\n');
    for (const text of [`${head}${body}`, `${head}${body}\n\n`]) {
      const pieces = tablePieces(text)!;
      expect(pieces).toHaveLength(expected);
      const own = pieces.map((piece) => {
        expect(piece.text.startsWith(head)).toBe(true);
        expect(piece.text.split('\n')).toHaveLength(piece.rows + 3);
        return piece.text.slice(head.length, -1).split('\n');
      });
      // The first: the first rows and the table's last, read first so that the table goes in early.
      expect(own[0]).toEqual([...lines.slice(0, MIN_PIECE_ROWS), lines[lines.length - 1]]);
      for (const piece of pieces.slice(1)) {
        expect(piece.rows).toBeGreaterThanOrEqual(MIN_PIECE_ROWS);
        expect(piece.rows).toBeLessThanOrEqual(MAX_PIECE_ROWS);
      }
      // Every row once, in order, the first piece's last row at the end.
      expect([...own[0]!.slice(0, -1), ...own.slice(1).flat(), own[0]!.at(-1)]).toEqual(lines);
    }
  });
});
