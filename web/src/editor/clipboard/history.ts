// Undo and redo as the editor runs them: the open source regions that hold no edit are closed
// first, outside the history, so that the history's steps map over the document as edited.

import type { Ctx } from '@milkdown/kit/ctx';
import { redo, redoDepth, undo, undoDepth } from '@milkdown/kit/prose/history';
import type { EditorView } from '@milkdown/kit/prose/view';
import { closeUnchangedRegions } from './regions';

const commands = { undo: [undoDepth, undo], redo: [redoDepth, redo] } as const;

/** Undoes or redoes the last step; false when there is none. */
export function historyStep(ctx: Ctx, view: EditorView, which: keyof typeof commands): boolean {
  const [depth, command] = commands[which];
  if (depth(view.state) === 0) return false;
  const closed = closeUnchangedRegions(ctx, view.state);
  if (closed.docChanged) view.dispatch(closed);
  return command(view.state, view.dispatch);
}
