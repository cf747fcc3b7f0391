import { isHistoryTransaction } from '@milkdown/kit/prose/history';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import {
  Plugin,
  PluginKey,
  Selection,
  type Command,
  type EditorState,
  type Transaction,
} from '@milkdown/kit/prose/state';
import { canJoin, Mapping } from '@milkdown/kit/prose/transform';
import { touchedPositions } from '../core/changed-range';
import { defaultListMarker } from '../save/source-index';

// In Markdown two lists that touch and share a marker read as one list. The editor keeps that rule
// while the user edits: when an edit brings two such lists together they are joined. It also
// remembers the marker each list was written with as edits replace the list nodes, so that a save
// can write the lists back with the markers the file used, and apart from those the bullet of each
// list the user typed, which the writer writes.

/** The remembered markers: list node to its bullet or delimiter character. */
export type ListMarkerMemory = WeakMap<ProseNode, string>;

/** The marker a list was read with, as the save base knows it; null when it does not. */
export type ListMarkerLookup = (list: ProseNode) => string | null;

export const mergeListsKey = new PluginKey<ListMarkerMemory>('md-merge-lists');

/**
 * Transaction meta under `mergeListsKey`: `false` keeps a document change from joining lists
 * (a text taken in as a whole already reads as the lists it holds).
 */
export const MERGE_LISTS_OFF = false;

/** Transaction meta: the list that starts at `pos` was just made from the marker the user typed. */
const typedMarkerKey = new PluginKey<{ pos: number; marker: string }>('md-typed-list-marker');

/** Notes in `tr` that the list starting at `pos` of its document was typed with `marker`. */
export function noteTypedMarker(tr: Transaction, pos: number, marker: string): Transaction {
  return tr.setMeta(typedMarkerKey, { pos, marker });
}

export function isList(node: ProseNode | null | undefined): node is ProseNode {
  return !!node && (node.type.name === 'bullet_list' || node.type.name === 'ordered_list');
}

/** The marker the plugin remembers for a list in this state, or null. */
export function rememberedListMarker(state: EditorState, list: ProseNode): string | null {
  return mergeListsKey.getState(state)?.get(list) ?? null;
}

/** The bullet the user typed to make the list (kept through edits of it), or null. */
export function typedListMarker(state: EditorState, list: ProseNode): string | null {
  const spec = mergeListsKey.get(state)?.spec as { typedMarkers?: ListMarkerMemory } | undefined;
  return spec?.typedMarkers?.get(list) ?? null;
}

/** The marker a list is taken to have when deciding whether it joins its neighbour. */
function markerOf(lookup: ListMarkerLookup, memory: ListMarkerMemory, list: ProseNode): string {
  return lookup(list) ?? memory.get(list) ?? defaultListMarker(list);
}

function isUndoOrRedo(tr: Transaction): boolean {
  const root = (tr.getMeta('appendedTransaction') as Transaction | undefined) ?? tr;
  return isHistoryTransaction(root);
}

/** A batch joins lists only when it holds an edit of the user's own that is not an undo or redo. */
function batchMayJoin(transactions: readonly Transaction[]): boolean {
  return transactions.some(
    (tr) =>
      tr.docChanged &&
      tr.getMeta('addToHistory') !== false &&
      tr.getMeta(mergeListsKey) !== MERGE_LISTS_OFF &&
      !isUndoOrRedo(tr),
  );
}

/**
 * Notes, for the lists a transaction replaced, the marker of the list each new node stands for,
 * so that the marker outlives the node objects the source index knows.
 */
function rememberMarkers(tr: Transaction, before: ProseNode, lookup: ListMarkerLookup, memory: ListMarkerMemory): void {
  const doc = tr.doc;
  const back = tr.mapping.invert();
  const seen = new Set<ProseNode>();
  const note = (list: ProseNode, pos: number): void => {
    if (seen.has(list) || memory.has(list)) return;
    seen.add(list);
    const oldPos = back.map(pos, 1);
    if (oldPos < 0 || oldPos > before.content.size) return;
    const old = before.nodeAt(oldPos);
    // The old list must be the one that now starts here, not one the edit pushed along.
    if (!old || old.type !== list.type || tr.mapping.map(oldPos, 1) !== pos) return;
    const marker = lookup(old) ?? memory.get(old) ?? null;
    if (marker !== null) memory.set(list, marker);
  };
  const size = doc.content.size;
  for (const at of touchedPositions([tr])) {
    const pos = Math.min(Math.max(at, 0), size);
    const $pos = doc.resolve(pos);
    for (let depth = $pos.depth; depth > 0; depth--) {
      const node = $pos.node(depth);
      if (isList(node)) note(node, $pos.before(depth));
    }
    for (const side of [$pos.nodeBefore, $pos.nodeAfter]) {
      if (!isList(side)) continue;
      note(side, side === $pos.nodeBefore ? pos - side.nodeSize : pos);
    }
  }
  // Lists inside the changed ranges: those inserted or rebuilt whole.
  tr.mapping.maps.forEach((map, s) => {
    const rest = tr.mapping.slice(s + 1);
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      const from = Math.min(Math.max(rest.map(newStart, -1), 0), size);
      const to = Math.min(Math.max(rest.map(newEnd, 1), from), size);
      if (from < to) {
        doc.nodesBetween(from, to, (node, pos) => {
          if (isList(node)) note(node, pos);
          return !node.isTextblock;
        });
      }
    });
  });
}

