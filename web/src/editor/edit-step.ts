// A transaction that is an undo step of its own. The undo grouping module owns this rule; until it
// is in place, commands of the rich blocks mark their steps through here.
import { closeHistory } from '@milkdown/kit/prose/history';
import type { Transaction } from '@milkdown/kit/prose/state';

/** Closes the current undo group and marks the transaction as an edit step. */
export function markEditStep(tr: Transaction): Transaction {
  return closeHistory(tr).setMeta('editStep', true);
}
