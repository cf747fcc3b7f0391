import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../core/equality';
import { bracketedKeys, labelKey } from './stretches';
import type { MdNode } from '../syntax/tree';
import { keptDefinitionsInSteps, linesOutsideBlocks, lostDefinitionMismatch, mapSpans, missingDefinition, treeSpans, withDefinitions, type KeptDefinition } from './definitions';
import { containerOrTableSplice, serializeWithMarkers } from './containers';
import { diffBlocks, type BlockChange } from './diff';
import { normaliseForSave, normaliseInSteps, trimTrailingEmptyParagraphs } from './normalise';
import { writtenMarkers } from './written-markers';
import { noteStep } from '../core/step-timing';
import type { MarkdownTools, Placement, PreludeFor, PreparedSave, SaveBase, SaveOptions, SavePlan } from './plan-types';
import { SegmentBuilder, segmentsText, type Segment } from './segments';
import { buildSourceMap, flatSourceMap, mapAgrees, matchNode, type SourceMap, type SourceNode, type TextRange } from './source-map';
import { buildItems, closeOpenFences, contentStart, findHeldTail, formRuns, joinItems, leaveOutHeld, topLevelGaps, type HeldChoice, type ItemList, type RereadGroupLookup, type Run } from './splice';
import { BlockSplicer, type SplicerOptions } from './splicer';
import { withReferenceForms } from '../core/schema';
import { yieldToPage } from '../core/next-frame';

export type { MarkdownTools, Placement, PreparedSave, SaveBase, SaveOptions, SavePlan } from './plan-types';
export { differsFromBase, normaliseForSave, trimTrailingEmptyParagraphs } from './normalise';

function childrenOf(node: ProseNode): ProseNode[] {
  const list: ProseNode[] = [];
  node.forEach((child) => list.push(child));
  return list;
}

function isEmptyDocument(doc: ProseNode): boolean {
  return doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' && doc.firstChild!.content.size === 0;
}

function typeLabel(node: ProseNode): string {
  return node.type.name.replace(/_/g, ' ');
}

/** Most passes a plan makes before it gives up splicing. */
export const PASS_LIMIT = 12;

/** The splicer of every plan splices inside containers and tables and keeps list markers. */
const splicerOptions: SplicerOptions = { containerSplice: containerOrTableSplice, withMarkers: serializeWithMarkers };

/** The first block of `doc` that `read` does not read back as, told as a mismatch; null when all do. */
export function blocksMismatch(doc: ProseNode, read: ProseNode): string | null {
  if (read.childCount !== doc.childCount) return countMismatch(read.childCount, doc.childCount);
  for (let i = 0; i < doc.childCount; i++) {
    const mismatch = blockMismatch(doc, i, read.child(i));
    if (mismatch !== null) return mismatch;
  }
  return null;
}

export function countMismatch(count: number, expected: number): string {
  return `the file reads back as ${count} blocks instead of ${expected}`;
}

/** Whether block `index` of `doc` reads back as `block`, told as a mismatch. */
function blockMismatch(doc: ProseNode, index: number, block: ProseNode): string | null {
  return nodesEqual(doc.child(index), block) ? null : differentBlock(doc, index);
}

/** The mismatch of block `index` of `doc` reading back differently. */
export function differentBlock(doc: ProseNode, index: number): string {
  return `block ${index + 1} (${typeLabel(doc.child(index))}) reads back differently`;
}

/** How a full or fresh text reads back against the document: null when it reads back as the same blocks. */
export function readBackMismatch(
  tools: Pick<MarkdownTools, 'parse'>,
  text: string,
  doc: ProseNode,
  kept: readonly KeptDefinition[] = [],
): { mismatch: string | null; tree: MdNode | null; doc: ProseNode } {
  const read = tools.parse(text);
  const mismatch = blocksMismatch(doc, read.doc) ?? lostDefinitionMismatch(read.tree, text, kept);
  return { mismatch, tree: read.tree, doc: read.doc };
}

/** What a full or fresh plan asked with `readBackLater` says until its text was written and read back. */
export const READ_BACK_PENDING = 'the text was not read back yet';

function newSplicer(tools: MarkdownTools, text: string, baseDoc: ProseNode | null, map: SourceMap | null): BlockSplicer {
  return new BlockSplicer(tools, text, baseDoc, map, splicerOptions);
}

/**
 * Blocks written as a document of their own, as a full or fresh plan writes them, without trailing
 * line ends; with `references`, links read from references are written as those references.
 */
export function writeBlocks(tools: MarkdownTools, blocks: readonly ProseNode[], references = false): string {
  const splicer = newSplicer(tools, '', null, null);
  return references ? withReferenceForms(() => splicer.serializeBlocks(blocks)) : splicer.serializeBlocks(blocks);
}

/**
 * The places of the kept definitions in a whole text of `doc`: each after the current block that
 * stands where the loaded block it followed stood (a deleted block's place passes to the block
 * before it). Null when no kept definition has a place in the loaded text.
 */
