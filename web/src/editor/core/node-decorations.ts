// Sets of node decorations that give nodes a class, kept across edits. Creating a decoration set
// walks every top-level block of the document; mapping one through an edit touches only what the
// edit changed. A plugin whose decorated nodes stay the same across an edit maps its set.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { Mapping } from '@milkdown/kit/prose/transform';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';

export interface NodeClass {
  /** The position before the node. */
  pos: number;
  className: string;
}

function holdsExactly(set: DecorationSet, doc: ProseNode, wanted: readonly NodeClass[]): boolean {
  const found = set.find();
  if (found.length !== wanted.length) return false;
  return wanted.every(({ pos, className }) => {
    const node = doc.nodeAt(pos);
    return node !== null && found.some((deco) => deco.from === pos && deco.to === pos + node.nodeSize && deco.spec['className'] === className);
  });
}

/**
 * The set giving each wanted node its class: the previous set mapped through the edit when it
 * already gives exactly these, a new one otherwise.
 */
export function nodeClassSet(doc: ProseNode, wanted: readonly NodeClass[], previous?: { set: DecorationSet; mapping: Mapping }): DecorationSet {
  if (wanted.length === 0) return DecorationSet.empty;
  if (previous) {
    const mapped = previous.set.map(previous.mapping, doc);
    if (holdsExactly(mapped, doc, wanted)) return mapped;
  }
  const decorations = wanted.flatMap(({ pos, className }) => {
    const node = doc.nodeAt(pos);
    return node ? [Decoration.node(pos, pos + node.nodeSize, { class: className }, { className })] : [];
  });
  return DecorationSet.create(doc, decorations);
}
