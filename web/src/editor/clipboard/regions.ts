// The inline source regions as the clipboard and the table operations see them, in the shapes of
// the region modules. Until the region plugin is part of the editor no region is ever open: there
// is nothing to find and nothing to close, and every text is formatted text.

import type { Ctx } from '@milkdown/kit/ctx';
import { closeHistory } from '@milkdown/kit/prose/history';
import type { Fragment, Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import type { Transform } from '@milkdown/kit/prose/transform';

export { selectAllCommand as selectAll } from './select-all';

export interface SourceRegion {
  id: number;
  from: number;
  to: number;
}

export type ParseFunction = (text: string) => Fragment | null;

/** The open region at a position, or null. */
export function regionAt(doc: ProseNode, pos: number): SourceRegion | null {
  void doc;
  void pos;
  return null;
}

/** Every open region of a document. */
export function findRegions(doc: ProseNode): SourceRegion[] {
  void doc;
  return [];
}

/** Whether the region still shows the source it opened with. */
export function isRegionUnchanged(doc: ProseNode, region: SourceRegion): boolean {
  void doc;
  void region;
  return true;
}

/** Closes the regions into formatted content, reading edited ones with the parser. */
export function collapseRegions(tr: Transform, regions: readonly SourceRegion[], parse: ParseFunction): void {
  if (regions.length > 0) throw new Error('No region can be open without the region plugin.');
  void tr;
  void parse;
}

/** The reader of region texts. */
export function inlineParser(ctx: Ctx): ParseFunction {
  void ctx;
  return () => null;
}

/** Closes every open region: the closing transaction and the closed state commands are computed on. */
export function collapseAllRegions(ctx: Ctx, state: EditorState): { tr: Transaction; state: EditorState; changed: boolean } {
  void ctx;
  return { tr: state.tr, state, changed: false };
}

/** The marks text typed at the position takes in and beside open regions, or null. */
export function typingMarks(doc: ProseNode, pos: number): readonly Mark[] | null {
  void doc;
  void pos;
  return null;
}

/** Closes the undo group before the transaction and marks it as an edit step of its own. */
export function markEditStep(tr: Transaction): Transaction {
  return closeHistory(tr).setMeta('editStep', true);
}

/** The meta key of the region plugin's own transactions. */
export const sourceRegionKey = 'md-source';
