// The two editing steps that find and replace shares with every command: closing the open inline
// source regions first, and making the change an undo step of its own. The source regions are not
// in the editor yet, so no region is ever open and closing them changes nothing.

import { closeHistory } from '@milkdown/kit/prose/history';
import { EditorState, type Transaction } from '@milkdown/kit/prose/state';

/** Closes the current undo group and marks the transaction as an edit step of its own. */
export function markEditStep(tr: Transaction): Transaction {
  return closeHistory(tr).setMeta('editStep', true);
}

/**
 * A transaction on `state` that closes every open inline source region, the state it leads to
 * (without plugins), and whether a closed region had been changed.
 */
export function collapseAllRegions(_ctx: unknown, state: EditorState): { tr: Transaction; state: EditorState; changed: boolean } {
  const tr = state.tr.setMeta('md-source', { own: true });
  const closed = EditorState.create({ schema: state.schema, doc: tr.doc, selection: tr.selection, storedMarks: state.storedMarks });
  return { tr, state: closed, changed: false };
}
