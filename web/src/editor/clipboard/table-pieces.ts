// A long Markdown table pasted as text, read by several background readers at once. In a text
// whose every line starts with a pipe, each line after the header and delimiter rows is a row of
// its own: such a line can neither end the table nor begin another block, and the text holds
// nothing else (no definition a row could use, no other block). So its rows can be cut into runs,
// each read after the same header and delimiter rows, and the runs' rows joined under the first
// run's header. The first run is short and ends with the table's last row, so that the table can
// go in with its first rows and its last while the later runs are still read (later-rows.ts). A
// run that does not read as one table of its own rows gives the whole text to one reader again.

import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';

/**
 * A run of a table's rows as a text of its own: the header and delimiter rows, then `rows` rows.
 * The first run's last row is the table's last.
 */
export interface TablePiece {
  text: string;
  rows: number;
}

/** Rows a piece holds at least: fewer are not worth a reader of their own. */
export const MIN_PIECE_ROWS = 250;

/** A delimiter row, loosely: pipes, dashes, colons and spaces; the read tells whether it is one. */
const DELIMITER = /^\|[\s:|-]*-[\s:|-]*$/;

/**
 * Rows a later piece holds at most: its blocks come to the page as one JSON text, whose parse is
 * one task of the page (some 100 ms for 500 rows on a busy machine).
 */
export const MAX_PIECE_ROWS = 500;

/**
 * `text` cut into pieces, null when it is not a table alone whose every line starts with a pipe,
 * or is too short for two pieces. The first piece holds the first MIN_PIECE_ROWS rows and the
 * last row, so that it is read soon; the other rows follow in pieces of about as many rows, each
 * of MIN_PIECE_ROWS to MAX_PIECE_ROWS, which the readers take in turn.
 */
export function tablePieces(text: string): TablePiece[] | null {
  const lines = text.split('\n');
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  if (lines.length < 3 || !DELIMITER.test(lines[1]!) || !lines.every((line) => line.startsWith('|'))) return null;
  const head = `${lines[0]!}\n${lines[1]!}\n`;
  const rows = lines.slice(2);
  const rest = rows.length - 1 - MIN_PIECE_ROWS;
  if (rest < MIN_PIECE_ROWS) return null;
  const later = Math.ceil(rest / MAX_PIECE_ROWS);
  const piece = (run: readonly string[]): TablePiece => ({ text: `${head}${run.join('\n')}\n`, rows: run.length });
  const pieces = [piece([...rows.slice(0, MIN_PIECE_ROWS), rows[rows.length - 1]!])];
  const end = (k: number): number => MIN_PIECE_ROWS + Math.floor((rest * k) / later);
  for (let k = 1; k <= later; k++) pieces.push(piece(rows.slice(end(k - 1), end(k))));
  return pieces;
}

/**
 * The body rows of a piece as read, the header row left out; null unless it read as one table of
 * its header and its own rows, with the markup and header row of `first` (the first piece's table)
 * and, when `even`, every row as wide as that header.
 */
export function pieceRows(piece: TablePiece, nodes: readonly ProseNode[], first: ProseNode | null, even = false): ProseNode[] | null {
  const table = nodes.length === 1 ? nodes[0]! : null;
  if (!table || table.type.spec['tableRole'] !== 'table' || table.childCount !== piece.rows + 1) return null;
  if (first && (!table.sameMarkup(first) || !table.firstChild!.eq(first.firstChild!))) return null;
  const width = table.firstChild!.childCount;
  const rows: ProseNode[] = [];
  for (let i = 1; i < table.childCount; i++) {
    const row = table.child(i);
    if (even && row.childCount !== width) return null;
    rows.push(row);
  }
  return rows;
}

/**
 * The table the pieces make, from the blocks each was read as: its header row, the first piece's
 * rows but its last, every other piece's rows in order, then the first piece's last row. Null unless
 * every piece read as one table of its header and its own rows, all with the same header.
 */
export function joinedTable(pieces: readonly TablePiece[], reads: ReadonlyArray<readonly ProseNode[]>): ProseNode | null {
  if (reads.length !== pieces.length || pieces.length === 0) return null;
  const first = pieceRows(pieces[0]!, reads[0]!, null);
  if (!first || first.length === 0) return null;
  const table = reads[0]![0]!;
  const rows: ProseNode[] = [table.firstChild!, ...first.slice(0, -1)];
  for (let i = 1; i < pieces.length; i++) {
    const later = pieceRows(pieces[i]!, reads[i]!, table);
    if (!later) return null;
    rows.push(...later);
  }
  rows.push(first[first.length - 1]!);
  return table.copy(Fragment.fromArray(rows));
}
