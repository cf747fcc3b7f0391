import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { closesUndoGroup } from '../core/undo-grouping';

// Changes too long for one task of the page (loading a long text, pasting a long table) are built
// over several tasks, so that the window repaints and answers between them. Meanwhile the view
// takes no other edit (editGuard), and whatever reads the document to write it or show it elsewhere
// first finishes a staged change at once (finishStagedEdit): nothing ever sees a part of one.

const guardKey = new PluginKey('md-edit-guard');

const busyOf = new WeakMap<Plugin, () => boolean>();

/** Above zero while a staged change dispatches a step of its own. */
let stepping = 0;

/**
 * Dispatches a step of the staged change under way: the guard lets it through, and whatever the
 * editor's plugins append to it (they ask the guard before their transaction is known as appended).
 */
export function dispatchStagedStep(view: EditorView, tr: Transaction): void {
  stepping++;
  try {
    view.dispatch(tr);
  } finally {
    stepping--;
  }
}

/**
 * Refuses every change of the document while `busy` holds, except the staged change's own steps
 * and what plugins append to them: typing, pasting, dropping, cutting, undoing. A key that would
 * close the undo group is kept from closing it, so that a staged change stays one undo step. The
 * editable element stays editable, since switching that off and on restyles the whole document;
 * moving the caret and scrolling go on as usual.
 */
export function editGuard(busy: () => boolean): Plugin {
  const plugin = new Plugin({
    key: guardKey,
    filterTransaction: (tr) => stepping > 0 || !(tr.docChanged || closesUndoGroup(tr)) || !busy(),
    props: {
      handleDOMEvents: {
        beforeinput: (_view, event) => {
          if (!busy()) return false;
          event.preventDefault();
          return true;
        },
      },
      handleTextInput: () => busy(),
      handlePaste: () => busy(),
      handleDrop: () => busy(),
    },
  });
  busyOf.set(plugin, busy);
  return plugin;
}

/** Whether the state's guard refuses edits now (false for a state without one). */
export function editsRefused(state: EditorState): boolean {
  const plugin = guardKey.get(state);
  return plugin ? (busyOf.get(plugin)?.() ?? false) : false;
}

/** A change being built over several tasks of the page. */
export interface StagedEdit {
  /** Builds the rest of the change at once. */
  finish(): void;
}

const staged = new WeakMap<EditorView, StagedEdit>();

/** Notes the view's staged change; the answer ends the note once the change is complete. */
export function beginStagedEdit(view: EditorView, edit: StagedEdit): () => void {
  staged.set(view, edit);
  return () => {
    if (staged.get(view) === edit) staged.delete(view);
  };
}

export function stagedEditRunning(view: EditorView): boolean {
  return staged.has(view);
}

/** Completes the view's staged change at once, if one runs. */
export function finishStagedEdit(view: EditorView): void {
  staged.get(view)?.finish();
}
