import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { firstWrittenForm } from '../forms';
import { MAX_WIDENED } from '../read-back';
import { SegmentBuilder, segmentsText, type Segment } from '../segments';
import { contextChar, LEAF, sharesWrittenMark } from '../shown-text';
import { ASCII_PUNCTUATION } from '../source-chars';
import type { SourceNode } from '../source-nodes';
import type { CutPoint, CutSide, Splicer } from './change';

// The changed stretch of a text block's inline content written anew between two cuts, in the first
// written form that reads back, the rest of the block copied as loaded.

/** A block's inline content, before and after, and where its loaded text stands. */
interface InlineBlock {
  splicer: Splicer;
  base: ProseNode;
  cur: ProseNode;
  source: SourceNode;
  start: number;
  end: number;
  inCell: boolean;
}

/** A cut at `pos` on one side, moved out over a piece that shares a written mark with the piece beside it. */
function cutOutsideMarks(block: InlineBlock, pos: number, side: CutSide, delta: number): CutPoint | null {
  const { splicer, base, cur, source, start } = block;
  let at = splicer.cutAt(base, source, start, pos, side);
  if (side === 'end') {
    while (at && at.pm < base.content.size && sharesWrittenMark(cur.content, at.pm + delta)) at = splicer.cutAt(base, source, start, at.pm + 1, 'end');
  } else {
    while (at && at.pm > 0 && sharesWrittenMark(cur.content, at.pm)) at = splicer.cutAt(base, source, start, at.pm - 1, 'start');
  }
  return at;
}

/** The current content between two cuts (the end moved by `shift`), written for the loaded text between them; null when it cannot be. */
function writtenBetween(block: InlineBlock, left: CutPoint, right: CutPoint, shift: number): string | null {
  const { splicer, base, cur, inCell } = block;
  const before = left.pm > 0 ? contextChar(base, left.pm - 1) : null;
  const after = right.pm < base.content.size ? contextChar(base, right.pm) : null;
  return splicer.serializeInline(cur.content.cut(left.pm, right.pm + shift), inCell, before, after);
}

/**
 * Marks changed over unchanged text, then text changed after it (a letter typed beyond a bare
 * address that made the address an ordinary link): the two are written anew each in a stretch of
 * its own, and what stands between them, unchanged, is copied as loaded (a character reference
 * there stays one); null unless the block then reads back as it is.
 */
function marksThenText(block: InlineBlock, first: number, endA: number, delta: number): Segment[] | null {
  const { splicer, base, cur, source, start, end } = block;
  const content = source.content;
  if (!content) return null;
  const was = base.content.textBetween(0, base.content.size, undefined, LEAF);
  const now = cur.content.textBetween(0, cur.content.size, undefined, LEAF);
  let typed = first;
  while (typed < was.length && was[typed] === now[typed]) typed++;
  if (typed === first || typed > endA) return null;
  let same = typed;
  while (same > first && base.content.cut(same - 1, typed).eq(cur.content.cut(same - 1, typed))) same--;
  if (same === typed || same === first) return null;
  const marksFrom = cutOutsideMarks(block, first, 'start', 0);
  const marksTo = cutOutsideMarks(block, same, 'end', 0);
  const textFrom = cutOutsideMarks(block, typed, 'start', delta);
  const textTo = cutOutsideMarks(block, endA, 'end', delta);
  if (!marksFrom || !marksTo || !textFrom || !textTo) return null;
  if (marksTo.pm > textFrom.pm || marksTo.raw > textFrom.raw || textFrom.pm > textTo.pm || textFrom.raw > textTo.raw) return null;
  const prefix = splicer.linePrefix(start + content.from);
  const stretch = (left: CutPoint, right: CutPoint, shift: number): string | null => {
    const written = writtenBetween(block, left, right, shift);
    return written === null ? null : splicer.indentLinesAsLoaded(written, left.raw, right.raw, prefix, right.raw < end);
  };
  const marks = stretch(marksFrom, marksTo, 0);
  const text = stretch(textFrom, textTo, delta);
  if (marks === null || text === null) return null;
  const builder = new SegmentBuilder();
  builder.raw(start, marksFrom.raw);
  builder.text(marks);
  builder.raw(marksTo.raw, textFrom.raw);
  builder.text(text);
  builder.raw(textTo.raw, end);
  return splicer.readsAs(segmentsText(builder.segments, splicer.text), cur) ? builder.segments : null;
}

/**
 * The stretch between two cuts written anew, in the first written form that reads back
 * (`checked`), else as the writer wrote it; null when it cannot be written there.
 */
