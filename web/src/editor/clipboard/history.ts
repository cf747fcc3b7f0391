// Undo and redo as the editor runs them: the open source regions that hold no edit are closed
// first, outside the history, so that the history's steps map over the document as edited; a
// region that the step puts text back into stays open, as the step was made in its source, and
// text put back from a region that has closed since loses that region's marks.

import type { Ctx } from '@milkdown/kit/ctx';
import { redo, redoDepth, undo, undoDepth } from '@milkdown/kit/prose/history';
import type { Command, EditorState } from '@milkdown/kit/prose/state';
import { ReplaceStep } from '@milkdown/kit/prose/transform';
import type { EditorView } from '@milkdown/kit/prose/view';
import { closeUnchangedRegions, findRegions, regionMarkOf, releaseClosedRegionText } from './regions';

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
  const written = regionsWritten(view.state, command);
  const open = new Set(findRegions(view.state.doc).map((region) => region.id));
  const closed = closeUnchangedRegions(ctx, view.state, written);
  if (closed.docChanged) view.dispatch(closed);
  if (!command(view.state, view.dispatch)) return false;
  // Text the step puts back as typed in a region that has closed since is that span's text.
  const released = releaseClosedRegionText(view.state, new Set([...written].filter((id) => !open.has(id))));
  if (released) view.dispatch(released);
  return true;
}
