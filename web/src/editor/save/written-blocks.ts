import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { MarkdownTools } from './plan-types';

/** A text block as its written text reads back on its own, or null where it cannot be read so. */
export function readAlone(tools: MarkdownTools, block: ProseNode): ProseNode | null {
  try {
    const read = tools.parse(tools.serialize(tools.schema.topNodeType.create(null, block))).doc.firstChild;
    return read && read.type === block.type ? read : null;
  } catch {
    return null;
  }
}

/** A text block of a shown document beside the one a save wrote at its place, and where its content starts. */
export interface DifferingBlock {
  written: ProseNode;
  shown: ProseNode;
  start: number;
}

/**
 * The text blocks of `shown` that are not those of `written` (the document a save wrote) where both
 * documents hold the same containers around them, with positions in `shown` counted from `offset`.
 */
export function differingTextBlocks(written: ProseNode, shown: ProseNode, offset = 0): DifferingBlock[] {
  const found: DifferingBlock[] = [];
  const visit = (w: ProseNode, s: ProseNode, start: number): void => {
    if (w === s || w.type !== s.type) return;
    if (s.isTextblock) {
      found.push({ written: w, shown: s, start });
      return;
    }
    if (w.childCount !== s.childCount) return;
    let at = start;
    s.forEach((child, _offset, index) => {
      if (!child.isLeaf) visit(w.child(index), child, at + 1);
      at += child.nodeSize;
    });
  };
  visit(written, shown, offset);
  return found;
}