/** Joins the lists an edit brought together; null when there is nothing to join. */
function joinTouchingLists(
  transactions: readonly Transaction[],
  oldState: EditorState,
  state: EditorState,
  lookup: ListMarkerLookup,
  memory: ListMarkerMemory,
): Transaction | null {
  const positions = touchedPositions(transactions);
  if (positions.length === 0) return null;
  const batch = new Mapping();
  for (const tr of transactions) batch.appendMapping(tr.mapping);
  const back = batch.invert();
  const before = oldState.doc;
  const tr = state.tr;
  for (const at of positions) {
    if (at < 0 || at > state.doc.content.size) continue;
    const pos = tr.mapping.map(at);
    const $pos = tr.doc.resolve(pos);
    const left = $pos.nodeBefore;
    const right = $pos.nodeAfter;
    if (!isList(left) || !isList(right) || left.type !== right.type) continue;
    if (markerOf(lookup, memory, left) !== markerOf(lookup, memory, right)) continue;
    if (stoodSideBySide(before, back, at, left, right) || !canJoin(tr.doc, pos)) continue;
    tr.join(pos);
  }
  return tr.docChanged ? tr : null;
}

/** Whether the document before the batch already had these two lists next to each other there. */
function stoodSideBySide(before: ProseNode, back: Mapping, at: number, left: ProseNode, right: ProseNode): boolean {
  for (const bias of [-1, 1]) {
    const old = back.map(at, bias);
    if (old < 0 || old > before.content.size) continue;
    const $old = before.resolve(old);
    if ($old.nodeBefore === left && $old.nodeAfter === right) return true;
  }
  return false;
}

/**
 * Deletes an empty paragraph that stands right before a list and puts the cursor into the list,
 * where a plain Delete would pull the list's first line up into the paragraph.
 */
export const deleteEmptyParagraphBeforeList: Command = (state, dispatch) => {
  const cursor = state.selection.empty ? state.selection.$from : null;
  if (!cursor || cursor.depth < 1) return false;
  const paragraph = cursor.parent;
  if (paragraph.type.name !== 'paragraph' || paragraph.content.size !== 0) return false;
  const depth = cursor.depth;
  const container = cursor.node(depth - 1);
  const index = cursor.index(depth - 1);
  if (!isList(container.maybeChild(index + 1))) return false;
  if (!container.canReplace(index, index + 1)) return false;
  if (dispatch) {
    const start = cursor.before(depth);
    const tr = state.tr.delete(start, cursor.after(depth));
    tr.setSelection(Selection.near(tr.doc.resolve(Math.min(start, tr.doc.content.size)), 1));
    dispatch(tr.scrollIntoView());
  }
  return true;
};

/**
 * The list-merging plugin. `lookup` answers the marker the save base read for a list; the plugin
 * falls back on the markers it remembered, then on the default marker of the list's kind.
 */
export function mergeListsPlugin(lookup: ListMarkerLookup): Plugin<ListMarkerMemory> {
  // One memory for every state of the editor: a new state keeps what earlier ones learnt. The
  // bullets typed are remembered apart as well, carried through edits the same way.
  const memory: ListMarkerMemory = new WeakMap();
  const typedMarkers: ListMarkerMemory = new WeakMap();
  let typedAny = false;
  return new Plugin<ListMarkerMemory>({
    key: mergeListsKey,
    typedMarkers,
    state: {
      init: () => memory,
      apply: (tr, value, oldState) => {
        const typed = tr.getMeta(typedMarkerKey) as { pos: number; marker: string } | undefined;
        const list = typed ? tr.doc.nodeAt(typed.pos) : null;
        if (typed && isList(list)) {
          value.set(list, typed.marker);
          typedMarkers.set(list, typed.marker);
          typedAny = true;
        }
        if (tr.docChanged && typedAny) rememberMarkers(tr, oldState.doc, () => null, typedMarkers);
        if (tr.docChanged) rememberMarkers(tr, oldState.doc, lookup, value);
        return value;
      },
    },
    appendTransaction: (transactions, oldState, state) => {
      if (!batchMayJoin(transactions)) return null;
      return joinTouchingLists(transactions, oldState, state, lookup, memory);
    },
    props: {
      handleKeyDown: (view, event) => {
        if (event.key !== 'Delete' || view.composing || event.keyCode === 229 || event.metaKey || event.altKey) return false;
        return deleteEmptyParagraphBeforeList(view.state, view.dispatch);
      },
    },
  });
}
