import { serializerCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { collapseDocument, collapseRegions, inlineParser } from './region-edit';
import { hasMarker, regionMarkOf } from './region-marks';
import { findRegions, isRegionUnchanged } from './region-source';

// Closing every open region at once, for code that changes formatting or reads the document as
// Markdown: commands, copy and paste, find and replace, image insertion and auto-pairing; and those
// that hold no edit, for undo and redo and the forms a save wrote.

/** The key of the region plugin; region transactions carry their meta under it. */
export const sourceRegionKey = new PluginKey('md-source');

/** The meta of a transaction that changes regions itself (it passes the region filter). */
export interface SourceRegionMeta {
  own?: boolean;
  /** No region opens in the pass this transaction starts. */
  suspend?: boolean;
  /** A caret at the end of a run that opens in this pass stands before its closing syntax, as a press there would put it. */
  inside?: boolean;
}

/**
 * A transaction on the state that closes every region of the document, and a plain state of its
 * result to work on; `changed` tells whether a region held an edit.
 */
export function collapseAllRegions(ctx: Ctx, state: EditorState): { tr: Transaction; state: EditorState; changed: boolean } {
  const tr = state.tr.setMeta(sourceRegionKey, { own: true } satisfies SourceRegionMeta);
  const regions = findRegions(state.doc);
  const changed = regions.some((region) => !isRegionUnchanged(state.doc, region));
  if (regions.length > 0) collapseRegions(tr, regions, inlineParser(ctx));
  const next = EditorState.create({ schema: state.schema, doc: tr.doc, selection: tr.selection, storedMarks: state.storedMarks });
  return { tr, state: next, changed };
}

/**
 * A transaction on the state that closes the open regions holding no edit, outside the history and
 * with no region opening in its pass: for steps made on the document as edited (undo and redo, the
 * forms a save wrote). A caret inside such a region keeps its place in the text. The regions of
 * `keep` stay open: steps made in their source are to be done there again.
 */
export function closeUnchangedRegions(ctx: Ctx, state: EditorState, keep: ReadonlySet<number> = new Set()): Transaction {
  const tr = state.tr.setMeta('addToHistory', false).setMeta(sourceRegionKey, { own: true, suspend: true } satisfies SourceRegionMeta);
  const unchanged = findRegions(state.doc).filter((region) => !keep.has(region.id) && isRegionUnchanged(state.doc, region));
  if (unchanged.length > 0) collapseRegions(tr, unchanged, inlineParser(ctx));
  return tr;
}

/**
 * A transaction that takes the marks of the given regions, which were not open, off their text,
 * outside the history, where none of their syntax stands in the document: text an undo or a redo
 * put back as it was typed in a region that has closed since is the span's own text again (a region
 * put back whole, syntax and all, stays). Null when there is none.
 */
export function releaseClosedRegionText(state: EditorState, ids: ReadonlySet<number>): Transaction | null {
  if (ids.size === 0) return null;
  const texts: Array<{ pos: number; node: ProseNode; id: number }> = [];
  const whole = new Set<number>();
  state.doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const id = Number(regionMarkOf(node.marks)?.attrs['id']);
    if (!ids.has(id)) return false;
    if (hasMarker(node.marks)) whole.add(id);
    else texts.push({ pos, node, id });
    return false;
  });
  const tr = state.tr.setMeta('addToHistory', false).setMeta(sourceRegionKey, { own: true } satisfies SourceRegionMeta);
  for (const { pos, node, id } of texts) if (!whole.has(id)) tr.removeMark(pos, pos + node.nodeSize, regionMarkOf(node.marks)!);
  return tr.docChanged ? tr : null;
}

/** The editor's Markdown of a document with every region closed. */
export function serializeCollapsed(ctx: Ctx, doc: ProseNode): string {
  return ctx.get(serializerCtx)(collapseDocument(doc, inlineParser(ctx)));
}
