import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState } from '@milkdown/kit/prose/state';
import { settleFootnoteReferences } from '../core/footnote-references';
import { rereadPendingHtml } from '../core/html-reread';
import { collapsedTrackedDocument } from './region-plugin';

// The steps that turn the live document into the document that saving and exporting see. Each
// hands its input on unchanged when it has nothing to do.

export { collapsedTrackedDocument };

const withoutTrailingSoftBreaks = new WeakMap<ProseNode, ProseNode>();

function isSoftBreak(node: ProseNode): boolean {
  return node.type.name === 'hardbreak' && node.attrs['isInline'] === true;
}

/**
 * Removes soft line breaks at the end of every text block. Results are remembered by node, so a
 * document that shares most of its nodes with one seen before is looked at only where it differs.
 */
export function dropTrailingSoftBreaks(doc: ProseNode): ProseNode {
  if (doc.isLeaf) return doc;
  const known = withoutTrailingSoftBreaks.get(doc);
  if (known) return known;
  let result = doc;
  if (doc.isTextblock) {
    let end = doc.childCount;
    while (end > 0 && isSoftBreak(doc.child(end - 1))) end--;
    if (end < doc.childCount) {
      const kids: ProseNode[] = [];
      for (let i = 0; i < end; i++) kids.push(doc.child(i));
      result = doc.copy(Fragment.from(kids));
    }
  } else {
    let changed = false;
    const kids: ProseNode[] = [];
    doc.forEach((child) => {
      const next = dropTrailingSoftBreaks(child);
      if (next !== child) changed = true;
      kids.push(next);
    });
    if (changed) result = doc.copy(Fragment.from(kids));
  }
  withoutTrailingSoftBreaks.set(doc, result);
  return result;
}

/** The shown document of a state. */
export function shownDocumentOf(state: EditorState): ProseNode {
  const collapsed = collapsedTrackedDocument(state);
  const settled = settleFootnoteReferences(state, collapsed);
  const reread = rereadPendingHtml(state, settled);
  return dropTrailingSoftBreaks(reread);
}
