// Jumps between references and definitions: Ctrl or Cmd and a click on a reference goes to its
// definition; the definition's arrow goes back to the first reference.
import { Plugin, PluginKey, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { definitionPosition, labelOf } from '../../core/footnote-labels';
import { normaliseFootnoteLabel } from '../../syntax/footnote-label';

export const footnoteJumpKey = new PluginKey('footnote-jump');

export const REFERENCE_SELECTOR = 'sup[data-type="footnote_reference"]';

/** Puts the caret at a position, scrolled into view, and focuses the editor. */
export function caretTo(view: EditorView, pos: number): void {
  const { state } = view;
  view.dispatch(state.tr.setSelection(TextSelection.near(state.doc.resolve(pos), 1)).scrollIntoView());
  view.focus();
}

export function footnoteJumpPlugin(): Plugin {
  return new Plugin({
    key: footnoteJumpKey,
    props: {
      handleDOMEvents: {
        mousedown(view, event) {
          const target = event.target instanceof Element ? event.target.closest(REFERENCE_SELECTOR) : null;
          if (!target || !view.dom.contains(target) || event.button !== 0 || !(event.ctrlKey || event.metaKey)) return false;
          event.preventDefault();
          const node = view.state.doc.nodeAt(view.posAtDOM(target, 0));
          if (node?.type.name !== 'footnote_reference') return true;
          const definition = definitionPosition(view.state.doc, normaliseFootnoteLabel(labelOf(node)));
          if (definition !== null) caretTo(view, definition + 1);
          return true;
        },
      },
    },
  });
}