export function placeDefinitions(map: SourceMap, baseDoc: ProseNode, doc: ProseNode, kept: readonly KeptDefinition[]): Placement | null {
  const nodes = map.root.children;
  if (!nodes || !kept.some((entry) => entry.sure && entry.after !== undefined)) return null;
  const baseBlocks = childrenOf(baseDoc);
  const blocks = childrenOf(doc);
  // For each loaded block, the current block at or before its place.
  const places = new Array<number>(baseBlocks.length).fill(-1);
  let last = -1;
  for (const entry of diffBlocks(baseBlocks, blocks)) {
    if (entry.kind !== 'deleted') last = entry.cur;
    if (entry.kind !== 'inserted') places[entry.base] = last;
  }
  const gaps = topLevelGaps(map.text, nodes);
  const placement: Placement = { head: [], after: blocks.map(() => []) };
  const stretches = new Set<number>();
  for (const entry of kept) {
    if (!entry.sure) continue;
    const at = entry.after === undefined || entry.after < 0 ? -1 : places[entry.after] ?? -1;
    const pieces = at < 0 ? placement.head : placement.after[at]!;
    if (entry.after === undefined || entry.nested) {
      pieces.push(entry.line);
    } else if (!stretches.has(entry.after)) {
      // The stretch between two blocks as it stood, from its first line that is not blank.
      stretches.add(entry.after);
      const gap = gaps.gap(entry.after);
      const text = map.text.slice(gap.from, gap.to);
      pieces.push(text.slice(contentStart(text) ?? text.length).replace(/\s+$/, ''));
    }
  }
  return placement;
}

/**
 * Blocks of a document written whole, the stretch of its text from block `first` (the head ones
 * before block 0): the definitions at their places, links read from references written as those.
 */
function writePlaced(tools: MarkdownTools, blocks: readonly ProseNode[], placement: Placement, references: boolean, first: number): string {
  const parts: string[] = [];
  if (first === 0 && placement.head.length > 0) parts.push(placement.head.join('\n\n'));
  let from = 0;
  blocks.forEach((_, i) => {
    const pieces = placement.after[first + i]!;
    if (pieces.length === 0 && i < blocks.length - 1) return;
    parts.push(writeBlocks(tools, blocks.slice(from, i + 1), references));
    if (pieces.length > 0) parts.push(pieces.join('\n\n'));
    from = i + 1;
  });
  return parts.filter((part) => part !== '').join('\n\n');
}

/**
 * The stretch of a full or fresh text that `blocks` (the document's blocks from `first` on) make:
 * the definitions at their `placement` (with the links that use them written as references, unless
 * `inline`), else the sure definitions first, before block 0.
 */
export function writeStretchText(
  tools: MarkdownTools,
  blocks: readonly ProseNode[],
  first: number,
  kept: readonly KeptDefinition[],
  placement: Placement | null,
  inline = false,
): string {
  if (placement) return writePlaced(tools, blocks, placement, !inline, first);
  const written = writeBlocks(tools, blocks);
  return first === 0 ? withDefinitions(written, kept) : written;
}

/** The text of a full or fresh plan of `doc`, as `writeStretchText` writes all its blocks. */
function serialisedText(tools: MarkdownTools, plan: FullOrFresh, doc: ProseNode, kept: readonly KeptDefinition[], placement: Placement | null = null, inline = false): string {
  if (plan.kind === 'fresh' && isEmptyDocument(doc)) return '';
  return writeStretchText(tools, childrenOf(doc), 0, kept, placement, inline);
}

/**
 * The plan of a full or fresh text: written and read back at once, or, when `later`, with both left
 * pending (its markdown empty, its mismatch saying so) for `readBackNow` or `withReadBack`.
 */
function serialisedPlan(tools: MarkdownTools, plan: FullOrFresh, doc: ProseNode, kept: readonly KeptDefinition[], later: boolean, placement: Placement | null = null): PreparedSave {
  const readBack = placement ? { kept, placement } : { kept };
  const pending: PreparedSave = { plan: { ...plan, mismatch: READ_BACK_PENDING }, doc, text: null, map: null, parsed: null, readBack };
  // An empty document is written at once: there is nothing to read back.
  return later && !isEmptyDocument(doc) ? pending : readBackNow(tools, pending);
}

type FullOrFresh = Extract<SavePlan, { kind: 'full' | 'fresh' }>;

/** A plan whose read-back is pending: the plan and the definitions its text must keep. */
export function pendingReadBack(prepared: PreparedSave): { plan: FullOrFresh; kept: readonly KeptDefinition[]; placement: Placement | null } {
  const plan = prepared.plan;
  if (plan.kind === 'spliced' || !prepared.readBack) throw new Error('The plan has no read-back left to do.');
  return { plan, kept: prepared.readBack.kept, placement: prepared.readBack.placement ?? null };
}

/** A plan whose writing and read-back were left pending, written and read back here and now. */
export function readBackNow(tools: MarkdownTools, prepared: PreparedSave): PreparedSave {
  const { plan, kept, placement } = pendingReadBack(prepared);
  const doc = prepared.doc;
  let text = serialisedText(tools, plan, doc, kept, placement);
  if (text === '' && isEmptyDocument(doc) && kept.length === 0) return { plan: { ...plan, markdown: text, mismatch: null }, doc, text: null, map: null, parsed: null };
  let read = readBackMismatch(tools, text, doc, kept);
  if (read.mismatch !== null && placement) {
    // A reference whose definition the text does not hold: its links written in full may read back.
    const inline = serialisedText(tools, plan, doc, kept, placement, true);
    const readInline = inline === text ? read : readBackMismatch(tools, inline, doc, kept);
    if (readInline.mismatch === null) {
      text = inline;
      read = readInline;
    }
  }
  return { plan: { ...plan, markdown: text, mismatch: read.mismatch }, doc, text: null, map: null, parsed: { text, tree: read.tree, doc: read.doc } };
}

