// A search over several pieces of text under one budget and one match limit: the source text as
// one piece, or the runs of text of a rendered document in order.

import { withSearchBudget, type Clock } from './budget';
import type { Matcher, TextMatch } from './query';

export interface ScanPiece {
  text: string;
  midLine?: boolean;
  endsMidLine?: boolean;
}

export interface ScanOptions {
  /** Most matches over all pieces together; unlimited when absent. */
  limit?: number;
  /** Multiple of the base budget: 1 to search, 5 to collect matches for a replacement. */
  factor?: number;
}

/** Total length of the pieces, which sets the budget. */
export function piecesLength(pieces: readonly ScanPiece[]): number {
  return pieces.reduce((sum, piece) => sum + piece.text.length, 0);
}

/** The matches of each piece, in order (pieces after the limit get none); null when out of time. */
export function searchPieces(
  matcher: Matcher,
  pieces: readonly ScanPiece[],
  options: ScanOptions = {},
  clock?: Clock,
): TextMatch[][] | null {
  const limit = options.limit ?? Infinity;
  return withSearchBudget(
    piecesLength(pieces),
    options.factor ?? 1,
    (budget) => {
      let left = limit;
      return pieces.map((piece) => {
        if (left <= 0) return [];
        const found = matcher.matches(piece.text, { limit: left, budget, midLine: piece.midLine, endsMidLine: piece.endsMidLine });
        left -= found.length;
        return found;
      });
    },
    clock,
  );
}
