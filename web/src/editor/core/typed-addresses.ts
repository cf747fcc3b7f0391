import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { wordSplit } from '../syntax/addresses';

// Addresses written out in text that no mark holds yet (typed, not yet linked): where they stand
// in a text block, as the reader would link them.

/** Text carrying one of these marks is never linked or turned into math by typing. */
const PROTECTED_MARKS = new Set(['link', 'inlineCode', 'escapedLiteral', 'mdSource', 'mdMarker']);

export function hasProtectedMark(node: ProseNode): boolean {
  return node.marks.some((mark) => PROTECTED_MARKS.has(mark.type.name));
}

export interface AddressRange {
  /** Offsets in the block's content. */
  from: number;
  to: number;
  href: string;
}

/** The addresses of a text block's unprotected text nodes, each split with the word split. */
export function unlinkedAddresses(block: ProseNode): AddressRange[] {
  const found: AddressRange[] = [];
  block.forEach((child, offset) => {
    if (!child.isText || hasProtectedMark(child)) return;
    let at = offset;
    for (const piece of wordSplit(child.text ?? '')) {
      if (piece.literal) found.push({ from: at, to: at + piece.text.length, href: piece.href });
      at += piece.text.length;
    }
  });
  return found;
}
