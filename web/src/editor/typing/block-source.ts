import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { atomSourceEntry, markSourceEntry } from '../regions/region-table';

// The text a text block gives when it becomes the text of a code or math block: its text, with
// each inline element (image, math, emoji, HTML, footnote reference) as its Markdown source, links
// with their brackets and address, and line breaks as line feeds. Other formatting is dropped.

export interface BlockSource {
  text: string;
  /** The offset in `text` of an offset in the block's content. */
  offsetAt(offset: number): number;
}

interface Piece {
  /** The block content range [from, to) this piece stands for, and where it starts in the text. */
  from: number;
  to: number;
  at: number;
  /** Text pieces map offsets one to one; others map to their end. */
  text: boolean;
  end: number;
}

function linkOf(node: ProseNode): Mark | undefined {
  return node.marks.find((mark) => mark.type.name === 'link');
}

function atomText(node: ProseNode): string {
  if (node.type.name === 'hardbreak') return '\n';
  const entry = atomSourceEntry(node);
  if (entry) return entry.source(node);
  // Inline HTML that is no atom of the regions (a line-break tag) is its own source too.
  if (typeof node.attrs['value'] === 'string') return node.attrs['value'];
  return node.type.spec.leafText ? node.type.spec.leafText(node) : '';
}

export function blockSourceText(block: ProseNode): BlockSource {
  if (block.type.spec.code === true) {
    const text = block.textContent;
    return { text, offsetAt: (offset) => Math.min(offset, text.length) };
  }
  let text = '';
  const pieces: Piece[] = [];
  const children: Array<{ node: ProseNode; offset: number }> = [];
  block.forEach((node, offset) => children.push({ node, offset }));
  let i = 0;
  while (i < children.length) {
    const link = linkOf(children[i]!.node);
    // A run of children under the same link is written between the link's delimiters.
    let j = i + 1;
    if (link) while (j < children.length && link.isInSet(children[j]!.node.marks)) j++;
    const run = children.slice(i, j);
    const entry = link ? markSourceEntry(link) : undefined;
    const covered = run.map(({ node }) => node.text ?? '').join('');
    const [open, close] = link && entry ? entry.delimiters(link, covered) : ['', ''];
    text += open;
    for (const { node, offset } of run) {
      const at = text.length;
      text += node.isText ? (node.text ?? '') : atomText(node);
      pieces.push({ from: offset, to: offset + node.nodeSize, at, text: node.isText, end: text.length });
    }
    text += close;
    i = j;
  }
  const offsetAt = (offset: number): number => {
    let result = 0;
    for (const piece of pieces) {
      if (piece.text && offset >= piece.from && offset <= piece.to) return piece.at + (offset - piece.from);
      if (piece.to <= offset) result = piece.end;
    }
    return result;
  };
  return { text, offsetAt };
}
