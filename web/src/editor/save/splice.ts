import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { isOpenHtmlBlock } from '../syntax/open-html-block';
import type { BlockChange } from './diff';
import { SegmentBuilder, segmentsText, type Segment } from './segments';
import type { SourceNode, TextRange } from './source-nodes';
import { isClosingFence, openingFence } from './fences';
import type { BlockSplicer } from './splicer';
import type { HeldBlocks } from './held-blocks';

// Assembly of a spliced body from items (copied blocks, splices, new text) joined by the gaps of
// the loaded text.

export interface GapSet {
  text: string;
  count: number;
  gap(k: number): TextRange;
  newGap(previous: number | null, next: number | null): string;
  keepTight: boolean;
  blankPrefix: string;
  topLevel: boolean;
  guardStartRule: boolean;
  held?: string;
  heldFrom?: number | null;
}

export interface SpliceItem {
  first: number | null;
  last: number | null;
  covered: number | null;
  segments: Segment[];
  rule: boolean;
  newRule: boolean;
  origin?: TextRange;
}

export interface ItemList {
  items: SpliceItem[];
  itemEntry: number[];
  itemCur: Array<number | null>;
  /** The diff entries written with the bytes the file held (`heldItem`). */
  heldEntries?: number[];
}

/** The blocks a plan may write as the file held them: all but those of the entries in `skip`. */
export interface HeldChoice {
  blocks: HeldBlocks;
  skip: Set<number>;
}

/**
 * Leaves out the bytes the file held for the entries of a run that failed to read back with them:
 * the next pass writes them as it would without (at the same level); false when none had them.
 */
export function leaveOutHeld(list: ItemList, run: Run, held: HeldChoice | null): boolean {
  const entries = (list.heldEntries ?? []).filter((i) => run.start <= i && i <= run.end);
  for (const i of entries) held?.skip.add(i);
  return entries.length > 0;
}

/** A run of diff entries that are not "same": entry indexes [start, end]. */
export interface Run {
  start: number;
  end: number;
}

const BLANK_LINE = /\n[ \t>]*\n/;

export function holdsBlankLine(text: string): boolean {
  return BLANK_LINE.test(text);
}

/** Where the content of a gap text starts: the line of its first character that is neither white space nor ">". */
export function contentStart(text: string): number | null {
  const at = text.search(/[^\s>]/);
  if (at < 0) return null;
  return text.lastIndexOf('\n', at - 1) + 1;
}

export function topLevelGaps(text: string, nodes: readonly SourceNode[]): GapSet {
  const count = nodes.length;
  return {
    text,
    count,
    gap: (k) => ({ from: k < 0 ? 0 : nodes[k]!.to, to: k + 1 >= count ? text.length : nodes[k + 1]!.from }),
    newGap: () => '\n\n',
    keepTight: false,
    blankPrefix: '',
    topLevel: true,
    guardStartRule: false,
  };
}

export function formRuns(diff: readonly BlockChange[]): Run[] {
  const runs: Run[] = [];
  diff.forEach((entry, i) => {
    if (entry.kind === 'same') return;
    const last = runs.at(-1);
    if (last && last.end === i - 1) last.end = i;
    else runs.push({ start: i, end: i });
  });
  return runs;
}

function baseOf(entry: BlockChange): number | null {
  return entry.kind === 'inserted' ? null : entry.base;
}

function curOf(entry: BlockChange): number | null {
  return entry.kind === 'deleted' ? null : entry.cur;
}

const isRule = (node: ProseNode | undefined): boolean => node?.type.name === 'hr';

/** The held text of an open HTML block at the end, kind by kind: start pattern and end marker. */
/** Whether an HTML block's text opens a kind of block that it never closes. */
export const isOpenHtml = isOpenHtmlBlock;

/** A run of current blocks that one HTML re-read produced, with the text it read. */
export type RereadGroupLookup = (blocks: readonly ProseNode[]) => { index: number; text: string } | null;

