// A long Markdown table pasted as text, read by several background readers at once. In a text
// whose every line starts with a pipe, each line after the header and delimiter rows is a row of
// its own: such a line can neither end the table nor begin another block, and the text holds
// nothing else (no definition a row could use, no other block). So its rows can be cut into runs,
// each read after the same header and delimiter rows, and the runs' rows joined under the first
// run's header. A run that does not read as one table of its own rows gives the whole text to one
// reader again.

import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';

/** A run of a table's rows as a text of its own: the header and delimiter rows, then `rows` rows. */
export interface TablePiece {
  text: string;
  rows: number;
}

/** Rows a piece holds at least: fewer are not worth a reader of their own. */
export const MIN_PIECE_ROWS = 250;

/** A delimiter row, loosely: pipes, dashes, colons and spaces; the read tells whether it is one. */
const DELIMITER = /^\|[\s:|-]*-[\s:|-]*$/;

/**
 * `text` cut into at most `count` pieces of about as many rows, each of at least MIN_PIECE_ROWS;
 * null when it is not a table alone whose every line starts with a pipe, or is too short for two.
 */
export function tablePieces(text: string, count: number): TablePiece[] | null {
  const lines = text.split('\n');
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  if (lines.length < 3 || !DELIMITER.test(lines[1]!) || !lines.every((line) => line.startsWith('|'))) return null;
  const rows = lines.length - 2;
  const pieces = Math.min(count, Math.floor(rows / MIN_PIECE_ROWS));
  if (pieces < 2) return null;
  const head = `${lines[0]!}\n${lines[1]!}\n`;
  return Array.from({ length: pieces }, (_, i) => {
    const from = 2 + Math.floor((rows * i) / pieces);
    const to = 2 + Math.floor((rows * (i + 1)) / pieces);
    return { text: `${head}${lines.slice(from, to).join('\n')}\n`, rows: to - from };
  });
}

/**
 * The table the pieces make, from the blocks each was read as: its header row and every piece's
 * rows in order. Null unless every piece read as one table of its header and its own rows, all
 * with the same header.
 */
export function joinedTable(pieces: readonly TablePiece[], reads: ReadonlyArray<readonly ProseNode[]>): ProseNode | null {
  if (reads.length !== pieces.length || pieces.length === 0) return null;
  const tables: ProseNode[] = [];
  for (const [i, nodes] of reads.entries()) {
    const table = nodes.length === 1 ? nodes[0]! : null;
    if (!table || table.type.spec['tableRole'] !== 'table' || table.childCount !== pieces[i]!.rows + 1) return null;
    if (tables.length > 0 && (!table.sameMarkup(tables[0]!) || !table.firstChild!.eq(tables[0]!.firstChild!))) return null;
    tables.push(table);
  }
  const rows: ProseNode[] = [tables[0]!.firstChild!];
  for (const table of tables) table.forEach((row, _offset, index) => index > 0 && rows.push(row));
  return tables[0]!.copy(Fragment.fromArray(rows));
}
