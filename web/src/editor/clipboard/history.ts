// Undo and redo as the editor runs them: the open source regions that hold no edit are closed
// first, outside the history, so that the history's steps map over the document as edited; a
// region that the step puts text back into stays open, as the step was made in its source.

import type { Ctx } from '@milkdown/kit/ctx';
import { redo, redoDepth, undo, undoDepth } from '@milkdown/kit/prose/history';
import type { Command, EditorState } from '@milkdown/kit/prose/state';
import { ReplaceStep } from '@milkdown/kit/prose/transform';
import type { EditorView } from '@milkdown/kit/prose/view';
import { closeUnchangedRegions, regionMarkOf } from './regions';

const commands = { undo: [undoDepth, undo], redo: [redoDepth, redo] } as const;

/**
 * The open regions whose source the step puts text back into: the step was made in that source, and
 * is done there again rather than after the region closed.
 */
function regionsWritten(state: EditorState, command: Command): Set<number> {
  const ids = new Set<number>();
  command(state, (tr) => {
    for (const step of tr.steps) {
      if (!(step instanceof ReplaceStep)) continue;
      step.slice.content.descendants((node) => {
        const mark = regionMarkOf(node.marks);
        if (mark) ids.add(Number(mark.attrs['id']));
      });
    }
  });
  return ids;
}

/** Undoes or redoes the last step; false when there is none. */
export function historyStep(ctx: Ctx, view: EditorView, which: keyof typeof commands): boolean {
  const [depth, command] = commands[which];
  if (depth(view.state) === 0) return false;
  const closed = closeUnchangedRegions(ctx, view.state, regionsWritten(view.state, command));
  if (closed.docChanged) view.dispatch(closed);
  return command(view.state, view.dispatch);
}