export function findHeldTail(gaps: GapSet, cur: readonly ProseNode[], useRegistered = true, rereadGroupAt: RereadGroupLookup | null = null): void {
  delete gaps.held;
  delete gaps.heldFrom;
  const last = cur.at(-1);
  if (last && last.type.name === 'html_block' && isOpenHtml(last.textContent)) {
    gaps.held = last.textContent;
    gaps.heldFrom = null;
    return;
  }
  if (!useRegistered || !rereadGroupAt) return;
  const group = rereadGroupAt(cur);
  if (group) {
    gaps.held = group.text;
    gaps.heldFrom = group.index;
  }
}

function blockText(gaps: GapSet, k: number): TextRange {
  return { from: gaps.gap(k - 1).to, to: gaps.gap(k).from };
}

export function reuseHeldText(gaps: GapSet, held: string, d: number): Segment[] | null {
  const text = gaps.text;
  const out = new SegmentBuilder();
  let o = 0;
  let found = false;
  let lastFound = -1;
  for (let k = Math.max(0, d); k < gaps.count; k++) {
    const range = blockText(gaps, k);
    const source = text.slice(range.from, range.to);
    if (source === '') continue;
    const at = held.indexOf(source, o);
    if (at < 0 || at - o > source.length + 4096) continue;
    out.text(held.slice(o, at));
    out.raw(range.from, range.to);
    o = at + source.length;
    found = true;
    lastFound = k;
    if (k < gaps.count - 1) {
      const gap = gaps.gap(k);
      const gapText = text.slice(gap.from, gap.to);
      if (held.startsWith(gapText, o)) {
        out.raw(gap.from, gap.to);
        o += gapText.length;
      }
    }
  }
  if (!found) return null;
  const rest = held.slice(o);
  const final = gaps.gap(gaps.count - 1);
  const finalText = text.slice(final.from, final.to).replace(/\n+$/, '');
  if (lastFound === gaps.count - 1 && rest === finalText) out.raw(final.from, final.from + finalText.length);
  else out.text(rest);
  return out.segments;
}

/** Gaps whose text lies in the held text; `final` tells whether the final gap is one of them. */
export function heldGaps(gaps: GapSet): { held: Set<number>; final: boolean } {
  const held = new Set<number>();
  if (gaps.held === undefined) return { held, final: false };
  const h = gaps.held;
  let o = 0;
  let lastHit = -1;
  for (let k = Math.max(0, gaps.heldFrom ?? 0); k <= gaps.count - 2; k++) {
    const g = gaps.gap(k);
    const text = gaps.text.slice(g.from, g.to);
    if (text.trim() === '') continue;
    const at = h.indexOf(text, o);
    if (at < 0) continue;
    held.add(k);
    o = at + text.length;
    lastHit = at;
  }
  const g = gaps.gap(gaps.count - 1);
  const finalText = gaps.text.slice(g.from, g.to).replace(/\n+$/, '');
  const final = finalText.trim() !== '' && h.endsWith(finalText) && h.length - finalText.length >= lastHit;
  return { held, final };
}

export function mergedRunItem(
  splicer: BlockSplicer,
  gaps: GapSet,
  diff: readonly BlockChange[],
  entries: readonly number[],
  cur: readonly ProseNode[],
  base: readonly ProseNode[],
): SpliceItem | null {
  const kept = entries.map((i) => diff[i]!).filter((entry) => entry.kind !== 'deleted');
  if (kept.length === 0) return null;
  const blocks = kept.map((entry) => cur[curOf(entry)!]!);
  const bases = kept.map((entry) => (entry.kind === 'changed' ? base[entry.base]! : null));
  let text = splicer.serializeWithMarkers(blocks, bases);
  const changed = entries.map((i) => diff[i]!).filter((entry) => entry.kind === 'changed').map((entry) => baseOf(entry)!);
  if (changed.length > 0) {
    for (let k = changed[0]!; k < changed.at(-1)!; k++) {
      const g = gaps.gap(k);
      const gapText = gaps.text.slice(g.from, g.to);
      const start = contentStart(gapText);
      if (start !== null) text += '\n\n' + gapText.slice(start);
    }
  }
  const firstEntry = kept[0]!;
  const lastEntry = kept.at(-1)!;
  const first = blocks[0];
  return {
    first: firstEntry.kind === 'changed' ? firstEntry.base : null,
    last: lastEntry.kind === 'changed' ? lastEntry.base : null,
    covered: changed.at(-1) ?? null,
    segments: [{ text }],
    rule: isRule(first),
    newRule: isRule(first),
  };
}

