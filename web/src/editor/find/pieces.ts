// A search over several pieces of text under one budget and one match limit: the source text as
// one piece, or the runs of text of a rendered document in order.

import { withSearchBudget, type Clock, type SearchBudget } from './budget';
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

/** Plain-text searches over at least this many pieces look for the text in all of them at once first. */
const JOINED_SEARCH_PIECES = 64;

/** The pieces' texts joined by line feeds, with where each piece starts; made once per list of pieces. */
const joinedTexts = new WeakMap<readonly ScanPiece[], { text: string; starts: number[] }>();

function joined(pieces: readonly ScanPiece[]): { text: string; starts: number[] } {
  let found = joinedTexts.get(pieces);
  if (!found) {
    const starts: number[] = [];
    let at = 0;
    for (const piece of pieces) {
      starts.push(at);
      at += piece.text.length + 1;
    }
    found = { text: pieces.map((piece) => piece.text).join('\n'), starts };
    joinedTexts.set(pieces, found);
  }
  return found;
}

/**
 * The pieces in which a plain text occurs at all, found in one pass over the joined texts: a plain
 * text cannot match a line feed, so each occurrence lies in one piece, and every piece that has a
 * match has an occurrence. The search of each piece then decides on its matches.
 */
function piecesWithText(matcher: Matcher, pieces: readonly ScanPiece[], budget: SearchBudget): boolean[] {
  const { text, starts } = joined(pieces);
  const has = new Array<boolean>(pieces.length).fill(false);
  const re = new RegExp(matcher.expression.source, matcher.expression.flags);
  let piece = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    budget.check();
    while (piece + 1 < starts.length && starts[piece + 1] <= m.index) piece += 1;
    has[piece] = true;
    // The rest of this piece needs no further look.
    re.lastIndex = piece + 1 < starts.length ? starts[piece + 1] : text.length;
  }
  return has;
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
      const has = !matcher.query.regex && pieces.length >= JOINED_SEARCH_PIECES ? piecesWithText(matcher, pieces, budget) : null;
      return pieces.map((piece, index) => {
        if (left <= 0 || (has && !has[index])) return [];
        const found = matcher.matches(piece.text, { limit: left, budget, midLine: piece.midLine, endsMidLine: piece.endsMidLine });
        left -= found.length;
        return found;
      });
    },
    clock,
  );
}