/** A plan whose writing and read-back were left pending, written here and now, its read-back still pending. */
export function writePending(tools: MarkdownTools, prepared: PreparedSave): PreparedSave {
  const { plan, kept, placement } = pendingReadBack(prepared);
  return { ...prepared, plan: { ...plan, markdown: serialisedText(tools, plan, prepared.doc, kept, placement) } };
}

/**
 * A plan whose writing and read-back were left pending, with the text written elsewhere and the
 * outcome of reading it back: the mismatch, and the map of the text when it read back as the
 * document (null when the text gave no parse tree).
 */
export function withReadBack(prepared: PreparedSave, text: string, mismatch: string | null, map: SourceMap | null): PreparedSave {
  const { plan } = pendingReadBack(prepared);
  const parsed = mismatch === null && map ? { text, tree: null, doc: prepared.doc, map } : null;
  return { plan: { ...plan, markdown: text, mismatch }, doc: prepared.doc, text: null, map: null, parsed };
}

/**
 * The whole body written again, with the reason a splice was not used; the definitions at their
 * `placement` when given, else the sure ones first.
 */
export function fullPlan(tools: MarkdownTools, doc: ProseNode, reason: string, kept: readonly KeptDefinition[] = [], later = false, placement: Placement | null = null): PreparedSave {
  return serialisedPlan(tools, { kind: 'full', markdown: '', reason, mismatch: null }, doc, kept, later, placement);
}

function freshPlan(tools: MarkdownTools, doc: ProseNode, later: boolean): PreparedSave {
  return serialisedPlan(tools, { kind: 'fresh', markdown: '', mismatch: null }, doc, [], later);
}

function splicedPlan(segments: Segment[], fallbacks: string[], doc: ProseNode, text: string, map: SourceMap | null): PreparedSave {
  return { plan: { kind: 'spliced', segments, fallbacks }, doc, text, map, parsed: null };
}

/** A loaded text without blocks (reference definitions only, say): kept, with the document written after it. */
function spliceAfterDefinitions(tools: MarkdownTools, splicer: BlockSplicer, doc: ProseNode, later: boolean): PreparedSave {
  const text = splicer.text;
  const out = new SegmentBuilder();
  out.raw(0, text.replace(/\s+$/, '').length);
  out.text('\n\n' + splicer.serializeBlocks(childrenOf(doc)));
  if (text.endsWith('\n')) out.text('\n');
  const written = segmentsText(out.segments, text);
  const read = tools.parse(written).doc;
  const same = read.childCount === doc.childCount && childrenOf(doc).every((block, i) => nodesEqual(block, read.child(i)));
  if (!same) return fullPlan(tools, doc, 'verification failed after the definitions', [], later);
  return splicedPlan(out.segments, [], doc, written, null);
}

/**
 * Text put before a checked window: the lines that belong to no block (so reference links resolve
 * as in the whole document), a stub for every footnote label that the window's text puts in
 * brackets (so references stay references), and an HTML comment that keeps it apart from the
 * window. A label the window never brackets changes nothing in its reading, so a window costs what
 * its own text and the definitions it refers to cost (`neededDefinitions`, where they can be told
 * apart), not what the document's footnotes and definitions do: a long text's 1,500 definition
 * lines were read again with every check of a typed key.
 */
export function verificationPrelude(tools: Pick<MarkdownTools, 'parse'>, map: SourceMap, nodes: readonly SourceNode[], doc: ProseNode, kept: readonly KeptDefinition[]): PreludeFor {
  const text = map.text;
  const lines: string[] = [];
  let at = 0;
  const outside = (from: number, to: number): void => {
    for (const line of text.slice(from, to).split('\n')) if (line.trim() !== '') lines.push(line);
  };
  for (const node of nodes) {
    outside(at, node.from);
    at = Math.max(at, node.to);
  }
  outside(at, text.length);
  for (const entry of kept) if (entry.nested && entry.sure) lines.push(entry.line);
  const labels = footnoteLabels(doc);
  const keys = labels.map(footnoteKey);
  return (window) => {
    const used = labels.length === 0 ? labels : neededFootnoteLabels(labels, keys, window);
    const prelude = preludeOf(neededDefinitions(lines, window), used);
    return { text: prelude, count: preludeBlockCount(tools, prelude) };
  };
}

/**
 * A definition that a line holds whole, with nothing that could run on into the next line: a plain
 * destination (no parentheses or escapes) and at most a quoted title. A run of such lines, each
 * starting with a bracket, reads as one definition a line whatever lines are left out between them.
 *
 * Each run of characters or escaped pairs is written as plain characters, then pairs each followed
 * by plain characters, not as a repeated choice of the two: the web engine matches the choice some
 * fifty times slower (1,500 definition lines took it 80 to 170 ms, the same lines so 2 ms).
 */
