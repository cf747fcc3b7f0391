import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { collapseRegions, type ParseFunction } from './region-edit';
import { sourceRegionKey, type SourceRegionMeta } from './region-collapse';
import { hasMarker } from './region-marks';
import { isRegionUnchanged, regionAt, regionsInBlock, regionText, type SourceRegion } from './region-source';
import { nodeTypeOf } from '../core/schema-types';

// Keys that act on a block's text while a region of it shows source. Enter inside an open inline
// region splits the formatted text, not its source: the region closes first, the caret stands at the
// same place of the text the region shows, and the Enter that follows splits the block there, so both
// halves keep the formatting. Backspace or Delete at the start of a heading lowers its level, and its
// open prefix region shows the new level's source at once.

/** The characters of the region's shown text (its content without the syntax) before `pos`. */
function shownBefore(doc: ProseNode, region: SourceRegion, pos: number): number {
  let count = 0;
  const $from = doc.resolve(region.from);
  const start = $from.start();
  $from.parent.forEach((node, offset) => {
    const at = start + offset;
    const from = Math.max(at, region.from);
    const to = Math.min(at + node.nodeSize, region.to, pos);
    if (to <= from || (node.isText && hasMarker(node.marks))) return;
    count += to - from;
  });
  return count;
}

/** The position in [from, to) after `count` characters of its content; `to` when it holds fewer. */
function positionAfter(doc: ProseNode, from: number, to: number, count: number): number {
  let left = count;
  let found = to;
  doc.nodesBetween(from, to, (node, pos) => {
    if (found !== to || !node.isInline) return found === to;
    const size = Math.min(node.nodeSize, to - pos) - Math.max(0, from - pos);
    // An atom is passed whole, or not at all.
    if (left < size && (node.isText || left === 0)) found = Math.max(from, pos) + left;
    else left -= size;
    return false;
  });
  return found;
}

/**
 * For a plain Enter with the caret strictly inside an open inline region: a transaction that closes
 * the region and puts the caret at the same place of its shown text. Null elsewhere.
 */
export function closeRegionForEnter(state: EditorState, parse: ParseFunction): Transaction | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const head = selection.head;
  const region = regionAt(state.doc, head);
  if (!region || head <= region.from || head >= region.to) return null;
  const shown = shownBefore(state.doc, region, head);
  // An element whose source is all syntax (an image, math) is passed whole: the split goes before it
  // or after it, whichever end of its source the caret is nearer.
  const whole = shownBefore(state.doc, region, region.to) === 0;
  const after = 2 * (head - region.from) >= region.to - region.from;
  const unchanged = isRegionUnchanged(state.doc, region);
  const tr = state.tr.setMeta(sourceRegionKey, { own: true, suspend: true } satisfies SourceRegionMeta);
  collapseRegions(tr, [region], parse);
  const from = tr.mapping.map(region.from, -1);
  const to = Math.max(from, tr.mapping.map(region.to, 1));
  tr.setSelection(TextSelection.create(tr.doc, whole ? (after ? to : from) : positionAfter(tr.doc, from, to, shown)));
  // Closing a region as it opened is no change of the document's own.
  if (unchanged) tr.setMeta('addToHistory', false);
  return tr;
}

/**
 * Backspace or Delete with the caret at the start of a heading whose prefix region is open: the
 * heading one level lower, as the region shows it (one "#" fewer, a "-" underline made "=" of the
 * same length), and a level-1 heading a paragraph without the region. Null where the caret is
 * elsewhere or the region shows no heading prefix.
 */
export function downgradeShownHeading(state: EditorState): Transaction | null {
  const { selection } = state;
  const $head = selection.$head;
  const heading = $head.parent;
  if (!selection.empty || heading.type.name !== 'heading' || $head.parentOffset !== 0) return null;
  const blockPos = $head.before();
  const region = regionsInBlock(state.doc, blockPos).find((candidate) => candidate.kind === 'heading');
  if (!region) return null;
  const text = regionText(state.doc, region);
  const underline = /^(\n[ \t>]*)(=+|-+)[ \t]*$/.exec(text);
  const hashes = /^(#{1,6})( |$)/.exec(text)?.[1].length ?? 0;
  if (!underline && hashes === 0) return null;
  const tr = state.tr.setMeta(sourceRegionKey, { own: true } satisfies SourceRegionMeta);
  if (hashes === 1 || underline?.[2]![0] === '=') {
    tr.delete(region.from, region.to);
    tr.setNodeMarkup(blockPos, nodeTypeOf(state.schema, 'paragraph'), null);
  } else if (underline) {
    const from = region.from + underline[1]!.length;
    const run = '='.repeat(underline[2]!.length);
    tr.replaceWith(from, from + run.length, state.schema.text(run, state.doc.nodeAt(from)!.marks));
    tr.setNodeMarkup(blockPos, undefined, { ...heading.attrs, level: 1, underline: run });
  } else {
    tr.delete(region.from, region.from + 1);
    tr.setNodeMarkup(blockPos, undefined, { ...heading.attrs, level: hashes - 1 });
  }
  return tr.setSelection(TextSelection.create(tr.doc, tr.mapping.map(selection.head, -1)));
}
