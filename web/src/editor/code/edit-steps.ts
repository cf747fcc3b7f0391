// Undo steps as the code blocks use them. Until the editor has its undo-grouping plugin, a step of
// its own is a closed history group with the "editStep" meta, and a key press seen inside a code
// block has no grouping to feed. Replace with a re-export once the grouping module exists.
import { closeHistory } from '@milkdown/kit/prose/history';
import type { Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

/** Closes the current undo group and marks the transaction as an edit step of its own. */
export function markEditStep(tr: Transaction): Transaction {
  return closeHistory(tr).setMeta('editStep', true);
}

/** Hands a key press seen in a nested editor to the view's undo grouping; none is installed yet. */
export function feedUndoGrouping(view: EditorView, event: KeyboardEvent): void {
  void view;
  void event;
}
