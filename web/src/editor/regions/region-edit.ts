import { editorViewCtx, parserCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { Fragment, Mark, type Node as ProseNode, type ResolvedPos, type Schema } from '@milkdown/kit/prose/model';
import { NodeSelection, TextSelection, type EditorState } from '@milkdown/kit/prose/state';
import { Transform } from '@milkdown/kit/prose/transform';
import type { EditorView } from '@milkdown/kit/prose/view';
import { definitionText, documentReferences, restoreReferenceForms } from './link-references';
import { loadedSourceCtx, type LoadedSourceLookup } from '../core/context';
import { nodeTypeOf } from '../core/schema-types';
import { hasMarker, markerMarkType, nextRegionId, regionMarkOf, sourceMarkType, withoutRegionMarks } from './region-marks';
import {
  applyInsertions,
  findRegions,
  growthOf,
  inlineSource,
  isRegionUnchanged,
  isTypedRegion,
  markRanges,
  originalFragment,
  passedInOwn,
  regionSource,
  regionsInBlock,
  regionText,
  syntaxTextAt,
  textblockAt,
  type SourceInsertion,
  type SourceRegion,
} from './region-source';
import { atomSourceEntry, headingUnderline, isSourceMark, prefixSourceEntry } from './region-table';

// Opening, typing in and collapsing inline source regions. Every operation adds steps to a
// transaction its caller owns; none dispatches.

export type RegionCandidate = { kind: 'inline'; from: number; to: number } | { kind: 'prefix'; pos: number };

export interface RegionCaret {
  anchor: number;
  head: number;
  /** The marks the caret stands in. */
  effective: readonly Mark[];
  /** The caret was just placed by a pointer press. */
  pointer: boolean;
}

/**
 * Text to inline content, or null when it does not read as one paragraph; with the loaded text's
 * characters for a stretch of the document, where the editor has a loaded text.
 */
export type ParseFunction = ((text: string) => Fragment | null) & { loaded?: LoadedSourceLookup };

interface Span {
  from: number;
  to: number;
}

// --- where regions open -----------------------------------------------------------------------

function isJoinable(node: ProseNode): boolean {
  if (node.isText) return !regionMarkOf(node.marks);
  return node.type.name === 'hardbreak' || atomSourceEntry(node) !== undefined;
}

/** The inline run that opens at a position of a text block, or null. */
function inlineCandidateAt($pos: ResolvedPos, explicit: Span | null): RegionCandidate | null {
  const block = $pos.parent;
  const start = $pos.start();
  const p = $pos.pos;
  const ranges = markRanges(block.content, start);
  const taken: Span[] = ranges.filter((range) => range.from <= p && p <= range.to);
  if (explicit) {
    taken.push(explicit);
  } else {
    const before = $pos.nodeBefore;
    const after = $pos.nodeAfter;
    if (before && atomSourceEntry(before)) taken.push({ from: p - before.nodeSize, to: p });
    if (after && atomSourceEntry(after)) taken.push({ from: p, to: p + after.nodeSize });
  }
  if (taken.length === 0) return null;
  const rest = ranges.filter((range) => !taken.includes(range));
  for (let grew = true; grew; ) {
    grew = false;
    for (let i = rest.length - 1; i >= 0; i--) {
      const range = rest[i]!;
      if (taken.some((span) => range.from < span.to && range.to > span.from)) {
        taken.push(range);
        rest.splice(i, 1);
        grew = true;
      }
    }
  }
  const from = Math.min(...taken.map((span) => span.from));
  const to = Math.max(...taken.map((span) => span.to));
  let joinable = true;
  block.forEach((child, offset) => {
    const a = start + offset;
    if (a < to && a + child.nodeSize > from && !isJoinable(child)) joinable = false;
  });
  return joinable ? { kind: 'inline', from, to } : null;
}

/** Where regions may open for the state's selection: the inline run at the head, then the block's prefix. */
export function regionCandidates(state: Pick<EditorState, 'doc' | 'selection'>): RegionCandidate[] {
  const { selection, doc } = state;
  let pos: number;
  let explicit: Span | null = null;
  if (selection instanceof NodeSelection) {
    if (!selection.node.isInline || !atomSourceEntry(selection.node)) return [];
    explicit = { from: selection.from, to: selection.to };
    pos = selection.from;
  } else {
    if (!(selection instanceof TextSelection) && selection.$from.parent !== selection.$to.parent) return [];
    pos = selection.head;
  }
  const $pos = doc.resolve(pos);
  if ($pos.depth === 0 || !$pos.parent.isTextblock) return [];
  const candidates: RegionCandidate[] = [];
  const inline = inlineCandidateAt($pos, explicit);
  if (inline) candidates.push(inline);
  if (prefixSourceEntry($pos.parent)) candidates.push({ kind: 'prefix', pos: $pos.before() });
  return candidates;
}

// --- opening ------------------------------------------------------------------------------------

/** A position of the run mapped into its opened form. */
function mapIntoRun(p: number, insertions: SourceInsertion[], run: Span, caret: RegionCaret): number {
  let mapped = p;
  for (const insertion of insertions) if (insertion.pos < p) mapped += growthOf(insertion);
  if (p === run.from || (caret.pointer && p === run.to)) return mapped;
  for (const insertion of insertions) {
    if (insertion.pos !== p) continue;
    if (insertion.atom) break;
    const passes =
      p === run.to ||
      (insertion.role === 'close' && insertion.mark !== null && !insertion.mark.isInSet(caret.effective)) ||
      (insertion.role === 'open' && insertion.mark !== null && insertion.mark.isInSet(caret.effective));
    if (!passes) break;
    mapped += insertion.text.length;
  }
  return mapped;
}

function shift(p: number, at: number, by: number): number {
  return p >= at ? p + by : p;
}

/**
 * Opens one candidate in the transaction with the given id; answers the caret mapped into it. With
 * `loaded`, a run that stands in the loaded text as it was shows that text's own characters.
 */
export function openRegion(tr: Transform, candidate: RegionCandidate, caret: RegionCaret, id: number, loaded?: LoadedSourceLookup): RegionCaret {
  const schema = tr.doc.type.schema;
  if (candidate.kind === 'prefix') {
    const block = textblockAt(tr.doc, candidate.pos);
    const entry = block && prefixSourceEntry(block);
    if (!block || !entry) return caret;
    // A heading the loaded text underlines shows its underline, on a line of its own after the text.
    const loadedBlock = loaded?.(tr.doc, candidate.pos + 1, candidate.pos + 1)?.block;
    const underline = loadedBlock === undefined ? null : headingUnderline(block, loadedBlock);
    const text = underline === null ? entry.prefix(block) : `\n${underline}`;
    if (underline !== null && loaded) noteReadOn(tr.doc, candidate.pos, id, loaded);
    const mark = sourceMarkType(schema).create({ id, kind: entry.name, source: text, original: '[]' });
    const at = underline === null ? candidate.pos + 1 : candidate.pos + 1 + block.content.size;
    tr.insert(at, schema.text(text, [markerMarkType(schema).create({ code: false }), mark]));
    if (underline !== null) return caret;
    return { ...caret, anchor: shift(caret.anchor, at, text.length), head: shift(caret.head, at, text.length) };
  }
  const { from, to } = candidate;
  const fragment = tr.doc.slice(from, to).content;
  const written = inlineSource(fragment, from);
  const { source, insertions } = regionSource(fragment, from, loaded?.(tr.doc, from, to)?.span ?? null, written);
  const mark = sourceMarkType(schema).create({ id, kind: 'inline', source, original: JSON.stringify(fragment.toJSON() ?? []) });
  applyInsertions(tr, from, fragment.size, insertions, mark);
  const run = { from, to };
  const growthBefore = (list: readonly SourceInsertion[], p: number): number =>
    list.reduce((sum, insertion) => sum + (insertion.pos < p ? growthOf(insertion) : 0), 0);
  const mapOne = (p: number): number => {
    if (p < from) return p;
    if (p > to) return p + insertions.reduce((sum, insertion) => sum + growthOf(insertion), 0);
    if (insertions === written.insertions) return mapIntoRun(p, insertions, run, caret);
    // The caret passes as much of the loaded text's syntax there as it would of the writer's.
    const passed = mapIntoRun(p, written.insertions, run, caret) - p - growthBefore(written.insertions, p);
    return p + growthBefore(insertions, p) + passedInOwn(passed, syntaxTextAt(written.insertions, p), syntaxTextAt(insertions, p));
  };
  return { ...caret, anchor: mapOne(caret.anchor), head: mapOne(caret.head) };
}

// --- typing ---------------------------------------------------------------------------------------

/**
 * Inserts a typed region of just an opening and a closing delimiter at `pos`; answers the position
 * between them.
 */
export function insertSourcePair(tr: Transform, pos: number, open: string, close: string, code: boolean): number {
  const schema = tr.doc.type.schema;
  const marks = withoutRegionMarks(tr.doc.resolve(pos).marks());
  const plain = marks.filter((mark) => !isSourceMark(mark));
  const outer = marks.filter(isSourceMark);
  const regionMark = sourceMarkType(schema).create({
    id: nextRegionId(),
    kind: 'inline',
    source: open + close,
    original: '[]',
    outer: JSON.stringify(outer.map((mark) => mark.toJSON())),
  });
  const all = Mark.setFrom([...plain, markerMarkType(schema).create({ code }), regionMark]);
  tr.insert(pos, schema.text(open + close, all));
  return pos + open.length;
}

/**
 * Whether an inline region's source text ends (or, with `end` false, starts) with the source of an
 * inline element, such as a footnote reference or an image, rather than with a mark's delimiter.
 */
function edgeIsElement(region: Mark, end: boolean): boolean {
  const content = originalFragment(region.type.schema, String(region.attrs['original']));
  const node = end ? content.lastChild : content.firstChild;
  return !!node && !node.isText && !node.marks.some(isSourceMark);
}

// A run of one delimiter character: "*_" closes emphasis with "*" inside one with "_", each run
// flanking on its own.
const LEADING_RUN = /^([*_~=^+])\1*/;
const TRAILING_RUN = /([*_~=^+])\1*$/;
const PUNCTUATION = /[\p{P}\p{S}]/u;
const WORD_CHARACTER = /[^\s\p{P}\p{S}]/u;

/**
 * Whether `typed`, standing just outside the delimiter run `run` whose other side holds `inner`,
 * keeps the run from closing (or opening): a word character against a run that punctuation stands
 * inside, as in "_it._" followed by a letter. No delimiter can write that formatting.
 */
function typedBlocksRun(run: string, inner: string, typed: string): boolean {
  return run !== '' && PUNCTUATION.test(inner) && WORD_CHARACTER.test(typed);
}

/**
 * The emphasis run at the outer edge of a delimiter text and the character just inside it: the
 * delimiters of neighbouring marks share one text ("**[" opens strong and a link).
 */
function edgeRun(delimiters: string, inside: string, opening: boolean): [string, string] {
  const run = (opening ? LEADING_RUN : TRAILING_RUN).exec(delimiters)?.[0] ?? '';
  if (run === delimiters) return [run, inside];
  return [run, opening ? delimiters.charAt(run.length) : delimiters.charAt(delimiters.length - run.length - 1)];
}

/**
 * The marks text typed at `pos` takes in and beside open regions, or null for ordinary typing.
 * Text typed just outside a mark's delimiter at either end of an inline region stays outside the
 * region, unless it would keep the delimiter from closing or opening (`typedBlocksRun`): then it goes
 * into the region's source text, as the user sees it there, and the region reads back as its source
 * says (both "_" of "_it._" followed by a letter become literal), where text outside would leave
 * formatting that no delimiter can write. Beside an inline element's source it stays outside.
 */
export function typingMarks(doc: ProseNode, pos: number, typed = ''): readonly Mark[] | null {
  const $pos = doc.resolve(pos);
  if (!$pos.parent.isTextblock) return null;
  const spot = typingSpot(doc, $pos, typed);
  for (const [when, marks] of TYPING_CASES) if (when(spot)) return marks(spot);
  return null;
}

/** What the marks of typed text are decided on: the nodes either side of the caret and their regions. */
interface TypingSpot {
  before: ProseNode | null;
  after: ProseNode | null;
  /** The region of the text before; null where that is no text or stands in none. */
  beforeRegion: Mark | null;
  afterRegion: Mark | null;
  /** The node after stands in the region of the text before. */
  carried: boolean;
  /** The typed text would keep the delimiter that ends the text before from closing. */
  closeBlocked(): boolean;
  /** The node after opens an inline region the typed text would keep its delimiter from opening. */
  opensInline(): boolean;
}

function typingSpot(doc: ProseNode, $pos: ResolvedPos, typed: string): TypingSpot {
  const pos = $pos.pos;
  const before = $pos.nodeBefore;
  const after = $pos.nodeAfter;
  const beforeRegion = before?.isText ? regionMarkOf(before.marks) : null;
  const afterRegion = after ? regionMarkOf(after.marks) : null;
  const carried = after !== null && beforeRegion !== null && beforeRegion.isInSet(after.marks);
  const charAt = (at: number) => (at >= $pos.start() && at < $pos.end() ? doc.textBetween(at, at + 1, '', '\ufffc') : '');
  return {
    before,
    after,
    beforeRegion,
    afterRegion,
    carried,
    closeBlocked: () =>
      !edgeIsElement(beforeRegion!, true) && typedBlocksRun(...edgeRun(before!.text ?? '', charAt(pos - before!.nodeSize - 1), false), typed.slice(0, 1)),
    opensInline: () =>
      after !== null &&
      afterRegion?.attrs['kind'] === 'inline' &&
      hasMarker(after.marks) &&
      !carried &&
      !edgeIsElement(afterRegion, false) &&
      typedBlocksRun(...edgeRun(after.text ?? '', charAt(pos + after.nodeSize), true), typed.slice(-1)),
  };
}

const withoutMarker = (marks: readonly Mark[]): Mark[] => marks.filter((mark) => mark.type.name !== 'mdMarker');
const isInline = (region: Mark | null): boolean => region?.attrs['kind'] === 'inline';

/** The cases of typing in and beside regions, the first that holds deciding; none holds for ordinary typing. */
const TYPING_CASES: ReadonlyArray<readonly [when: (spot: TypingSpot) => boolean, marks: (spot: TypingSpot) => readonly Mark[] | null]> = [
  // After a block's prefix source (a heading's "# ", say) that does not go on after the caret: outside it,
  // unless into the inline region after.
  [(s) => s.beforeRegion !== null && !isInline(s.beforeRegion) && !s.carried, (s) => (s.opensInline() ? withoutMarker(s.after!.marks) : null)],
  // After source text that is no delimiter: in it.
  [(s) => s.beforeRegion !== null && !hasMarker(s.before!.marks), (s) => s.before!.marks],
  // Between a delimiter and source text of the same region: in the text.
  [(s) => s.carried && !hasMarker(s.after!.marks), (s) => s.after!.marks],
  // After a delimiter the region goes on after, or one the typed text would keep from closing: in its source text.
  [(s) => s.beforeRegion !== null && (s.carried || s.closeBlocked()), (s) => withoutMarker(s.before!.marks)],
  // After a region's closing delimiter: outside it.
  [(s) => s.beforeRegion !== null, (s) => withoutRegionMarks(s.before!.marks)],
  // Before an inline region's opening delimiter that the typed text would keep from opening: in its source text.
  [(s) => s.opensInline(), (s) => withoutMarker(s.after!.marks)],
  // After ordinary text, or before no region: ordinary typing.
  [(s) => s.before?.isText === true || s.afterRegion === null, () => null],
  // Before source text that is no delimiter (at the start of a block, or after an element): in it.
  [(s) => !hasMarker(s.after!.marks), (s) => s.after!.marks],
  // Before an inline region's opening delimiter: outside it; before a block's prefix, in its source text.
  [(s) => isInline(s.afterRegion), (s) => withoutRegionMarks(s.after!.marks)],
  [() => true, (s) => withoutMarker(s.after!.marks)],
];

/** The marks of text typed at `pos`, and whether it goes into a region. */
export function typingContext(view: EditorView, pos: number, typed = ''): { marks: readonly Mark[] | null; inRegion: boolean } {
  const marks = typingMarks(view.state.doc, pos, typed);
  if (!marks) return { marks: null, inRegion: false };
  const before = view.state.doc.resolve(pos).nodeBefore;
  return { marks, inRegion: regionMarkOf(marks) !== null || (before !== null && regionMarkOf(before.marks) !== null) };
}

// --- reading a region's text back -----------------------------------------------------------------

/** The editor's reader for region texts: the content of the one paragraph the text reads as, or null. */
export function inlineParser(ctx: Ctx): ParseFunction {
  const parse: ParseFunction = (text) => {
    // References are read with the definitions the document's links stand for.
    const labels = /\[[^]*\]/.test(text) ? shownReferences(ctx) : null;
    const definitions = labels ? definitionText(labels) : '';
    let doc: ProseNode | null | undefined;
    try {
      doc = ctx.get(parserCtx)(definitions ? `${text}\n\n${definitions}` : text);
    } catch {
      return null;
    }
    if (!doc || doc.childCount !== 1 || doc.firstChild!.type.name !== 'paragraph') return null;
    const content = doc.firstChild!.content;
    return labels ? restoreReferenceForms(content, labels) : content;
  };
  parse.loaded = (doc, from, to) => ctx.get(loadedSourceCtx.key)(doc, from, to);
  return parse;
}

function shownReferences(ctx: Ctx): ReturnType<typeof documentReferences> | null {
  try {
    const labels = documentReferences(ctx.get(editorViewCtx).state.doc);
    return labels.size > 0 ? labels : null;
  } catch {
    return null;
  }
}

/** A text as plain content: line feeds become line breaks, a backslash before one a hard break. */
export function plainContent(schema: Schema, text: string): Fragment {
  const nodes: ProseNode[] = [];
  const hardbreak = schema.nodes['hardbreak'];
  const lines = text.split('\n');
  lines.forEach((line, index) => {
    const last = index === lines.length - 1;
    const hard = !last && hardbreak !== undefined && line.endsWith('\\');
    const piece = hard ? line.slice(0, -1) : line;
    if (piece) nodes.push(schema.text(piece));
    if (!last) nodes.push(hardbreak ? hardbreak.create({ isInline: !hard }) : schema.text('\n'));
  });
  return Fragment.from(nodes);
}

/**
 * A text that starts with a tag or comment reads as an HTML block on a line of its own, yet inside a
 * paragraph it is inline HTML: it is read after a letter, which is then cut off.
 */
function parseAfterLetter(text: string, parse: ParseFunction): Fragment | null {
  if (!text.startsWith('<')) return null;
  const parsed = parse(`x${text}`);
  const first = parsed?.firstChild;
  if (!parsed || !first?.isText || first.marks.length > 0 || !first.text?.startsWith('x')) return null;
  return parsed.cut(1);
}

/**
 * Parses a region's text. A paragraph loses the white space at its edges, so that is kept apart
 * as plain text; a text that reads as no single paragraph stays plain text, never dropped.
 */
function readRegionText(schema: Schema, text: string, parse: ParseFunction): Fragment {
  const lead = /^[ \t]*/.exec(text)![0];
  const body = text.slice(lead.length);
  const trail = /[ \t]*$/.exec(body)![0];
  const middle = body.slice(0, body.length - trail.length);
  const parsed = middle ? parse(middle) ?? parseAfterLetter(middle, parse) : null;
  if (!parsed) return plainContent(schema, text);
  const nodes: ProseNode[] = [];
  if (lead) nodes.push(schema.text(lead));
  parsed.forEach((node) => nodes.push(node));
  if (trail) nodes.push(schema.text(trail));
  return Fragment.from(nodes);
}

/** Replaces [from, to) by the fragment, touching only where they differ. */
function replaceMinimal(tr: Transform, from: number, to: number, next: Fragment): void {
  const current = tr.doc.slice(from, to).content;
  const first = current.findDiffStart(next);
  if (first === null) return;
  const end = current.findDiffEnd(next) ?? { a: current.size, b: next.size };
  let { a, b } = end;
  const excess = first - Math.min(a, b);
  if (excess > 0) {
    a += excess;
    b += excess;
  }
  tr.replaceWith(from + first, from + a, next.cut(first, b));
}

function outerMarks(schema: Schema, mark: Mark | null): Mark[] {
  if (!mark) return [];
  try {
    const json = JSON.parse(String(mark.attrs['outer'])) as unknown;
    if (!Array.isArray(json)) return [];
    return json.map((entry) => Mark.fromJSON(schema, entry));
  } catch {
    return [];
  }
}

/** Puts an unchanged inline region back exactly as it was before it opened. */
function restoreRegion(tr: Transform, region: SourceRegion): void {
  const schema = tr.doc.type.schema;
  const fragment = originalFragment(schema, region.original);
  const { insertions } = regionSource(fragment, region.from, region.source);
  let growth = 0;
  const placed = insertions.map((insertion) => {
    const at = insertion.pos + growth;
    growth += growthOf(insertion);
    return { insertion, at };
  });
  for (let i = placed.length - 1; i >= 0; i--) {
    const { insertion, at } = placed[i]!;
    if (insertion.atom) tr.replaceWith(at, at + insertion.text.length, insertion.atom);
    else tr.delete(at, at + insertion.text.length);
  }
  tr.removeMark(region.from, region.from + fragment.size, sourceMarkType(schema));
}

/** What a heading's underline region saw of the loaded text when it opened (see `noteReadOn`), by region id. */
interface ReadOn {
  heading: Fragment;
  own: string;
  /** The paragraph on the very next line, and its loaded characters, if any. */
  next: { node: ProseNode; after: string } | null;
}
const readOns = new Map<number, ReadOn>();
const READ_ONS_KEPT = 64;

/**
 * Notes, as an underline region opens, the heading's text as the loaded text has it, and a paragraph
 * that starts on the very next line after the heading with its loaded characters: should the
 * underline stop being one, the heading's text is read as the file then reads it, on into that
 * paragraph. Kept by region id, so that a save in between (which replaces the loaded text) changes
 * nothing.
 */
function noteReadOn(doc: ProseNode, pos: number, id: number, loaded: LoadedSourceLookup): void {
  const $block = doc.resolve(pos);
  const heading = $block.nodeAfter;
  if (!heading || heading.content.size === 0) return;
  const own = loaded(doc, pos + 1, pos + 1 + heading.content.size);
  if (!own?.span) return;
  const next = $block.parent.maybeChild($block.index() + 1);
  const nextPos = pos + heading.nodeSize;
  const after = next?.type.name === 'paragraph' && next.content.size > 0 ? loaded(doc, nextPos + 1, nextPos + 1 + next.content.size) : null;
  const reads = !!after?.span && own.text === after.text && /^\r?\n[ \t>]*$/.test(own.text.slice(own.to, after.from));
  readOns.set(id, { heading: heading.content, own: own.span, next: reads ? { node: next!, after: after!.span! } : null });
  if (readOns.size > READ_ONS_KEPT) readOns.delete(readOns.keys().next().value!);
}

/** What was noted of the heading a region stands in, while its text is still as it was then. */
function notedHeading(doc: ProseNode, region: SourceRegion): ReadOn | null {
  const noted = readOns.get(region.id);
  const heading = doc.resolve(region.blockPos).nodeAfter;
  return noted && heading?.content.cut(0, region.from - region.blockPos - 1).eq(noted.heading) ? noted : null;
}

/**
 * An underline that stopped being one leaves the heading's text a paragraph, which reads on into the
 * paragraph noted when the region opened, both still as they were: the content of the one paragraph
 * that text then holds, so that the document shows what the file reads as.
 */
function readOnInto(doc: ProseNode, region: SourceRegion, text: string, parse: ParseFunction): Fragment | null {
  const noted = notedHeading(doc, region);
  const $block = doc.resolve(region.blockPos);
  const next = $block.parent.maybeChild($block.index() + 1);
  if (!noted?.next || !next?.eq(noted.next.node)) return null;
  const line = text.slice(1).replace(/^[ \t>]*/, '');
  return parse(`${noted.own}\n${line}\n${noted.next.after}`);
}

/**
 * Closes one region: restored, deleted, read back as a prefix, or parsed again from its text; a
 * heading whose underline stopped being one with the paragraph it then reads on into.
 */
export function collapseRegion(tr: Transform, region: SourceRegion, parse: ParseFunction): void {
  const schema = tr.doc.type.schema;
  const text = regionText(tr.doc, region);
  if (isRegionUnchanged(tr.doc, region)) {
    if (region.kind === 'inline' && !isTypedRegion(region)) restoreRegion(tr, region);
    else tr.delete(region.from, region.to);
    return;
  }
  const { from, to, blockPos } = region;
  if (region.kind !== 'inline') {
    const readOn = text.startsWith('\n') ? readOnInto(tr.doc, region, text, parse) : null;
    const own = text.startsWith('\n') ? notedHeading(tr.doc, region)?.own : null;
    tr.removeMark(from, to, sourceMarkType(schema));
    tr.removeMark(from, to, markerMarkType(schema));
    const block = textblockAt(tr.doc, blockPos);
    const entry = block && prefixSourceEntry(block);
    if (!block || !entry || entry.name !== region.kind) return;
    const atEnd = to === blockPos + block.nodeSize - 1;
    const result = entry.apply(block, text, atEnd);
    if (result) {
      tr.delete(from, from + result.strip);
      tr.setNodeMarkup(blockPos, undefined, result.attrs);
    } else {
      tr.setNodeMarkup(blockPos, nodeTypeOf(schema, 'paragraph'), null);
      if (readOn) {
        // Joined, then only what reads otherwise replaced: a caret in the paragraph read on into keeps its place.
        tr.join(blockPos + tr.doc.nodeAt(blockPos)!.nodeSize);
        replaceMinimal(tr, blockPos + 1, blockPos + tr.doc.nodeAt(blockPos)!.nodeSize - 1, readOn);
        return;
      }
      // An underline that no longer is one stays a line of the paragraph, read without the blanks
      // that start it, and at the paragraph's end without those that end it.
      const line = text.replace(/^\n[ \t>]*/, '\n');
      const ending = atEnd ? line.replace(/[ \t]+$/, '') : line;
      if (text.startsWith('\n')) tr.replaceWith(from, to, plainContent(schema, ending));
      // The heading's text as loaded, read with that line as the file reads it: a backslash that
      // ended the text makes a hard break.
      const read = own ? parse(own + ending) : null;
      if (read) replaceMinimal(tr, blockPos + 1, blockPos + tr.doc.nodeAt(blockPos)!.nodeSize - 1, read);
      dropItemFiller(tr, blockPos, parse);
    }
    return;
  }
  const outer = isTypedRegion(region) ? outerMarks(schema, regionMarkOf(tr.doc.resolve(from).nodeAfter?.marks ?? [])) : [];
  const parsed = readRegionText(schema, text, parse);
  tr.removeMark(from, to, sourceMarkType(schema));
  tr.removeMark(from, to, markerMarkType(schema));
  replaceMinimal(tr, from, to, parsed);
  for (const mark of outer) tr.addMark(from, from + parsed.size, mark);
}

/**
 * A list item that opens with a block other than a paragraph holds an empty paragraph before it,
 * which its text does not: once that block is a paragraph, it opens the item itself. An empty line
 * the loaded text holds there (one that reads as an empty paragraph) stays.
 */
function dropItemFiller(tr: Transform, blockPos: number, parse: ParseFunction): void {
  const $block = tr.doc.resolve(blockPos);
  const filler = $block.nodeBefore;
  if ($block.parent.type.name !== 'list_item' || $block.index() !== 1 || filler?.type.name !== 'paragraph' || filler.content.size > 0) return;
  const at = blockPos - filler.nodeSize;
  const held = parse.loaded?.(tr.doc, at + 1, at + 1)?.block;
  if (held === undefined || (held !== '' && parse(held)?.size === 0)) return;
  tr.delete(at, blockPos);
}

/** Closes several regions, last first, keeping the earlier ones' positions valid. */
export function collapseRegions(tr: Transform, regions: readonly SourceRegion[], parse: ParseFunction): void {
  const start = tr.steps.length;
  const ordered = [...regions].sort((a, b) => b.from - a.from);
  for (const region of ordered) {
    const mapping = tr.mapping.slice(start);
    collapseRegion(
      tr,
      {
        ...region,
        blockPos: mapping.map(region.blockPos, -1),
        from: mapping.map(region.from, 1),
        to: mapping.map(region.to, -1),
      },
      parse,
    );
  }
}

/** The document with every region closed, or only those of the text blocks at the given positions. */
export function collapseDocument(doc: ProseNode, parse: ParseFunction, blockPositions?: readonly number[]): ProseNode {
  const regions = blockPositions ? blockPositions.flatMap((pos) => regionsInBlock(doc, pos)) : findRegions(doc);
  if (regions.length === 0) return doc;
  const tr = new Transform(doc);
  collapseRegions(tr, regions, parse);
  return tr.doc;
}
