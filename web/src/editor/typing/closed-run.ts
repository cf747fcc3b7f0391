// A command run the way the editor's commands run: open source regions are closed first, the
// command's change is computed on the closed state, and closing and change go out together as one
// undo step.
import { editorViewCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { Selection, type Command, type Transaction } from '@milkdown/kit/prose/state';
import { captureCommand } from '../core/table-model';
import { markEditStep } from '../core/undo-grouping';
import { collapseAllRegions } from '../regions/region-collapse';

/** Appends a change computed on the closed state to the closing transaction. */
export function appendChange(closing: Transaction, change: Transaction): void {
  for (const step of change.steps) closing.step(step);
  if (change.selectionSet) closing.setSelection(Selection.fromJSON(closing.doc, change.selection.toJSON()));
  if (change.storedMarksSet) closing.setStoredMarks(change.storedMarks);
}

/** Applies one table operation the way a command runs; false (nothing dispatched) when it does not apply. */
export function runTableOperation(ctx: Ctx, operation: Command): boolean {
  const view = ctx.get(editorViewCtx);
  const closing = collapseAllRegions(ctx, view.state);
  const change = captureCommand(operation, closing.state);
  if (!change) return false;
  appendChange(closing.tr, change);
  view.dispatch(markEditStep(closing.tr).scrollIntoView());
  return true;
}
