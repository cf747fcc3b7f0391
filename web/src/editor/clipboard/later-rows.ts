// The rows of a long Markdown table's later pieces (table-pieces.ts), handed to the paste's steps
// as the background readers read them, while the table already shows its first rows. Each piece is
// checked against the first piece's table as it is taken; a piece not read yet when all rows are
// wanted at once is read on the page. Should a piece not read as rows of the first, the paste is
// made again from the whole text's read (`whole`), for which the readers go on.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { pieceRows, type TablePiece } from './table-pieces';

/**
 * A later piece that did not read as rows of the first piece's table: the paste goes in whole
 * instead, from `LaterRows.whole`.
 */
export class PiecesApart extends Error {}

/** What became of a piece's read: its blocks, or null when the reader failed and the page reads it. */
type Read = { nodes: readonly ProseNode[] | null } | undefined;

export class LaterRows {
  private readonly reads: Read[];
  /** The piece taken from next, and the rows of it taken so far; `rows` its rows once checked. */
  private piece = 0;
  private rows: ProseNode[] | null = null;
  private taken = 0;
  private left: number;
  private wake: (() => void) | null = null;
  private closed = false;
  private readonly allRead: Promise<void>;

  /**
   * `pieces` after the first, `reads` their reads by the background readers, `first` the first
   * piece's table; `readOnPage` reads a piece's text on the page, into its blocks; `readWhole`
   * reads the whole text off the page, into its blocks, once every piece's read has ended;
   * `onWait` is told each time the rows wait for another piece's read (`more`).
   */
  constructor(
    private readonly pieces: readonly TablePiece[],
    reads: ReadonlyArray<Promise<readonly ProseNode[]>>,
    private readonly first: ProseNode,
    private readonly readOnPage: (text: string) => readonly ProseNode[],
    private readonly readWhole: () => Promise<ProseNode[]>,
    private readonly onWait: () => void = () => undefined,
  ) {
    this.reads = pieces.map(() => undefined);
    this.left = pieces.reduce((sum, piece) => sum + piece.rows, 0);
    this.allRead = Promise.allSettled(reads).then(() => undefined);
    reads.forEach((read, i) => {
      const settle = (nodes: readonly ProseNode[] | null): void => {
        this.reads[i] = { nodes };
        this.wake?.();
      };
      read.then(settle, () => settle(null));
    });
  }

  /** Whether the readers' later answers are still wanted. */
  wanted(): boolean {
    return !this.closed;
  }

  /** Rows not taken yet. */
  remaining(): number {
    return this.left;
  }

  /**
   * Rows that can be taken now: those of the pieces whose read ended, in order (a piece whose reader
   * failed is read on the page when taken).
   */
  ready(): number {
    let count = 0;
    for (let i = this.piece; i < this.pieces.length && (this.reads[i] || (i === this.piece && this.rows)); i++) {
      count += this.pieces[i]!.rows - (i === this.piece ? this.taken : 0);
    }
    return count;
  }

  /** Resolves once every piece's read has ended. */
  read(): Promise<void> {
    return this.allRead;
  }

  /** Resolves once another piece's read ends. */
  more(): Promise<void> {
    const more = new Promise<void>((resolve) => {
      this.wake = () => {
        this.wake = null;
        resolve();
      };
    });
    this.onWait();
    return more;
  }

  /**
   * The next `count` rows (fewer at the end); pieces not read yet are read on the page. Throws
   * PiecesApart where a piece did not read as rows of the first piece's table.
   */
  take(count: number): ProseNode[] {
    const out: ProseNode[] = [];
    while (out.length < count && this.piece < this.pieces.length) {
      if (!this.rows) this.rows = this.check(this.pieces[this.piece]!);
      const group = this.rows.slice(this.taken, this.taken + count - out.length);
      out.push(...group);
      this.taken += group.length;
      if (this.taken === this.rows.length) {
        this.piece += 1;
        this.rows = null;
        this.taken = 0;
      }
    }
    this.left -= out.length;
    if (this.left === 0) this.closed = true;
    return out;
  }

  /** No more rows are wanted: the readers' later answers are dropped. */
  close(): void {
    this.closed = true;
  }

  /**
   * The whole text's blocks, for the paste to go in whole after `take` threw PiecesApart: the
   * readers go on until then, and are done with after.
   */
  async whole(): Promise<ProseNode[]> {
    try {
      return await this.readWhole();
    } finally {
      this.close();
    }
  }

  private check(piece: TablePiece): ProseNode[] {
    const read = this.reads[this.piece];
    const rows = pieceRows(piece, read?.nodes ?? this.readOnPage(piece.text), this.first, true);
    // The readers go on: the whole paste is made of their reads.
    if (!rows) {
      throw new PiecesApart('A piece of the pasted table did not read as rows of its first piece.');
    }
    return rows;
  }
}