function stretchBetween(block: InlineBlock, left: CutPoint, right: CutPoint, delta: number): { segments: Segment[]; checked: boolean } | null {
  const { splicer, cur, source, start, end } = block;
  const serialized = writtenBetween(block, left, right, delta);
  if (serialized === null) return null;
  const prefix = splicer.linePrefix(start + source.content!.from);
  const splice = (out: string): Segment[] => {
    const builder = new SegmentBuilder();
    builder.raw(start, left.raw);
    builder.text(splicer.indentLinesAsLoaded(out, left.raw, right.raw, prefix, right.raw < end));
    builder.raw(right.raw, end);
    return builder.segments;
  };
  const loaded = splicer.text.slice(left.raw, right.raw);
  const form = firstWrittenForm(serialized, loaded, (text) => splicer.readsAs(segmentsText(splice(text), splicer.text), cur));
  return { segments: splice(form.text), checked: form.checked };
}

/**
 * The changed stretch of a text block's inline content written anew: marks and text changed apart
 * each in a stretch of its own, else one stretch between the cuts around the change, widened over
 * punctuation beside it that the new text pairs with; the rest copied as loaded. Null when the
 * block has no inline source to cut.
 */
export function inlineStretch(splicer: Splicer, base: ProseNode, cur: ProseNode, source: SourceNode, start: number, inCell = false): Segment[] | null {
  const content = source.content;
  if (!content || !source.inline) return null;
  const end = start + (source.to - source.from);
  const first = base.content.findDiffStart(cur.content);
  if (first === null) return [{ from: start, to: end }];
  const last = base.content.findDiffEnd(cur.content);
  if (!last) return null;
  let endA = last.a;
  let endB = last.b;
  const overlap = first - Math.min(endA, endB);
  if (overlap > 0) {
    endA += overlap;
    endB += overlap;
  }
  const delta = cur.content.size - base.content.size;
  const block: InlineBlock = { splicer, base, cur, source, start, end, inCell };
  const apart = marksThenText(block, first, endA, delta);
  if (apart) return apart;
  // A cut between two pieces of one link or emphasis would write that mark twice: the cut moves
  // out over the piece that shares it.
  let from = cutOutsideMarks(block, first, 'start', delta);
  let to = cutOutsideMarks(block, endA, 'end', delta);
  if (!from || !to || from.pm > to.pm || from.raw > to.raw) return null;
  // Punctuation copied beside the new text may pair with it (a letter typed between two "_"): the
  // cut then takes in the characters beside it, a few at a time, so that the writer escapes what
  // the new text makes necessary and nothing else in the block.
  let attempt = stretchBetween(block, from, to, delta);
  for (let widened = 0; attempt && !attempt.checked && widened < MAX_WIDENED; widened++) {
    if (!ASCII_PUNCTUATION.test(contextChar(base, from.pm - 1)) && !ASCII_PUNCTUATION.test(contextChar(base, to.pm))) break;
    if (splicer.readsAs(segmentsText(attempt.segments, splicer.text), cur)) break;
    const widerFrom: CutPoint | null = from.pm > 0 ? splicer.cutAt(base, source, start, from.pm - 1, 'start') : from;
    const widerTo: CutPoint | null = to.pm < base.content.size ? splicer.cutAt(base, source, start, to.pm + 1, 'end') : to;
    if (!widerFrom || !widerTo || (widerFrom.pm === from.pm && widerTo.pm === to.pm)) break;
    const next = stretchBetween(block, widerFrom, widerTo, delta);
    if (!next) break;
    from = widerFrom;
    to = widerTo;
    attempt = next;
  }
  return attempt?.segments ?? null;
}

/** A text block's whole inline content written anew, its line prefixes and what stands around the content kept. */
export function wholeInline(splicer: Splicer, cur: ProseNode, source: SourceNode, start: number, inCell = false): Segment[] | null {
  const content = source.content;
  if (!content) return null;
  const text = splicer.serializeInline(cur.content, inCell);
  if (text === null) return null;
  const out = new SegmentBuilder();
  out.raw(start, start + content.from);
  out.text(splicer.indentLinesAsLoaded(text, start + content.from, start + content.to, splicer.linePrefix(start + content.from)));
  // An empty heading whose one blank stands between its opening and closing "#" runs: the text
  // takes a blank of its own before the closing run, which else would read as part of it.
  if (cur.type.name === 'heading' && content.from === content.to && text !== '' && splicer.text[start + content.to] === '#') out.text(' ');
  out.raw(start + content.to, start + (source.to - source.from));
  return out.segments;
}
