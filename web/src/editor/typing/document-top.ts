// The top of the document as it opens. Scrolling up to a caret, the view leaves a few pixels above
// it, which puts the scroll container's top padding, and the top of the first block, out of sight:
// Ctrl+Home would show the document a padding's height higher than it opened. A caret that the
// first screen of the document holds is shown by scrolling to the very top instead. Ctrl+Home is
// the editor's own for that (the web view's would move the caret and scroll by itself, and not at
// all where the caret stands at the start already).

import { Selection, Plugin } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { scrollRootOfView } from '../core/scroll-root';
import { headRect } from './reveal-selection';

/** The room the view keeps below a caret it scrolls to (its default scroll margin). */
const MARGIN = 5;

/** Scrolls to the top when the view would scroll up to a caret the first screen holds; true when it did. */
export function showDocumentTop(view: EditorView): boolean {
  const root = scrollRootOfView(view);
  if (!root || root.scrollTop === 0) return false;
  const rect = headRect(view);
  if (!rect) return false;
  const top = root.getBoundingClientRect().top;
  // The view scrolls up only to a caret above the visible part.
  if (rect.top >= top) return false;
  if (rect.bottom - top + root.scrollTop > root.clientHeight - MARGIN) return false;
  root.scrollTop = 0;
  return true;
}

/** Ctrl+Home (Cmd+Home): the caret to the start of the document, shown from its top. */
function toDocumentStart(view: EditorView, event: KeyboardEvent): boolean {
  if (event.key !== 'Home' || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.isComposing) return false;
  const { state } = view;
  view.dispatch(state.tr.setSelection(Selection.atStart(state.doc)).scrollIntoView());
  return true;
}

export function documentTopPlugin(): Plugin {
  return new Plugin({ props: { handleScrollToSelection: showDocumentTop, handleKeyDown: toDocumentStart } });
}