const LINE_DEFINITION = /^ {0,3}\[(?!\])([^\\[\]]*(?:\\.[^\\[\]]*)*)\]:[ \t]*(?:<[^\\<>\n]*(?:\\.[^\\<>\n]*)*>|[^\s<>()\\\x00-\x1f\x7f]+)(?:[ \t]+(?:"[^"\\]*(?:\\.[^"\\]*)*"|'[^'\\]*(?:\\.[^'\\]*)*'))?[ \t]*$/;

/** A bracket whose label runs over a line break (escaped pairs written apart, as above). */
const LABEL_OVER_LINES = /\[[^[\]\\\n]*(?:\\[\s\S][^[\]\\\n]*)*\n/;

/**
 * The definition lines `text` needs of `lines`, which the whole text opens with: the first of each
 * label that `text` puts in brackets, in order. All of them, as they stand, unless every line is a
 * definition of its own (`LINE_DEFINITION`); the first of each label when a label in `text` runs over
 * a line break, where quote or list markers may stand inside it. A later definition of a label never
 * counts, and a label `text` never brackets is never referred to: the stretch reads as after all lines.
 */
export function neededDefinitions(lines: readonly string[], text: string): readonly string[] {
  const keys: string[] = [];
  for (const line of lines) {
    const label = LINE_DEFINITION.exec(line)?.[1];
    // A label is at most 999 characters long; a footnote's is no reference's.
    if (label === undefined || label.length > 999 || label.startsWith('^') || labelKey(label) === '') return lines;
    keys.push(labelKey(label));
  }
  const used = LABEL_OVER_LINES.test(text) ? null : bracketedKeys(text);
  const seen = new Set<string>();
  return lines.filter((_, index) => {
    const key = keys[index]!;
    if (seen.has(key)) return false;
    seen.add(key);
    return used === null || used.has(key);
  });
}

/** A footnote label's key, as `bracketedKeys` gives it for a citation of the label. */
export const footnoteKey = (label: string): string => `^${labelKey(label)}`;

/**
 * The footnote labels (with their `keys`, as `bracketedKeys` gives them) that `text` puts in
 * brackets, in order: a stub of any other label would define what `text` never refers to.
 */
export function neededFootnoteLabels(labels: readonly string[], keys: readonly string[], text: string): string[] {
  if (!text.includes('[^')) return [];
  const used = bracketedKeys(text);
  return labels.filter((_, index) => used.has(keys[index]!));
}

/**
 * The text put before a window of a document's text read alone: the given lines (definitions), a
 * stub for each of the given footnote labels (`footnoteLabels`), and the HTML comment that keeps
 * them apart from the window.
 */
export function preludeOf(lines: readonly string[], labels: readonly string[]): string {
  const parts = [lines.join('\n'), labels.map((label) => `[^${label}]: x`).join('\n\n')].filter((part) => part !== '');
  return parts.length === 0 ? '' : parts.join('\n\n') + '\n\n<!-- -->\n\n';
}

/** The labels of `doc`'s footnote definitions, each once, in order. */
export function footnoteLabels(doc: ProseNode): string[] {
  const labels = new Set<string>();
  doc.descendants((node) => {
    if (node.type.name === 'footnote_definition') labels.add(String(node.attrs['label'] ?? ''));
    return node.isBlock && !node.isTextblock;
  });
  return [...labels];
}

/**
 * The last preludes each reader counted the blocks of: they stay the same while only blocks are
 * edited, and the windows of one plan differ only in the footnote stubs they need.
 */
const countedPreludes = new WeakMap<MarkdownTools['parse'], Map<string, number>>();
const COUNTED_PRELUDES = 8;

/** How many blocks `prelude` reads as, counted once for the same prelude and reader. */
export function preludeBlockCount(tools: Pick<MarkdownTools, 'parse'>, prelude: string): number {
  if (prelude === '') return 0;
  let counted = countedPreludes.get(tools.parse);
  if (!counted) countedPreludes.set(tools.parse, (counted = new Map()));
  const known = counted.get(prelude);
  if (known !== undefined) return known;
  const count = tools.parse(prelude).doc.childCount;
  if (counted.size >= COUNTED_PRELUDES) counted.delete(counted.keys().next().value!);
  counted.set(prelude, count);
  return count;
}

/**
 * The outcome of reading one run back with its unchanged neighbours; a failed one tells whether its
 * window already held the whole text (no unchanged block was left out on either side).
 */
export type Verification =
  | { ok: true; sources: Map<number, SourceNode | null> }
  | { ok: false; reason: string; failing: number[] | null; whole: boolean };

function topTreeNodes(tree: MdNode | null): MdNode[] | null {
  if (!tree) return null;
  return (tree.children ?? []).filter((child) => child.type !== 'definition');
}

/**
 * A window of a spliced output to read back: the prelude followed by the window's text, and the
 * blocks it must read as after the prelude's `preludeCount`.
 */
export interface WindowCheck {
  text: string;
  preludeCount: number;
  blocks: readonly ProseNode[];
}

/**
 * How a window read back: the blocks it read as after the prelude's; the places among the expected
 * blocks of those that read differently; and, when every block read back as expected, each one's
 * source node in the window's text (null where its tree node is missing or does not match).
 */
export interface WindowOutcome {
  count: number;
  differing: number[];
  nodes: Array<SourceNode | null> | null;
}

/** The outcome of a window's text read as `read`, compared with the blocks it must read as. */
export function windowOutcome(read: { doc: ProseNode; tree: MdNode | null }, check: Omit<WindowCheck, 'blocks'>, blocks: readonly ProseNode[]): WindowOutcome {
  const { preludeCount } = check;
  const count = read.doc.childCount - preludeCount;
  if (count !== blocks.length) return { count, differing: [], nodes: null };
  const differing: number[] = [];
  blocks.forEach((block, j) => {
    if (!nodesEqual(block, read.doc.child(preludeCount + j))) differing.push(j);
  });
  if (differing.length > 0) return { count, differing, nodes: null };
  const trees = topTreeNodes(read.tree);
  const nodes = blocks.map((block, j) => {
    const tree = trees?.[preludeCount + j];
    return tree ? matchNode(tree, block, check.text, 0) : null;
  });
  return { count, differing, nodes };
}

/** A window read back here and now, on the thread that asks. */
export function readWindow(tools: Pick<MarkdownTools, 'parse'>, check: WindowCheck): WindowOutcome {
  return windowOutcome(tools.parse(check.text), check, check.blocks);
}

/**
 * Where a window that begins at `at` starts reading: at the start of its line, when only blanks
 * stand between the two, so that the first block's indentation is read as in the whole text (an
 * item's indented code under a list indented by three spaces is code only with those spaces).
 */
export function windowLineStart(output: string, at: number): number {
  let start = at;
  while (start > 0 && (output[start - 1] === ' ' || output[start - 1] === '\t')) start--;
  return start === 0 || output[start - 1] === '\n' ? start : at;
}

/**
 * Verifies a run: its text with the `reach` nearest unchanged blocks on each side (their own text,
 * as it stands), after the prelude, is handed to `read` (which may be answered by a reader
 * elsewhere) and must read back as their blocks.
 */
export function* verifyRun(
  run: Run,
  diff: readonly BlockChange[],
  list: ItemList,
  ranges: readonly TextRange[],
  output: string,
  preludeFor: PreludeFor,
  blocks: readonly ProseNode[],
  reach = 1,
): Generator<WindowCheck, Verification, WindowOutcome> {
  const sameBefore: number[] = [];
  const sameAfter: number[] = [];
  for (let i = 0; i < list.items.length; i++) {
    const entry = diff[list.itemEntry[i]!]!;
    if (entry.kind !== 'same') continue;
    if (list.itemEntry[i]! < run.start) sameBefore.push(i);
    else if (list.itemEntry[i]! > run.end) sameAfter.push(i);
  }
  const before = sameBefore.length >= reach ? sameBefore[sameBefore.length - reach]! : -1;
  const after = sameAfter.length >= reach ? sameAfter[reach - 1]! : -1;
  const whole = before < 0 && after < 0;
  const windowStart = before >= 0 ? windowLineStart(output, ranges[before]!.from) : 0;
  const windowEnd = after >= 0 ? ranges[after]!.to : output.length;
  const first = before >= 0 ? list.itemCur[before]! : 0;
  const last = after >= 0 ? list.itemCur[after]! : blocks.length - 1;
  const reason = `verification failed for blocks ${first + 1}-${last + 1}`;
  const window = output.slice(windowStart, windowEnd);
  const prelude = preludeFor(window);
  const outcome = yield { text: prelude.text + window, preludeCount: prelude.count, blocks: blocks.slice(first, last + 1) };
  if (outcome.count !== last - first + 1) return { ok: false, reason, failing: null, whole };
  if (outcome.differing.length > 0) {
    const differing = outcome.differing.map((j) => first + j);
    const failing: number[] = [];
    const covered = new Set<number>();
    for (let i = run.start; i <= run.end; i++) {
      const entry = diff[i]!;
      if (entry.kind === 'deleted' || !differing.includes(entry.cur)) continue;
      failing.push(i);
      covered.add(entry.cur);
    }
    return { ok: false, reason, failing: covered.size === differing.length ? failing : null, whole };
  }
  const sources = new Map<number, SourceNode | null>();
  const shift = windowStart - prelude.text.length;
  for (let j = first; j <= last; j++) {
    const node = outcome.nodes?.[j - first] ?? null;
    sources.set(j, node && { ...node, from: node.from + shift, to: node.to + shift });
  }
  return { ok: true, sources };
}

/** Raises the levels of a failed run's entries; false when nothing could be raised. */
export function raiseLevels(levels: number[], run: Run, failing: readonly number[] | null): boolean {
  const considered: number[] = [];
  if (failing) considered.push(...failing);
  else for (let i = run.start; i <= run.end; i++) considered.push(i);
  const highest = Math.max(...considered.map((i) => levels[i]!));
  if (highest < 3) {
    for (const i of considered) levels[i] = highest + 1;
    return true;
  }
  let raised = false;
  for (let i = run.start; i <= run.end; i++) {
    if (levels[i]! < 3) {
      levels[i] = 3;
      raised = true;
    }
  }
  return raised;
}

/** The map of a spliced output from each block's place in it: null children unless every place is known. */
function mapOfPlaces(output: string, places: ReadonlyArray<SourceNode | null>): SourceMap {
  const complete = places.every((node) => node !== null);
  return { text: output, empty: false, root: { from: 0, to: output.length, children: complete ? (places as SourceNode[]) : null, content: null, inline: null } };
}

/** The source node of each current block in a spliced output: copied blocks keep their base nodes, checked windows give the others. */
function placesOf(
  list: ItemList,
  ranges: readonly TextRange[],
  diff: readonly BlockChange[],
  nodes: readonly SourceNode[],
  count: number,
  sources: ReadonlyMap<number, SourceNode | null>,
): Array<SourceNode | null> {
  const places: Array<SourceNode | null> = new Array<SourceNode | null>(count).fill(null);
  for (let i = 0; i < list.items.length; i++) {
    const entry = diff[list.itemEntry[i]!]!;
    if (entry.kind !== 'same') continue;
    const node = nodes[entry.base]!;
    const range = ranges[i]!;
    if (range.to - range.from === node.to - node.from) places[entry.cur] = { ...node, from: range.from, to: range.to };
  }
  for (const [cur, node] of sources) if (node && !places[cur]) places[cur] = node;
  return places;
}

/** The first kept definition line that a spliced output lost, checked against its map (or its parse). */
function lostDefinition(tools: MarkdownTools, kept: readonly KeptDefinition[], output: string, map: SourceMap, doc: ProseNode): string | null {
  if (kept.length === 0) return null;
  let spans = mapSpans(map, doc);
  if (!spans) {
    const tree = tools.parse(output).tree;
    spans = tree ? treeSpans(tree) : null;
  }
  if (!spans) return null;
  return missingDefinition(kept, linesOutsideBlocks(output, spans));
}

/** Lookup of the blocks that one HTML re-read produced (registered by the editor). */
let rereadGroupAt: RereadGroupLookup | null = null;

export function setRereadGroupLookup(lookup: RereadGroupLookup | null): void {
  rereadGroupAt = lookup;
}

/**
 * A save plan for the body document against the save base: spliced where the edit allows and
 * every changed run reads back as the document (widened over its neighbours when it does not),
 * else the whole body written again with the reason. Every window is read back on the page.
 */
export function buildSavePlan(tools: MarkdownTools, base: SaveBase, body: ProseNode, options: SaveOptions = {}): PreparedSave {
  const steps = savePlanSteps(tools, base, body, options);
  let step = steps.next();
  while (!step.done) step = steps.next(step.value ? readWindow(tools, step.value) : undefined);
  return step.value;
}

/**
 * The plan `buildSavePlan` makes, with each window read back by `read`: a long one, say, by a
 * reader off the page's thread, while the page goes on. The plan is of the body and base as they
 * were when it was asked for.
 */
export async function buildSavePlanWith(
  tools: MarkdownTools,
  base: SaveBase,
  body: ProseNode,
  options: SaveOptions,
  read: (check: WindowCheck) => WindowOutcome | Promise<WindowOutcome>,
  /** Work between two pauses, in milliseconds. */
  sliceMs = PLAN_SLICE_MS,
): Promise<PreparedSave> {
  const steps = savePlanSteps(tools, base, body, options, sliceMs);
  let step = steps.next();
  // The page goes on at each pause: every step between two of them walks the document once.
  while (!step.done) {
    if (step.value) {
      const reading = performance.now();
      const outcome = await read(step.value);
      noteStep('save plan: window read back', reading);
      step = steps.next(outcome);
    } else {
      await yieldToPage();
      step = steps.next(undefined);
    }
  }
  return step.value;
}

/** Work between two pauses of a plan's making where the page may go on, in milliseconds. */
const PLAN_SLICE_MS = 30;

/** A pause (null) of a plan's making, once `clock.sliceMs` have passed since `clock.start`. */
function* pause(clock: { start: number; sliceMs: number }): Generator<null, void, unknown> {
  if (performance.now() - clock.start < clock.sliceMs) return;
  yield null;
  clock.start = performance.now();
}

/**
 * The making of a save plan, handing out each window it reads back and taking how it read, and
 * pausing (null) between its steps over the whole document, where the page may go on meanwhile.
 */
function* savePlanSteps(
  tools: MarkdownTools,
  base: SaveBase,
  body: ProseNode,
  options: SaveOptions,
  sliceMs = Number.POSITIVE_INFINITY,
): Generator<WindowCheck | null, PreparedSave, WindowOutcome | undefined> {
  const clock = { start: performance.now(), sliceMs };
  const baseDoc = base.doc;
  const doc = writtenMarkers(tools, baseDoc, trimTrailingEmptyParagraphs(baseDoc, yield* normaliseInSteps(baseDoc, body, () => pause(clock))));
  yield* pause(clock);
  const kept = yield* keptDefinitionsInSteps(tools, base, doc, () => pause(clock));
  yield* pause(clock);
  const later = options.readBackLater === true;
  const map = base.map;
  // A loaded document written whole keeps its definitions where they stood and its references as such.
  const placed = (): Placement | null => (baseDoc && map && mapAgrees(map, baseDoc) ? placeDefinitions(map, baseDoc, doc, kept) : null);
  const full = (reason: string, definitions: readonly KeptDefinition[] = kept): PreparedSave =>
    fullPlan(tools, doc, reason, definitions, later, definitions === kept ? placed() : null);
  if (options.fullReason !== undefined) return full(options.fullReason);
  if (!baseDoc || !map) return full('no source map', []);
  if (map.empty) return freshPlan(tools, doc, later);
  const nodes = map.root.children;
  // A map that does not describe its base document block for block must never be spliced from.
  if (!nodes || !mapAgrees(map, baseDoc)) return full('document structure not mapped');
  const splicer = newSplicer(tools, map.text, baseDoc, map);
  const gaps = topLevelGaps(map.text, nodes);
  yield* pause(clock);

  if (isEmptyDocument(doc)) {
    const out = new SegmentBuilder();
    joinItems([], gaps, out);
    let text = segmentsText(out.segments, map.text);
    const segments = text.trim() === '' ? [] : out.segments;
    if (segments.length === 0) text = '';
    const lines = text.split('\n').map((line) => line.trim()).filter((line) => line !== '');
    const missing = missingDefinition(kept, lines);
    if (missing !== null) return full(`the reference definition ${missing} was not kept`);
    return splicedPlan(segments, [], doc, text, null);
  }
  if (nodes.length === 0) return spliceAfterDefinitions(tools, splicer, doc, later);

  const baseBlocks = childrenOf(baseDoc);
  const blocks = childrenOf(doc);
  const diff: BlockChange[] = diffBlocks(baseBlocks, blocks).map((entry) => ({ ...entry }));
  findHeldTail(gaps, blocks, true, rereadGroupAt);
  const levels = diff.map(() => 1);
  const held: HeldChoice | null = base.held ? { blocks: base.held, skip: new Set() } : null;
  const prelude = verificationPrelude(tools, map, nodes, doc, kept);
  splicer.usePrelude(prelude);
  yield* pause(clock);
  let reason = '';
  // Each run is read with its nearest unchanged blocks, then, when no coarser writing helps, with
  // the whole text. Unchanged blocks are never written again: what they read back as is their own text.
  const wholeRead = new Set<number>();
  // Runs that read back differently even with the whole text: written as finely as they allow, and
  // the plan says how the text reads back, so that the user is asked before it is written.
  const unsettled = new Set<number>();
  for (let pass = 0; pass < PASS_LIMIT; pass++) {
    const runs = formRuns(diff);
    gaps.guardStartRule = options.guardStartRule === true || diff.some((entry) => (entry.kind === 'changed' || entry.kind === 'inserted') && blocks[entry.cur]!.type.name === 'hr');
    const list = buildItems(splicer, gaps, diff, runs, levels, baseBlocks, blocks, nodes, held);
    closeOpenFences(splicer, list, blocks, map.text);
    const out = new SegmentBuilder();
    const ranges = joinItems(list.items, gaps, out);
    let output = segmentsText(out.segments, map.text);
    if (map.text.endsWith('\n') && !output.endsWith('\n')) {
      out.text('\n');
      output += '\n';
    }
    const sources = new Map<number, SourceNode | null>();
    const failed: Array<{ run: Run; failing: number[] | null; whole: boolean }> = [];
    for (const run of runs) {
      if (unsettled.has(run.start)) continue;
      yield* pause(clock);
      const reach = wholeRead.has(run.start) ? Number.POSITIVE_INFINITY : 1;
      const result = yield* (verifyRun(run, diff, list, ranges, output, prelude, blocks, reach) as Generator<WindowCheck, Verification, WindowOutcome | undefined>);
      if (result.ok) {
        for (const [cur, node] of result.sources) sources.set(cur, node);
      } else {
        failed.push({ run, failing: result.failing, whole: result.whole });
        reason = result.reason;
      }
    }
    if (failed.length === 0) {
      yield* pause(clock);
      const places = placesOf(list, ranges, diff, nodes, blocks.length, sources);
      const newMap = mapOfPlaces(output, places);
      if (unsettled.size > 0) {
        // The first block that could not be written to read back as shown, for the question.
        const first = Math.min(...[...unsettled].map((start) => diff.slice(start).find((entry) => entry.kind !== 'deleted')?.cur ?? blocks.length - 1));
        const written = { list, ranges, places, first };
        return yield* (unsettledPlan(tools, out.segments, output, doc, blocks, kept, written) as Generator<WindowCheck, PreparedSave, WindowOutcome | undefined>);
      }
      yield* pause(clock);
      const lost = lostDefinition(tools, kept, output, newMap, doc);
      if (lost !== null) return full(`the reference definition ${lost} was not kept`);
      // A map without structure is of no use to the next save: the commit reads the text again instead.
      return splicedPlan(out.segments, [], doc, output, newMap.root.children ? newMap : null);
    }
    for (const { run, failing, whole } of failed) {
      if (leaveOutHeld(list, run, held) || raiseLevels(levels, run, failing)) continue;
      if (!whole) {
        wholeRead.add(run.start);
        continue;
      }
      unsettled.add(run.start);
      for (let i = run.start; i <= run.end; i++) levels[i] = 1;
    }
  }
  return full(`verification did not settle (${reason})`);
}

/**
 * The plan of a splice some of whose runs read back differently whatever way they are written:
 * the output read back whole, and its first difference told as the plan's mismatch (none when the
 * whole text reads back as the document after all).
 */
function* unsettledPlan(
  tools: MarkdownTools,
  segments: Segment[],
  output: string,
  doc: ProseNode,
  blocks: readonly ProseNode[],
  kept: readonly KeptDefinition[],
  written: { list: ItemList; ranges: readonly TextRange[]; places: ReadonlyArray<SourceNode | null>; first: number },
): Generator<WindowCheck, PreparedSave, WindowOutcome> {
  const outcome = yield { text: output, preludeCount: 0, blocks };
  let mismatch: string | null = null;
  let map: SourceMap | null = null;
  if (outcome.count !== blocks.length) {
    const how = outcome.count < blocks.length ? 'runs into a block beside it' : 'reads as more blocks than one';
    mismatch = `${countMismatch(outcome.count, blocks.length)}: block ${written.first + 1} (${typeLabel(doc.child(written.first))}) ${how}`;
  }
  else if (outcome.differing.length > 0) mismatch = differentBlock(doc, outcome.differing[0]!);
  else {
    const nodes = outcome.nodes?.every((node) => node !== null) ? (outcome.nodes as SourceNode[]) : null;
    map = { text: output, empty: false, root: { from: 0, to: output.length, children: nodes, content: null, inline: null } };
    const lost = lostDefinition(tools, kept, output, map, doc);
    if (lost !== null) mismatch = `the reference definition ${lost} does not read back`;
    if (!nodes || mismatch !== null) map = null;
  }
  if (mismatch !== null) map = yield* writtenMap(output, blocks, written);
  const plan: SavePlan = mismatch === null ? { kind: 'spliced', segments, fallbacks: [] } : { kind: 'spliced', segments, fallbacks: [], mismatch };
  return { plan, doc, text: output, map, parsed: null };
}

/**
 * Where a splice that reads back differently put each block: copied blocks and checked windows
 * tell it, and a block written anew is found by reading its own text alone. Saved anyway, the text
 * is then spliced from again block by block (every other block copied, list markers as written),
 * rather than written whole. Null when some block's place is not known.
 */
function* writtenMap(
  output: string,
  blocks: readonly ProseNode[],
  written: { list: ItemList; ranges: readonly TextRange[]; places: ReadonlyArray<SourceNode | null> },
): Generator<WindowCheck, SourceMap | null, WindowOutcome> {
  const places = [...written.places];
  for (let i = 0; i < written.list.items.length; i++) {
    const cur = written.list.itemCur[i];
    if (cur === null || cur === undefined || places[cur]) continue;
    const range = written.ranges[i]!;
    const alone = yield { text: output.slice(range.from, range.to), preludeCount: 0, blocks: [blocks[cur]!] };
    const node = alone.count === 1 && alone.differing.length === 0 ? alone.nodes?.[0] : null;
    if (!node) return null;
    places[cur] = { ...node, from: node.from + range.from, to: node.to + range.from };
  }
  return places.every((node) => node !== null) ? mapOfPlaces(output, places) : null;
}

/** The save base after a plan's body `written` ("\n" line breaks) was written. */
export function commitPlan(tools: MarkdownTools, prepared: PreparedSave, written: string): SaveBase {
  if (prepared.map && prepared.text === written) return { doc: prepared.doc, map: prepared.map };
  const plan = prepared.plan;
  const parsed = prepared.parsed;
  if (plan.kind !== 'spliced' && plan.mismatch === null && parsed && (written === parsed.text || written === parsed.text + '\n')) {
    // The text as read back (a final line break more or less changes no block's place).
    if (parsed.map) return { doc: prepared.doc, map: { ...parsed.map, text: written, root: { ...parsed.map.root, to: written.length } } };
    if (parsed.tree) return { doc: prepared.doc, map: buildSourceMap(parsed.tree, prepared.doc, written) };
  }
  // The text written is the one the plan read back: that reading stands, rather than a second one.
  const read = parsed && !parsed.map && written === parsed.text ? parsed : tools.parse(written);
  if (read.tree && nodesEqual(read.doc, prepared.doc)) {
    return { doc: prepared.doc, map: buildSourceMap(read.tree, prepared.doc, written) };
  }
  if (plan.kind === 'spliced' && read.tree) {
    // A splice written though one of its blocks reads back differently: every block still stands
    // where it was read, so the next save copies the others again rather than writing them all.
    const map = buildSourceMap(read.tree, prepared.doc, written);
    if (mapAgrees(map, prepared.doc)) return { doc: prepared.doc, map };
  }
  return { doc: prepared.doc, map: flatSourceMap(written), tree: read.tree };
}

/**
 * The Markdown of the top-level blocks of a body document from block `index` to its end, as a
 * splice against the save base would write them (no read-back check); null when the base has no
 * mapped blocks or no item stands for that block. The HTML re-read reads a run of blocks from it.
 */
export function blockSourceFromIndex(tools: MarkdownTools, base: SaveBase, body: ProseNode, index: number): string | null {
  const baseDoc = base.doc;
  const map = base.map;
  const nodes = map?.root.children;
  if (!baseDoc || !map || map.empty || !nodes || nodes.length === 0) return null;
  const doc = normaliseForSave(baseDoc, body);
  const splicer = newSplicer(tools, map.text, baseDoc, map);
  const gaps = topLevelGaps(map.text, nodes);
  const baseBlocks = childrenOf(baseDoc);
  const blocks = childrenOf(doc);
  const diff: BlockChange[] = diffBlocks(baseBlocks, blocks).map((entry) => ({ ...entry }));
  const levels = diff.map(() => 1);
  const list = buildItems(splicer, gaps, diff, formRuns(diff), levels, baseBlocks, blocks, nodes);
  closeOpenFences(splicer, list, blocks, map.text);
  const out = new SegmentBuilder();
  const ranges = joinItems(list.items, gaps, out);
  const output = segmentsText(out.segments, map.text);
  const item = list.itemCur.indexOf(index);
  if (item < 0) return null;
  const range = ranges[item]!;
  const own = output.slice(range.from, range.to).replace(/\n+$/, '');
  return `${own}${output.slice(range.to)}`.replace(/\n+$/, '');
}