/**
 * The item of the current blocks from entry `i` on (through the run, at the first level) that the
 * file held side by side at its load or at a save of this window: their bytes as they were then.
 * Null when it held no such block. The run is read back with its neighbours as any other; entries
 * whose held bytes did not read back so are skipped (`leaveOutHeld`).
 */
function heldItem(
  held: HeldChoice,
  diff: readonly BlockChange[],
  i: number,
  run: Run,
  levels: readonly number[],
  cur: readonly ProseNode[],
): { item: SpliceItem; end: number; cur: number | null } | null {
  const entries: number[] = [];
  for (let j = i; j <= run.end && levels[j] === 1 && !held.skip.has(j); j++) if (diff[j]!.kind !== 'deleted') entries.push(j);
  const found = entries.length === 0 ? null : held.blocks.longestAt(entries.map((j) => cur[curOf(diff[j]!)!]!));
  if (!found) return null;
  const used = entries.slice(0, found.count).map((j) => diff[j]!);
  const changed = used.filter((entry) => entry.kind === 'changed').map((entry) => baseOf(entry)!);
  const first = used[0]!;
  return {
    // The loaded gaps before its first changed block and after its last stand around it, with what they hold.
    item: { first: changed[0] ?? null, last: changed.at(-1) ?? null, covered: changed.at(-1) ?? null, segments: [{ text: found.text }], rule: isRule(cur[curOf(first)!]), newRule: false },
    end: entries[found.count - 1]!,
    cur: used.length === 1 ? curOf(first) : null,
  };
}

