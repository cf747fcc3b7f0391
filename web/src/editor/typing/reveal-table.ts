// A table operation that adds to a table shows what it added: the caret alone in view would leave
// the rest of a new row, or of a new table below it, under the status bar.

import type { EditorView } from '@milkdown/kit/prose/view';
import { tableContext } from '../core/table-model';
import { revealBox } from './reveal-selection';

/** Scrolls the row that holds the selection head, or the whole table around it, into view. */
export function revealTableAtHead(view: EditorView, whole = false): void {
  const context = tableContext(view.state);
  if (!context) return;
  let target: Node | null;
  if (whole) {
    target = view.nodeDOM(context.tablePos);
  } else {
    const { node } = view.domAtPos(view.state.selection.head);
    target = (node instanceof Element ? node : node.parentElement)?.closest('tr') ?? null;
  }
  if (target instanceof Element) revealBox(view, target.getBoundingClientRect());
}
