import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { MdNode } from '../syntax/tree';

/**
 * Where each top-level block of a body document lies in its text. `blocks` is null when the text
 * could not be matched block by block (a flat map).
 */
export interface SourceMap {
  text: string;
  blocks: Array<{ from: number; to: number }> | null;
}

export function flatSourceMap(text: string): SourceMap {
  return { text, blocks: null };
}

/** The map of a parse: the tree's top-level nodes give the ranges when they match the document's blocks one to one. */
export function buildSourceMap(tree: MdNode, doc: ProseNode, text: string): SourceMap {
  const children = (tree.children ?? []).filter((child) => child.type !== 'definition');
  if (children.length !== doc.childCount) return flatSourceMap(text);
  const blocks: Array<{ from: number; to: number }> = [];
  for (const child of children) {
    const from = child.position?.start.offset;
    const to = child.position?.end.offset;
    if (from === undefined || to === undefined) return flatSourceMap(text);
    blocks.push({ from, to });
  }
  return { text, blocks };
}

/** The text offset for a body position: the start of the top-level block that holds it. */
export function sourceOffsetAt(doc: ProseNode, map: SourceMap, position: number): number {
  if (!map.blocks) return 0;
  let offset = 0;
  for (let i = 0; i < doc.childCount; i++) {
    const size = doc.child(i).nodeSize;
    if (position < offset + size || i === doc.childCount - 1) return map.blocks[i]?.from ?? 0;
    offset += size;
  }
  return 0;
}

/** The body position for a text offset: the start of the top-level block whose text holds it. */
export function positionAtSourceOffset(doc: ProseNode, map: SourceMap, offset: number): number {
  if (!map.blocks) return 0;
  let position = 0;
  for (let i = 0; i < doc.childCount; i++) {
    const block = map.blocks[i];
    const next = map.blocks[i + 1];
    if (!next || offset < next.from || (block && offset <= block.to)) return position + 1;
    position += doc.child(i).nodeSize;
  }
  return position;
}