export function buildItems(
  splicer: BlockSplicer,
  gaps: GapSet,
  diff: readonly BlockChange[],
  runs: readonly Run[],
  levels: readonly number[],
  base: readonly ProseNode[],
  cur: readonly ProseNode[],
  nodes: readonly SourceNode[],
  held: HeldChoice | null = null,
): ItemList {
  const list: ItemList = { items: [], itemEntry: [], itemCur: [] };
  const runOf = (i: number): Run | undefined => runs.find((run) => run.start <= i && i <= run.end);
  let d = 0;
  let heldUsed = false;
  const add = (item: SpliceItem, entry: number, current: number | null): void => {
    list.items.push(item);
    list.itemEntry.push(entry);
    list.itemCur.push(current);
  };
  for (let i = 0; i < diff.length; i++) {
    const entry = diff[i]!;
    if (entry.kind === 'same') {
      const node = nodes[entry.base]!;
      add({ first: entry.base, last: entry.base, covered: null, segments: [{ from: node.from, to: node.to }], rule: isRule(cur[entry.cur]), newRule: false }, i, entry.cur);
      d = entry.base + 1;
      continue;
    }
    const run = runOf(i);
    if (run && levels[i] === 3) {
      const stretch: number[] = [];
      let j = i;
      while (j <= run.end && levels[j] === 3) stretch.push(j++);
      const item = mergedRunItem(splicer, gaps, diff, stretch, cur, base);
      if (item) add(item, i, null);
      i = j - 1;
      continue;
    }
    if (entry.kind === 'deleted') {
      // A heading whose typed underline lets the paragraph after it read on from it: one item for both.
      const into = diff[i + 1];
      const node = nodes[entry.base]!;
      const merged =
        into?.kind === 'changed' && into.base === entry.base + 1
          ? splicer.readOnto(base[entry.base]!, base[into.base]!, cur[into.cur]!, node, nodes[into.base]!)
          : null;
      if (merged && into?.kind === 'changed') {
        add({ first: entry.base, last: into.base, covered: null, segments: merged, rule: false, newRule: false }, i + 1, into.cur);
        i++;
      }
      continue;
    }
    const restAtOne = levels.slice(i).every((level) => level === 1);
    if (restAtOne && gaps.held !== undefined && gaps.heldFrom !== undefined && gaps.heldFrom !== null && entry.cur === gaps.heldFrom) {
      const segments = reuseHeldText(gaps, gaps.held, d) ?? [{ text: gaps.held }];
      const b = entry.kind === 'changed' ? entry.base : null;
      add({ first: b, last: b, covered: null, segments, rule: false, newRule: false }, i, entry.cur);
      heldUsed = true;
      break;
    }
    const kept = held && run && levels[i] === 1 ? heldItem(held, diff, i, run, levels, cur) : null;
    if (kept) {
      add(kept.item, i, kept.cur);
      for (let j = i; j <= kept.end; j++) (list.heldEntries ??= []).push(j);
      i = kept.end;
      continue;
    }
    const block = cur[entry.cur]!;
    const baseBlock = entry.kind === 'changed' ? base[entry.base]! : null;
    let segments: Segment[] | null = null;
    if (entry.kind === 'changed') {
      const node = nodes[entry.base]!;
      segments = splicer.changedBlock(baseBlock!, block, node, node.from, levels[i] ?? 1);
    }
    if (!segments && block.type.name === 'html_block' && gaps.held !== undefined && block.textContent === gaps.held) {
      segments = reuseHeldText(gaps, gaps.held, d);
    }
    const fresh = !segments;
    if (!segments) segments = [{ text: splicer.serializeWithMarkers([block], [baseBlock]) }];
    const b = entry.kind === 'changed' ? entry.base : null;
    add({ first: b, last: b, covered: null, segments, rule: isRule(block), newRule: isRule(block) && fresh }, i, entry.cur);
  }
  if (!heldUsed && gaps.held !== undefined && gaps.heldFrom !== null && gaps.heldFrom !== undefined) {
    delete gaps.held;
    delete gaps.heldFrom;
  }
  return list;
}

