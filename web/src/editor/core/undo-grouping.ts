import { closeHistory, isHistoryTransaction } from '@milkdown/kit/prose/history';
import { AllSelection, Plugin, PluginKey, TextSelection, type Command, type Transaction } from '@milkdown/kit/prose/state';
import { keymap } from '@milkdown/kit/prose/keymap';
import type { EditorView } from '@milkdown/kit/prose/view';

// Undo steps end where a writer expects them: when typing turns into deleting or back, at every
// Enter, at the first letter of a new word, and after every command, paste, cut or drop. Within
// those bounds the history's own one-second grouping applies.

export type EditKind = { kind: 'insert'; text: string } | { kind: 'delete' } | { kind: 'enter' } | { kind: 'other' };

/** What a key press needs of its event. */
export interface KeyPress {
  key: string;
  keyCode?: number;
  isComposing?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

export const undoGroupingKey = new PluginKey('undo-grouping');

const EDIT_STEP = 'editStep';

/** Meta of the transaction a key press dispatches to close the undo group before its change. */
const KEY_CLOSE = 'undoGroupKeyClose';

/** Makes the transaction an undo step of its own: it closes the current group. */
export function markEditStep(tr: Transaction): Transaction {
  return closeHistory(tr).setMeta(EDIT_STEP, true);
}

/** Whether the transaction is a key press closing the undo group (it changes nothing else). */
export function closesUndoGroup(tr: Transaction): boolean {
  return tr.getMeta(KEY_CLOSE) === true;
}

/** The edit kind of a key press, or null for a key that edits nothing the grouping knows. */
export function classifyKey(event: KeyPress): EditKind | null {
  if (event.isComposing || event.keyCode === 229) return null;
  if (event.key === 'Backspace' || event.key === 'Delete') return { kind: 'delete' };
  if (event.key === 'Enter') return event.ctrlKey || event.metaKey ? null : { kind: 'enter' };
  if ([...event.key].length === 1) {
    const plain = !event.ctrlKey && !event.metaKey;
    const altGr = Boolean(event.ctrlKey && event.altKey && !event.metaKey);
    if (plain || altGr) return { kind: 'insert', text: event.key };
  }
  return null;
}

const isWhite = (text: string): boolean => /^\s+$/u.test(text);

/** Whether an undo group starts between the last edit and the next one. */
export function startsNewGroup(previous: EditKind | null, next: EditKind): boolean {
  if (!previous) return false;
  if (next.kind === 'enter' || next.kind === 'other' || previous.kind === 'enter' || previous.kind === 'other') return true;
  if (previous.kind !== next.kind) return true;
  if (previous.kind !== 'insert' || next.kind !== 'insert') return false;
  const last = [...previous.text].pop() ?? '';
  return isWhite(last) && !isWhite(next.text);
}

// Editors nested in a view (the code block editors) hand their key presses to its grouping.
const handlers = new WeakMap<EditorView, (event: KeyPress) => void>();

/** Runs the grouping of a view on a key press seen elsewhere; nothing when the view has none. */
export function feedUndoGrouping(view: EditorView, event: KeyPress): void {
  handlers.get(view)?.(event);
}

/** The kind of edit a batch of transactions leaves as the last one. */
function afterBatch(transactions: readonly Transaction[], last: EditKind | null): EditKind | null {
  for (const tr of transactions) {
    if (isHistoryTransaction(tr)) {
      last = null;
      continue;
    }
    if (!tr.docChanged) continue;
    const event = tr.getMeta('uiEvent') as unknown;
    if (tr.getMeta(EDIT_STEP) === true || event === 'paste' || event === 'cut' || event === 'drop') last = { kind: 'other' };
  }
  return last;
}

export function undoGroupingPlugin(): Plugin {
  // One plugin per editor, so the last edit lives here.
  let last: EditKind | null = null;
  const onKey = (view: EditorView, event: KeyPress): void => {
    const edit = classifyKey(event);
    if (!edit) return;
    // The group closes before the key's own change, so that the change opens the new one.
    if (startsNewGroup(last, edit)) view.dispatch(closeHistory(view.state.tr).setMeta(KEY_CLOSE, true));
    last = edit;
  };
  return new Plugin({
    key: undoGroupingKey,
    appendTransaction(transactions) {
      last = afterBatch(transactions, last);
      return null;
    },
    props: {
      // DOM key handlers run before every plugin's key handler, so a key that the enter rules, the
      // task keys or the table keys consume is still classified.
      handleDOMEvents: {
        keydown(view, event) {
          onKey(view, event);
          return false;
        },
      },
    },
    view(view) {
      handlers.set(view, (event) => onKey(view, event));
      return {
        destroy() {
          handlers.delete(view);
        },
      };
    },
  });
}

/**
 * Select all: inside a code, math, HTML or front matter block its whole text first, then the
 * whole document.
 */
export const selectAll: Command = (state, dispatch) => {
  const { $from, $to, from, to } = state.selection;
  const block = $from.parent;
  if (block.type.spec.code && $from.depth > 0 && $to.parent === block) {
    const start = $from.start();
    const end = $from.end();
    if (from !== start || to !== end) {
      dispatch?.(state.tr.setSelection(TextSelection.create(state.doc, start, end)));
      return true;
    }
  }
  dispatch?.(state.tr.setSelection(new AllSelection(state.doc)));
  return true;
};

/** CmdOrCtrl+A runs `selectAll` (the editor's format keys, where present, see the key first). */
export function selectAllKeys(): Plugin {
  return keymap({ 'Mod-a': selectAll });
}
