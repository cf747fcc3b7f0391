import { describe, expect, it } from 'vitest';
import { MIN_PIECE_ROWS, tablePieces } from './table-pieces';

// Which pasted texts are cut into runs of rows, and how.

const head = '| a | b |\n| :- | -: |\n';
const rows = (count: number, from = 0): string => Array.from({ length: count }, (_, i) => `| ${from + i} | x \\| y |`).join('\n');

describe('tablePieces', () => {
  it.each([
    ['a table too short for two pieces', `${head}${rows(2 * MIN_PIECE_ROWS - 1)}\n`],
    ['a paragraph before the table', `text\n\n${head}${rows(1000)}\n`],
    ['a blank line among the rows', `${head}${rows(500)}\n\n${rows(500, 500)}\n`],
    ['a row without its leading pipe', `${head}${rows(500)}\n 1 | 2 |\n${rows(500, 501)}\n`],
    ['a quote among the rows', `${head}${rows(500)}\n> | q |\n${rows(500, 501)}\n`],
    ['no delimiter row', `| a | b |\n${rows(1000)}\n`],
  ])('leaves whole %s', (_name, text) => {
    expect(tablePieces(text, 4)).toBeNull();
  });

  it.each([
    [2 * MIN_PIECE_ROWS, 4, 2],
    [1001, 4, 4],
    [5000, 3, 3],
  ])('cuts %i rows into %i pieces at most, each after the header and delimiter rows', (count, most, expected) => {
    const body = rows(count);
    for (const text of [`${head}${body}`, `${head}${body}\n\n`]) {
      const pieces = tablePieces(text, most)!;
      expect(pieces).toHaveLength(expected);
      for (const piece of pieces) {
        expect(piece.text.startsWith(head)).toBe(true);
        expect(piece.rows).toBeGreaterThanOrEqual(MIN_PIECE_ROWS);
        expect(piece.text.split('\n')).toHaveLength(piece.rows + 3);
      }
      // Every row once, in order.
      expect(pieces.map((piece) => piece.text.slice(head.length, -1)).join('\n')).toBe(body);
    }
  });
});
