// The edit commands of the editor: undo, redo, select all, and cut, copy and paste through the
// window's clipboard service.

import type { Ctx } from '@milkdown/kit/ctx';
import { editorViewCtx } from '@milkdown/kit/core';
import type { EditorView } from '@milkdown/kit/prose/view';
import { editClipboardCtx } from '../core/context';
import { copyContent, deleteCopiedSelection } from './copy';
import { pasteContent } from './paste';
import { offerPastedImages } from '../blocks/image/insert';
import { historyStep } from './history';
import { markEditStep, selectAll } from './regions';
import type { ClipboardService } from './service';

function serviceOf(ctx: Ctx): ClipboardService | null {
  return (ctx.get(editClipboardCtx.key) as ClipboardService | null) ?? null;
}

/** Deletes what a cut copied, as one undo step of its own. */
export function deleteCut(view: EditorView): void {
  const tr = deleteCopiedSelection(view.state);
  if (tr) view.dispatch(markEditStep(tr.setMeta('uiEvent', 'cut')).scrollIntoView());
}

function writeClipboard(ctx: Ctx, service: ClipboardService, view: EditorView, cut: boolean): boolean {
  const state = view.state;
  const content = copyContent(ctx, state);
  if (!content) return false;
  service
    .write(content)
    .then(() => {
      if (!cut || view.isDestroyed) return;
      if (view.state.doc !== state.doc || !view.state.selection.eq(state.selection)) return;
      deleteCut(view);
    })
    .catch((error: unknown) => console.error('Writing the clipboard failed', error));
  return true;
}

/** Runs an "edit." command id; undefined for an id it does not know. */
export function runEditCommand(ctx: Ctx, id: string): boolean | undefined {
  const view = ctx.get(editorViewCtx);
  switch (id) {
    case 'edit.undo':
      return historyStep(ctx, view, 'undo');
    case 'edit.redo':
      return historyStep(ctx, view, 'redo');
    case 'edit.selectAll':
      return selectAll(view.state, view.dispatch);
    case 'edit.copy':
    case 'edit.cut': {
      const service = serviceOf(ctx);
      if (!service || view.state.selection.empty) return false;
      return writeClipboard(ctx, service, view, id === 'edit.cut');
    }
    case 'edit.paste':
    case 'edit.pastePlain': {
      const service = serviceOf(ctx);
      if (!service) return false;
      service
        .read()
        .then((content) => {
          if (view.isDestroyed) return;
          const plain = id === 'edit.pastePlain';
          if (pasteContent(ctx, view, content, { plain, vscode: false })) return;
          // Nothing came of the text and HTML: an image on the clipboard goes to the image insertion.
          if (plain || !offerPastedImages(view, null)) console.warn('Nothing was pasted');
        })
        .catch((error: unknown) => console.error('Reading the clipboard failed', error));
      return true;
    }
    default:
      return undefined;
  }
}