export function joinItems(items: readonly SpliceItem[], gaps: GapSet, builder: SegmentBuilder): TextRange[] {
  const text = gaps.text;
  const C = gaps.count;
  const { held, final: finalHeld } = heldGaps(gaps);
  const ranges: TextRange[] = [];
  const contentOf = (k: number): TextRange | null => {
    const g = gaps.gap(k);
    const start = contentStart(text.slice(g.from, g.to));
    return start === null ? null : { from: g.from + start, to: g.to };
  };
  const collect = (from: number, to: number): TextRange[] => {
    const pieces: TextRange[] = [];
    for (let k = Math.max(from, -1); k <= to; k++) {
      if (held.has(k)) continue;
      const piece = contentOf(k);
      if (piece) pieces.push(piece);
    }
    const last = pieces.at(-1);
    if (last) {
      while (last.to > last.from && /\s/.test(text[last.to - 1]!)) last.to--;
    }
    return pieces;
  };
  const finalGap = (out: SegmentBuilder): void => {
    const g = gaps.gap(C - 1);
    if (finalHeld) {
      const body = text.slice(g.from, g.to);
      const breaks = body.length - body.replace(/\n+$/, '').length;
      out.raw(g.to - breaks, g.to);
    } else {
      out.raw(g.from, g.to);
    }
  };
  let L = -1;
  let previous: SpliceItem = { first: -1, last: -1, covered: null, segments: [], rule: false, newRule: false };
  for (let n = 0; n <= items.length; n++) {
    const next = items[n] ?? null;
    const gap = new SegmentBuilder();
    const p = previous.last;
    const q = next ? next.first : C;
    const newText = (): void => gap.text(gaps.newGap(p, next ? next.first : null));
    if (p !== null && q !== null) {
      if (next === null && p === C - 1) {
        finalGap(gap);
      } else if (q === p + 1) {
        const g = gaps.gap(p);
        gap.raw(g.from, g.to);
      } else if (next === null) {
        const pieces = collect(p, C - 2);
        if (pieces.length > 0) {
          const g = gaps.gap(p);
          const start = contentStart(text.slice(g.from, g.to));
          gap.raw(g.from, start === null ? g.to : g.from + start);
          for (const piece of pieces) gap.raw(piece.from, piece.to);
        }
        finalGap(gap);
      } else {
        const g = gaps.gap(p);
        gap.raw(g.from, g.to);
        for (let k = p + 1; k <= q - 1; k++) {
          const piece = contentOf(k);
          if (piece) gap.raw(piece.from, piece.to);
        }
      }
    } else if (p !== null) {
      const g = gaps.gap(p);
      if (p === -1) gap.raw(g.from, g.to);
      else if (p === C - 1) newText();
      else if (gaps.keepTight || holdsBlankLine(text.slice(g.from, g.to))) gap.raw(g.from, g.to);
      else newText();
    } else if (q !== null) {
      if (next === null) {
        const pieces = collect(L + 1, C - 2);
        if (pieces.length > 0) {
          newText();
          for (const piece of pieces) gap.raw(piece.from, piece.to);
        }
        finalGap(gap);
      } else {
        newText();
        for (let k = L + 1; k <= q - 1; k++) {
          const piece = contentOf(k);
          if (piece) gap.raw(piece.from, piece.to);
        }
      }
    } else {
      const a = previous.origin;
      const b = next?.origin;
      const fresh = gaps.newGap(null, null);
      const between = a && b && a.to <= b.from ? text.slice(a.to, b.from) : null;
      if (between !== null && /^[\s>]*$/.test(between) && holdsBlankLine(between) === holdsBlankLine(fresh)) gap.raw(a!.to, b!.from);
      else newText();
    }
    const gapText = segmentsText(gap.segments, text);
    if (!holdsBlankLine(gapText) && next) {
      if (next.newRule && n > 0) {
        builder.text('\n' + gaps.blankPrefix.trimEnd());
      } else if (gaps.topLevel && n === 1 && ranges[0]?.from === 0 && previous.rule && (previous.first !== 0 || previous.newRule || gaps.guardStartRule)) {
        builder.text('\n');
      }
    }
    builder.append(gap.segments);
    if (!next) break;
    const start = builder.length;
    builder.append(next.segments);
    ranges.push({ from: start, to: builder.length });
    if (next.last !== null) L = next.last;
    else if (next.covered !== null) L = next.covered;
    previous = next;
  }
  return ranges;
}

export function closeOpenFences(splicer: BlockSplicer, list: ItemList, cur: readonly ProseNode[], text: string): void {
  const { items, itemCur } = list;
  for (let i = 0; i + 1 < items.length; i++) {
    const a = itemCur[i];
    const b = itemCur[i + 1];
    if (a === null || a === undefined || b === null || b === undefined) continue;
    const prev = items[i]!;
    const next = items[i + 1]!;
    if (prev.last !== null && next.first === prev.last + 1) continue;
    const prevBlock = cur[a]!;
    const nextBlock = cur[b]!;
    if (prevBlock.type.name !== 'code_block' && prevBlock.type.name !== 'math_block') continue;
    const prevText = segmentsText(prev.segments, text);
    const fence = openingFence(prevText);
    if (fence) {
      const lines = prevText.replace(/\n$/, '').split('\n');
      if (lines.length === 1 || !isClosingFence(lines.at(-1)!, fence)) {
        const extra = (prevText.endsWith('\n') ? '' : '\n') + fence.char.repeat(fence.length);
        prev.segments = [...prev.segments, { text: extra }];
      }
    } else if (nextBlock.type.name === 'code_block' && !openingFence(segmentsText(next.segments, text))) {
      next.segments = [{ text: splicer.serializeBlocks([nextBlock]) }];
      next.newRule = false;
    }
  }
}
