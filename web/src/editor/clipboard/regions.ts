// The inline source regions as the clipboard and the table operations see them. Until the region
// plugin is part of the editor no region is ever open: there is nothing to find, nothing to close,
// and every text is formatted text. The functions answer exactly that.

import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { closeHistory } from '@milkdown/kit/prose/history';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import { Mapping } from '@milkdown/kit/prose/transform';

export interface SourceRegion {
  id: number;
  from: number;
  to: number;
}

/** The open region at a position, or null. */
export function regionAt(state: EditorState, pos: number): SourceRegion | null {
  void state;
  void pos;
  return null;
}

/** Every open region of a document. */
export function findRegions(doc: ProseNode): SourceRegion[] {
  void doc;
  return [];
}

/** A copy of the document with the given regions closed into formatted text, and the mapping. */
export function collapsedCopy(doc: ProseNode, regions: SourceRegion[]): { doc: ProseNode; mapping: Mapping } {
  void regions;
  return { doc, mapping: new Mapping() };
}

/** Closes every open region: the closing transaction and the closed state commands are computed on. */
export function collapseAllRegions(state: EditorState): { tr: Transaction; closed: EditorState; changed: boolean } {
  return { tr: state.tr, closed: state, changed: false };
}

/** Closes the open regions that were not edited, in a transaction outside the history; null when none. */
export function collapseUnchangedRegions(state: EditorState): Transaction | null {
  void state;
  return null;
}

/** The marks text typed at the position takes inside a region, or null. */
export function typingMarks(state: EditorState, pos: number): readonly Mark[] | null {
  void state;
  void pos;
  return null;
}

/** Closes the undo group before the transaction and marks it as an edit step of its own. */
export function markEditStep(tr: Transaction): Transaction {
  return closeHistory(tr).setMeta('editStep', true);
}

/** Selects the text of the code block holding the selection, or else the whole document. */
export { selectAllCommand } from './select-all';
