import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState } from '@milkdown/kit/prose/state';

// The steps that turn the live document into the document that saving and exporting see. Each
// hands its input on unchanged when it has nothing to do.

/** The document with its open inline source regions closed. No regions are opened yet. */
export function collapsedTrackedDocument(state: EditorState): ProseNode {
  return state.doc;
}

/** Footnote reference text settled as after an edit. Nothing to settle while footnote text is not tracked. */
export function settleFootnoteReferences(doc: ProseNode, before: ProseNode, state: EditorState): ProseNode {
  void before;
  void state;
  return doc;
}

/** HTML re-reads still pending, applied. None are held yet. */
export function rereadPendingHtml(doc: ProseNode, state: EditorState): ProseNode {
  void state;
  return doc;
}

/** Removes soft line breaks at the end of every text block. */
export function dropTrailingSoftBreaks(doc: ProseNode): ProseNode {
  const ranges: Array<{ from: number; to: number }> = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    let end = node.childCount;
    while (end > 0) {
      const child = node.child(end - 1);
      if (child.type.name === 'hardbreak' && child.attrs['isInline'] === true) end--;
      else break;
    }
    if (end < node.childCount) {
      let offset = 0;
      for (let i = 0; i < end; i++) offset += node.child(i).nodeSize;
      ranges.push({ from: pos + 1 + offset, to: pos + 1 + node.content.size });
    }
    return false;
  });
  if (ranges.length === 0) return doc;
  let result = doc;
  for (let i = ranges.length - 1; i >= 0; i--) {
    const { from, to } = ranges[i]!;
    result = result.replace(from, to, result.slice(from, from));
  }
  void Fragment;
  return result;
}

/** The shown document of a state. */
export function shownDocumentOf(state: EditorState): ProseNode {
  const collapsed = collapsedTrackedDocument(state);
  const settled = settleFootnoteReferences(collapsed, state.doc, state);
  const reread = rereadPendingHtml(settled, state);
  return dropTrailingSoftBreaks(reread);
}
