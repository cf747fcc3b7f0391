// Searching a rendered document: its textblocks cut into runs of text (a run never spans an inline
// node, so no match crosses an image, a hard break or inline math) and the TeX of inline math on
// its own; the matches mapped back to document positions.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { ScanPiece } from './pieces';
import type { TextMatch } from './query';

export interface FindMatch {
  from: number;
  to: number;
  /** The engine's match, its offsets relative to the searched string. */
  match: TextMatch;
  /** The match lies in the value of an inline math node, and `from`/`to` cover that node. */
  atom: boolean;
}

interface Place {
  /** Document position of the piece's first character, or of the inline math node. */
  at: number;
  /** Size of the inline math node; 0 for a run of text. */
  atomSize: number;
}

interface Pieces {
  pieces: ScanPiece[];
  places: Place[];
}

/** The pieces of each top-level block, at positions relative to the block, and of each document. */
const blockPieces = new WeakMap<ProseNode, Pieces>();
const docPieces = new WeakMap<ProseNode, Pieces>();

/**
 * The document's searchable pieces in order, with where each one lies. A document searched again
 * (each key typed into the find panel) keeps its pieces, and after an edit only the changed
 * top-level blocks are cut again.
 */
export function documentPieces(doc: ProseNode): Pieces {
  const known = docPieces.get(doc);
  if (known) return known;
  const pieces: ScanPiece[] = [];
  const places: Place[] = [];
  doc.forEach((block, offset) => {
    let own = blockPieces.get(block);
    if (!own) {
      own = { pieces: [], places: [] };
      collectPieces(block, 0, own);
      blockPieces.set(block, own);
    }
    for (let i = 0; i < own.pieces.length; i += 1) {
      pieces.push(own.pieces[i]);
      places.push({ at: own.places[i].at + offset, atomSize: own.places[i].atomSize });
    }
  });
  const made = { pieces, places };
  docPieces.set(doc, made);
  return made;
}

/** The pieces of `node`, which starts at `start`, added to `into`. */
function collectPieces(node: ProseNode, start: number, into: Pieces): void {
  const { pieces, places } = into;
  const visit = (node: ProseNode, pos: number): boolean => {
    if (!node.isTextblock) return true;
    let run: { text: string; at: number; midLine: boolean } | null = null;
    let afterInline = false;
    const close = (endsMidLine: boolean) => {
      if (!run) return;
      pieces.push({ text: run.text, ...(run.midLine ? { midLine: true } : {}), ...(endsMidLine ? { endsMidLine: true } : {}) });
      places.push({ at: run.at, atomSize: 0 });
      run = null;
    };
    node.forEach((child, offset) => {
      const at = pos + 1 + offset;
      if (child.isText) {
        if (run) run.text += child.text ?? '';
        else run = { text: child.text ?? '', at, midLine: afterInline };
        return;
      }
      const hardBreak = child.type.name === 'hardbreak';
      close(!hardBreak);
      afterInline = !hardBreak;
      if (child.type.name === 'math_inline') {
        const value = child.attrs['value'];
        pieces.push({ text: typeof value === 'string' ? value : '' });
        places.push({ at, atomSize: child.nodeSize });
      }
    });
    close(false);
    return false;
  };
  if (visit(node, start)) node.descendants((child, pos) => visit(child, start + 1 + pos));
}

/** The matches of each piece as document matches, in document order. */
export function documentMatches(places: readonly Place[], found: readonly TextMatch[][]): FindMatch[] {
  const matches: FindMatch[] = [];
  found.forEach((list, i) => {
    const place = places[i];
    for (const match of list) {
      if (place.atomSize > 0) matches.push({ from: place.at, to: place.at + place.atomSize, match, atom: true });
      else matches.push({ from: place.at + match.from, to: place.at + match.to, match, atom: false });
    }
  });
  return matches;
}
