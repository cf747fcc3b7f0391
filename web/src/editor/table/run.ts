// Runs a table operation in the editor the way every command runs: on the state with the open
// inline source regions closed, dispatched as one undo step of its own that scrolls into view.

import { editorViewCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { $ctx } from '@milkdown/kit/utils';
import { StepMap } from '@milkdown/kit/prose/transform';
import type { Command, Transaction } from '@milkdown/kit/prose/state';
import { formatCommandListenerCtx } from '../assembly';
import { collapseAllRegions, markEditStep } from '../clipboard/regions';
import { captureCommand } from './model';
import { tableCommand } from './commands';

/** Opens the size popover for "insert" or "resize"; null while no toolbar exists. */
export type TablePopoverOpener = (kind: 'insert' | 'resize') => boolean;
export const tablePopoverCtx = $ctx<TablePopoverOpener | null, 'tablePopover'>(null, 'tablePopover');

/** Appends a change computed on the closed state to the closing transaction. */
function appendChange(closing: Transaction, change: Transaction): Transaction {
  for (const step of change.steps) closing.step(step);
  if (change.selectionSet) closing.setSelection(change.selection.map(closing.doc, StepMap.empty));
  if (change.storedMarksSet) closing.setStoredMarks(change.storedMarks);
  return closing;
}

/** Applies one table operation; false (nothing dispatched) when it does not apply. */
export function runTableOperation(ctx: Ctx, operation: Command): boolean {
  const view = ctx.get(editorViewCtx);
  const { tr, state: closed } = collapseAllRegions(ctx, view.state);
  const change = captureCommand(operation, closed);
  if (!change) return false;
  view.dispatch(markEditStep(appendChange(tr, change)).scrollIntoView());
  return true;
}

/** Runs a "table." command id: the popover for insert and resize, the operation for the rest. */
export function runTableCommand(ctx: Ctx, id: string): boolean {
  ctx.get(formatCommandListenerCtx.key)(id);
  if (id === 'table.insert' || id === 'table.resize') {
    const open = ctx.get(tablePopoverCtx.key);
    return open ? open(id === 'table.insert' ? 'insert' : 'resize') : false;
  }
  const command = tableCommand(id);
  return command ? runTableOperation(ctx, command) : false;
}
