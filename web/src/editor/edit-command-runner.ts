import { editorViewCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { redo, undo } from '@milkdown/kit/prose/history';
import { selectAll } from './undo-grouping';

// The edit commands the editor runs before the clipboard service is part of it: undo, redo and
// select all. Cut, copy and paste are left to the page's own clipboard events.

export function runEditCommand(ctx: Ctx, id: string): boolean {
  const view = ctx.get(editorViewCtx);
  switch (id) {
    case 'edit.undo':
      return undo(view.state, view.dispatch);
    case 'edit.redo':
      return redo(view.state, view.dispatch);
    case 'edit.selectAll':
      return selectAll(view.state, view.dispatch);
    default:
      return false;
  }
}
