import { Fragment, type Mark, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import { Transform } from '@milkdown/kit/prose/transform';
import { nodeTypeOf } from '../core/schema-types';
import type { MdNode } from '../syntax/tree';
import { analyseBlock, storedEscapePlan, type EscapePlan, type WriterDialect } from '../writer/escape-analysis';
import { markerMarkType, regionMarkOf, sourceMarkType } from './region-marks';
import { atomSourceEntry, hardbreakSource, isSourceMark, markSourceEntry } from './region-table';

// What an open inline source region is in the document: the source text of a run of inline
// content, how it is laid into the run, and the records by which open regions are found again.

export interface SourceInsertion {
  /** Where the text goes, in the content as it was before opening. */
  pos: number;
  text: string;
  role: 'open' | 'close' | 'escape' | 'atom';
  code: boolean;
  mark: Mark | null;
  atom: ProseNode | null;
}

export interface MarkRange {
  mark: Mark;
  from: number;
  to: number;
}

export interface SourceRegion {
  id: number;
  kind: string;
  source: string;
  original: string;
  /** The position before the region's text block. */
  blockPos: number;
  from: number;
  to: number;
}

export interface InlineSource {
  source: string;
  insertions: SourceInsertion[];
}

/** How much an insertion lengthens the content. */
export function growthOf(insertion: SourceInsertion): number {
  return insertion.text.length - (insertion.atom ? insertion.atom.nodeSize : 0);
}

// --- the dialect the source text is escaped for ------------------------------------------------

const ALL_ON: WriterDialect = { inlineMath: true, highlight: true, superscript: true, subscript: true, emoji: true };
const dialects = new WeakMap<Schema, WriterDialect>();

/**
 * Tells the source texts of a schema's regions which of the dialect's syntax the reader knows, so
 * that they escape just what it would read as markup. Without it every switch counts as on.
 */
export function setRegionDialect(schema: Schema, dialect: WriterDialect): void {
  dialects.set(schema, dialect);
}

// --- mark ranges --------------------------------------------------------------------------------

/**
 * The ranges of the source marks over the children of a text block or fragment starting at `start`.
 * A range runs over the children that carry its mark, text or not, and ends at the first that does
 * not; a node that carries a source mark itself (bold around an image) also starts that mark's
 * range, so the delimiters are written around it and not between it and the text.
 */
export function markRanges(content: Fragment, start: number): MarkRange[] {
  const ranges: MarkRange[] = [];
  let active: MarkRange[] = [];
  content.forEach((child, offset) => {
    const a = start + offset;
    const b = a + child.nodeSize;
    // A line break or an image without the mark ends it as text does: two links to one address on
    // two lines stay two links.
    active = active.filter((range) => range.mark.isInSet(child.marks));
    for (const range of active) range.to = b;
    for (const mark of child.marks) {
      if (!isSourceMark(mark) || active.some((range) => range.mark.eq(mark))) continue;
      const range = { mark, from: a, to: b };
      active.push(range);
      ranges.push(range);
    }
  });
  return ranges;
}

// --- the source text of a run ------------------------------------------------------------------

const leafText = (leaf: ProseNode): string => {
  const entry = leaf.type.spec.leafText as ((node: ProseNode) => string) | undefined;
  return entry ? entry(leaf) : '';
};

const ALWAYS_ESCAPED = new Set(['\\', '*', '`', '[', ']', '<']);
/** An "&" the reader may take as the start of a character reference. */
const REFERENCE_START = /^&[#A-Za-z]/;
const isWordChar = (char: string | undefined): boolean => char !== undefined && /[\p{L}\p{N}]/u.test(char);

/** Whether the run of "_" at `i` stands between two letters or digits of the text, where it can neither open nor close emphasis. */
function insideWord(text: string, i: number, written: string): boolean {
  let start = i;
  while (start > 0 && text[start - 1] === '_') start--;
  let end = i;
  while (text[end] === '_') end++;
  return isWordChar(start > 0 ? text[start - 1] : written.slice(-1)) && isWordChar(text[end]);
}
const ASCII_PUNCTUATION = /[!-/:-@[-`{-~]/;

const MD_TYPES: Record<string, string> = {
  strong: 'strong',
  emphasis: 'emphasis',
  strike_through: 'delete',
  inlineCode: 'inlineCode',
  link: 'link',
  underline: 'underline',
  html_inline: 'htmlInline',
  highlight: 'highlight',
  superscript: 'superscript',
  subscript: 'subscript',
};

function atomTree(node: ProseNode): MdNode {
  switch (node.type.name) {
    case 'math_inline':
      return { type: 'inlineMath', value: String(node.attrs['value'] ?? '') };
    case 'emoji':
      return { type: 'emoji', name: node.attrs['name'] };
    case 'footnote_reference':
      return { type: 'footnoteReference', label: node.attrs['label'] };
    case 'hardbreak':
      return { type: 'break' };
    default:
      return { type: node.type.name };
  }
}

interface OpenEntry {
  mark: Mark;
  range: MarkRange;
  close: string;
  code: boolean;
  literal: boolean;
  tree: MdNode;
}

type Item =
  | { kind: 'insert'; insertion: SourceInsertion }
  | { kind: 'text'; node: ProseNode; index: number; pos: number; literal: boolean; tree: MdNode }
  | { kind: 'raw'; text: string };

function rankOf(mark: Mark): number {
  return (mark.type as unknown as { rank: number }).rank;
}

/** Positions of escaped literals (child index and character) that need a backslash to stay text. */
function escapedLiteralPoints(fragment: Fragment): Map<number, number> {
  const points = new Map<number, number>();
  const literalOf = (node: ProseNode): Mark | undefined => node.marks.find((mark) => mark.type.name === 'escapedLiteral');
  for (let i = 0; i < fragment.childCount; i++) {
    const mark = literalOf(fragment.child(i));
    if (!mark || (i > 0 && fragment.child(i - 1).isText && mark.isInSet(fragment.child(i - 1).marks))) continue;
    // The first ASCII punctuation of the run, escaped, keeps the reader from taking it as an address.
    for (let j = i; j < fragment.childCount && fragment.child(j).isText && mark.isInSet(fragment.child(j).marks); j++) {
      const at = (fragment.child(j).text ?? '').search(ASCII_PUNCTUATION);
      if (at >= 0) {
        points.set(j, at);
        break;
      }
    }
  }
  return points;
}

/**
 * The source text of a fragment of inline content that sits at `start`, and the insertions that
 * lay it into the content. Text is escaped the way the writer escapes it, so that the text reads
 * back as the same content.
 */
export function inlineSource(fragment: Fragment, start: number): InlineSource {
  const ranges = markRanges(fragment, start);
  const stack: OpenEntry[] = [];
  const items: Item[] = [];
  const root: MdNode = { type: 'paragraph', children: [] };
  const container = (): MdNode => stack[stack.length - 1]?.tree ?? root;
  const rangeText = (range: MarkRange): string => fragment.textBetween(range.from - start, range.to - start, '', leafText);

  const closeFrom = (index: number, pos: number): void => {
    while (stack.length > index) {
      const entry = stack.pop()!;
      items.push({ kind: 'insert', insertion: { pos, text: entry.close, role: 'close', code: entry.code, mark: entry.mark, atom: null } });
    }
  };

  fragment.forEach((child, offset) => {
    const u = start + offset;
    const holding = child.isText
      ? child.marks.filter(isSourceMark)
      : [
          ...stack.filter((entry) => entry.range.to > u).map((entry) => entry.mark),
          ...child.marks.filter((mark) => isSourceMark(mark) && !stack.some((entry) => entry.mark.eq(mark))),
        ];
    const lowest = stack.findIndex((entry) => !entry.mark.isInSet(holding));
    if (lowest >= 0) closeFrom(lowest, u);
    const opening = holding
      .filter((mark) => !stack.some((entry) => entry.mark.eq(mark)))
      .map((mark) => {
        const range = ranges.find((r) => r.mark.eq(mark) && r.from <= u && u < r.to) ?? { mark, from: u, to: u };
        const entry = markSourceEntry(mark)!;
        const text = rangeText(range);
        const [open, close] = entry.delimiters(mark, text);
        return { mark, range, open, close, code: entry.code, literal: entry.literal(mark, text) };
      })
      .sort((a, b) => b.range.to - a.range.to || Number(a.literal) - Number(b.literal) || rankOf(a.mark) - rankOf(b.mark));
    for (const entry of opening) {
      const tree: MdNode = { type: MD_TYPES[entry.mark.type.name] ?? entry.mark.type.name, children: [] };
      container().children!.push(tree);
      stack.push({ mark: entry.mark, range: entry.range, close: entry.close, code: entry.code, literal: entry.literal, tree });
      items.push({ kind: 'insert', insertion: { pos: u, text: entry.open, role: 'open', code: entry.code, mark: entry.mark, atom: null } });
    }
    if (child.isText) {
      const tree: MdNode = { type: 'text', value: child.text ?? '' };
      container().children!.push(tree);
      items.push({ kind: 'text', node: child, index: items.length, pos: u, literal: stack.some((entry) => entry.literal), tree });
      return;
    }
    if (child.type.name === 'hardbreak') {
      container().children!.push(atomTree(child));
      items.push({ kind: 'raw', text: hardbreakSource(child) });
      return;
    }
    const entry = atomSourceEntry(child);
    if (entry) {
      container().children!.push(atomTree(child));
      items.push({ kind: 'insert', insertion: { pos: u, text: entry.source(child), role: 'atom', code: false, mark: null, atom: child } });
    }
  });
  closeFrom(0, start + fragment.size);

  const schema = fragment.firstChild?.type.schema;
  const dialect = (schema && dialects.get(schema)) ?? ALL_ON;
  analyseBlock(root.children!, dialect);
  const literalPoints = escapedLiteralPoints(fragment);
  const childIndex = new Map<ProseNode, number>();
  fragment.forEach((child, _offset, index) => childIndex.set(child, index));
  return compose(items, literalPoints, childIndex);
}

function compose(items: Item[], literalPoints: Map<number, number>, childIndex: Map<ProseNode, number>): InlineSource {
  let source = '';
  const insertions: SourceInsertion[] = [];
  // The last character written came from text and is an unescaped "!": it would make a following "[" an image.
  let bang: number | null = null;
  const emit = (insertion: SourceInsertion): void => {
    if (insertion.text === '') return;
    if (bang !== null && insertion.text.startsWith('[')) {
      source = `${source.slice(0, -1)}\\!`;
      insertions.push({ pos: bang, text: '\\', role: 'escape', code: false, mark: null, atom: null });
    }
    bang = null;
    insertions.push(insertion);
    source += insertion.text;
  };
  for (const item of items) {
    if (item.kind === 'insert') {
      emit(item.insertion);
    } else if (item.kind === 'raw') {
      source += item.text;
      bang = null;
    } else {
      const text = item.node.text ?? '';
      if (item.literal) {
        source += text;
        bang = null;
        continue;
      }
      const plan = planOf(item.tree);
      const literalAt = literalPoints.get(childIndex.get(item.node) ?? -1);
      for (let i = 0; i < text.length; i++) {
        const char = text[i]!;
        const lineStart = i === 0 ? source.endsWith('\n') : text[i - 1] === '\n';
        if (
          ALWAYS_ESCAPED.has(char) ||
          (char === '&' && REFERENCE_START.test(text.slice(i))) ||
          // "_" between two letters or digits can neither open nor close emphasis.
          (char === '_' && !insideWord(text, i, source)) ||
          plan.dollars.has(i) ||
          plan.escapes.has(i) ||
          literalAt === i ||
          (lineStart && /[#>+=-]/.test(char)) ||
          (char === '!' && text[i + 1] === '[') ||
          ((char === '.' || char === ')') && /(^|\n)\d{1,9}$/.test(source))
        ) {
          insertions.push({ pos: item.pos + i, text: '\\', role: 'escape', code: false, mark: null, atom: null });
          source += '\\';
        }
        source += char;
      }
      bang = text.endsWith('!') && !source.endsWith('\\!') ? item.pos + text.length - 1 : null;
    }
  }
  return { source, insertions };
}

// --- the loaded text's own source ------------------------------------------------------------------

/**
 * A piece of the writer's source text of a run: a character of content, an element's source, a hard
 * line break (its backslash and line feed), or syntax.
 */
type Unit =
  | { kind: 'content'; text: string; pos: number }
  | { kind: 'leaf'; text: string; pos: number; insertion: SourceInsertion | null }
  | { kind: 'break'; text: string; pos: number; node: ProseNode }
  | { kind: 'syntax'; text: string; pos: number; insertion: SourceInsertion };

/** The writer's source of a fragment cut into units, in order; null when they do not make up its text. */
function unitsOf(fragment: Fragment, start: number, written: InlineSource): Unit[] | null {
  const units: Unit[] = [];
  const insertions = written.insertions;
  let k = 0;
  const syntaxUpTo = (pos: number): void => {
    for (; k < insertions.length && !insertions[k]!.atom && insertions[k]!.pos <= pos; k++) {
      const insertion = insertions[k]!;
      units.push({ kind: 'syntax', text: insertion.text, pos: insertion.pos, insertion });
    }
  };
  fragment.forEach((child, offset) => {
    const u = start + offset;
    if (child.isText) {
      const text = child.text ?? '';
      for (let i = 0; i < text.length; i++) {
        syntaxUpTo(u + i);
        units.push({ kind: 'content', text: text[i]!, pos: u + i });
      }
      return;
    }
    syntaxUpTo(u);
    if (child.type.name === 'hardbreak') {
      const text = hardbreakSource(child);
      units.push(text === '\n' ? { kind: 'leaf', text, pos: u, insertion: null } : { kind: 'break', text, pos: u, node: child });
    } else if (insertions[k]?.atom === child) {
      units.push({ kind: 'leaf', text: insertions[k]!.text, pos: u, insertion: insertions[k]! });
      k++;
    }
  });
  syntaxUpTo(Infinity);
  if (k !== insertions.length || units.map((unit) => unit.text).join('') !== written.source) return null;
  return units;
}

/**
 * A character reference stands for its character as a whole: a caret cannot stand inside it, so a
 * text holding one keeps the writer's form.
 */
const CHARACTER_REFERENCE = /&(?:#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{0,31});/;

/** Past this many character pairs two source texts are not aligned (a long run keeps the writer's text). */
const MAX_ALIGNED = 160_000;

/** How much pairing a character of content counts for against one of syntax: content is paired first. */
const CONTENT_WEIGHT = 1024;

/**
 * For each index of `a`, the index of `b` it is paired with in a common subsequence that pairs as
 * many of `a`'s content characters (`content[i]`) as can be, and then as many of its others; null
 * when the texts are too long to align.
 */
function alignTexts(a: string, b: string, content: readonly boolean[]): Array<number | undefined> | null {
  if (a.length * b.length > MAX_ALIGNED) return null;
  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    const weight = content[i] ? CONTENT_WEIGHT : 1;
    for (let j = b.length - 1; j >= 0; j--) {
      const skip = Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
      table[i * width + j] = a[i] === b[j] ? Math.max(skip, table[(i + 1) * width + j + 1]! + weight) : skip;
    }
  }
  const pairs: Array<number | undefined> = [];
  for (let i = 0, j = 0; i < a.length && j < b.length; ) {
    const here = table[i * width + j]!;
    if (a[i] === b[j] && here === table[(i + 1) * width + j + 1]! + (content[i] ? CONTENT_WEIGHT : 1)) pairs[i++] = j++;
    else if (here === table[(i + 1) * width + j]!) i++;
    else j++;
  }
  return pairs;
}

/** The syntax the writer lays in at `pos`, up to an element's source there. */
function syntaxAt(insertions: readonly SourceInsertion[], pos: number): SourceInsertion[] {
  const found: SourceInsertion[] = [];
  for (const insertion of insertions) {
    if (insertion.pos !== pos) continue;
    if (insertion.atom) break;
    found.push(insertion);
  }
  return found;
}

/**
 * The loaded text's syntax at one place as the region shows it: a shortcut or collapsed reference
 * closed in full, as the writer shows every reference, so that its label stays in view while its
 * text is edited and the text can change without losing the link.
 */
function shownSyntax(writer: readonly SourceInsertion[], own: string): string {
  const at = writer.findIndex((insertion) => insertion.role === 'close' && insertion.mark?.type.name === 'link' && insertion.text.startsWith(']['));
  if (at < 0) return own;
  const before = writer.slice(0, at).map((insertion) => insertion.text).join('');
  const after = writer.slice(at + 1).map((insertion) => insertion.text).join('');
  const full = before + writer[at]!.text + after;
  return [']', '][]'].some((short) => own === before + short + after) ? full : own;
}

/**
 * The region's text and insertions for `own` (another source text of the same content: the loaded
 * text's own), or null when its content characters and elements cannot all be found in it, in
 * order, as the content has them.
 */
function ownSource(fragment: Fragment, start: number, own: string, written: InlineSource): InlineSource | null {
  const units = unitsOf(fragment, start, written);
  if (!units || CHARACTER_REFERENCE.test(own)) return null;
  // A hard break's line feed is content; its backslash is one form of its syntax.
  const content = units.flatMap((unit) => Array.from(unit.text, (_, i) => unit.kind !== 'syntax' && !(unit.kind === 'break' && i === 0)));
  const pairs = alignTexts(written.source, own, content);
  if (!pairs) return null;
  const end = start + fragment.size;
  const insertions: SourceInsertion[] = [];
  let source = '';
  const syntax = (pos: number, loaded: string): void => {
    const writer = syntaxAt(written.insertions, pos);
    const text = shownSyntax(writer, loaded);
    source += text;
    if (text === '') return;
    if (writer.map((insertion) => insertion.text).join('') === text) {
      insertions.push(...writer);
      return;
    }
    const role = pos === start ? 'open' : pos === end ? 'close' : 'escape';
    const code = writer.length > 0 && writer.every((insertion) => insertion.code);
    insertions.push({ pos, text, role, code, mark: null, atom: null });
  };
  let cursor = 0;
  let index = 0;
  for (const unit of units) {
    const at = index;
    index += unit.text.length;
    if (unit.kind === 'syntax') continue;
    if (unit.kind === 'break') {
      const feed = pairs[at + 1];
      if (feed === undefined || feed < cursor) return null;
      const before = own.slice(cursor, feed);
      if (pairs[at] === feed - 1) {
        syntax(unit.pos, before.slice(0, -1));
        source += unit.text;
      } else {
        // Written as trailing spaces: they and the line feed stand in the break's place, as its syntax.
        const spaces = / {2,}$/.exec(before)?.[0];
        if (!spaces) return null;
        syntax(unit.pos, before.slice(0, before.length - spaces.length));
        const text = `${spaces}\n`;
        insertions.push({ pos: unit.pos, text, role: 'atom', code: false, mark: null, atom: unit.node });
        source += text;
      }
      cursor = feed + 1;
      continue;
    }
    const first = pairs[at];
    if (first === undefined || first < cursor) return null;
    for (let i = 1; i < unit.text.length; i++) if (pairs[at + i] !== first + i) return null;
    syntax(unit.pos, own.slice(cursor, first));
    if (unit.kind === 'leaf' && unit.insertion) insertions.push(unit.insertion);
    source += unit.text;
    cursor = first + unit.text.length;
  }
  syntax(end, own.slice(cursor));
  return { source, insertions };
}

/**
 * The source text a region shows for a fragment at `start`, and the insertions that lay it in:
 * `own` (the loaded text's characters for the fragment) where its content can be found in it as
 * the fragment has it, else the writer's text.
 */
export function regionSource(fragment: Fragment, start: number, own: string | null, written = inlineSource(fragment, start)): InlineSource {
  if (own === null || own === written.source) return written;
  return ownSource(fragment, start, own, written) ?? written;
}

/**
 * How many characters of a source region's syntax at one place a caret passes, given how many of
 * the writer's syntax there (`writer`) it passes: all or none alike, else as many as the two share
 * from the side the caret stands.
 */
export function passedInOwn(passed: number, writer: string, own: string): number {
  if (passed <= 0) return 0;
  if (passed >= writer.length) return own.length;
  if (own.startsWith(writer.slice(0, passed))) return passed;
  if (own.endsWith(writer.slice(passed))) return own.length - (writer.length - passed);
  return 0;
}

/** The text of the syntax laid in at `pos`, up to an element's source there. */
export function syntaxTextAt(insertions: readonly SourceInsertion[], pos: number): string {
  return syntaxAt(insertions, pos)
    .map((insertion) => insertion.text)
    .join('');
}

const NO_PLAN: EscapePlan = { dollars: new Set(), digitReference: false, escapes: new Set(), references: new Set() };

function planOf(tree: MdNode): EscapePlan {
  return storedEscapePlan(tree) ?? NO_PLAN;
}

// --- laying a source text into the document ---------------------------------------------------

/**
 * Lays the insertions into the content [start, start + size) of the transaction's document and
 * marks the opened run with the region mark.
 */
export function applyInsertions(tr: Transform, start: number, size: number, insertions: SourceInsertion[], regionMark: Mark): void {
  const schema = tr.doc.type.schema;
  const marker = markerMarkType(schema);
  let growth = 0;
  for (let i = insertions.length - 1; i >= 0; i--) {
    const insertion = insertions[i]!;
    growth += growthOf(insertion);
    const node = schema.text(insertion.text, [marker.create({ code: insertion.code }), regionMark]);
    if (insertion.atom) tr.replaceWith(insertion.pos, insertion.pos + insertion.atom.nodeSize, node);
    else tr.insert(insertion.pos, node);
  }
  markTextWith(tr, start, start + size + growth, regionMark);
}

/** Adds the mark to every text node in [from, to) (inside one text block) that lacks it. */
function markTextWith(tr: Transform, from: number, to: number, mark: Mark): void {
  const spans: Array<[number, number]> = [];
  const $from = tr.doc.resolve(from);
  const start = $from.start();
  $from.parent.forEach((node, offset) => {
    const pos = start + offset;
    if (!node.isText || pos >= to || pos + node.nodeSize <= from || mark.isInSet(node.marks)) return;
    const a = Math.max(pos, from);
    const b = Math.min(pos + node.nodeSize, to);
    const last = spans[spans.length - 1];
    if (last && last[1] === a) last[1] = b;
    else spans.push([a, b]);
  });
  for (const [a, b] of spans) tr.addMark(a, b, mark);
}

// --- finding regions ----------------------------------------------------------------------------

/**
 * The text block that stands at `blockPos`, or null. Found through the document's cached
 * positions: a document of many blocks is not walked from its start again.
 */
export function textblockAt(doc: ProseNode, blockPos: number): ProseNode | null {
  if (blockPos < 0 || blockPos + 1 > doc.content.size) return null;
  const $inside = doc.resolve(blockPos + 1);
  if ($inside.depth === 0 || $inside.before() !== blockPos || !$inside.parent.isTextblock) return null;
  return $inside.parent;
}

function holdsRegion(block: ProseNode): boolean {
  let found = false;
  block.forEach((child) => {
    if (!found && regionMarkOf(child.marks)) found = true;
  });
  return found;
}

/** The open regions of the text block at `blockPos`, in the order of their first text nodes. */
export function regionsInBlock(doc: ProseNode, blockPos: number): SourceRegion[] {
  const block = textblockAt(doc, blockPos);
  if (!block) return [];
  const records = new Map<number, SourceRegion>();
  const start = blockPos + 1;
  block.forEach((child, offset) => {
    const mark = regionMarkOf(child.marks);
    if (!mark) return;
    const id = mark.attrs['id'] as number;
    const from = start + offset;
    const to = from + child.nodeSize;
    const record = records.get(id);
    if (record) {
      record.to = to;
    } else {
      records.set(id, {
        id,
        kind: String(mark.attrs['kind']),
        source: String(mark.attrs['source']),
        original: String(mark.attrs['original']),
        blockPos,
        from,
        to,
      });
    }
  });
  return [...records.values()];
}

/** The inline region around `pos`, or null. */
export function regionAt(doc: ProseNode, pos: number): SourceRegion | null {
  if (pos < 0 || pos > doc.content.size) return null;
  const $pos = doc.resolve(pos);
  if ($pos.depth === 0 || !$pos.parent.isTextblock) return null;
  return regionsInBlock(doc, $pos.before()).find((region) => region.kind === 'inline' && region.from <= pos && pos <= region.to) ?? null;
}

/** The regions of every text block overlapping one of the ranges (the whole document without ranges), sorted by `from`. */
export function findRegions(doc: ProseNode, ranges?: ReadonlyArray<{ from: number; to: number }>): SourceRegion[] {
  const size = doc.content.size;
  const blocks = new Set<number>();
  const scan = (from: number, to: number): void => {
    doc.nodesBetween(from, to, (node, pos) => {
      if (node.isTextblock) {
        if (holdsRegion(node)) blocks.add(pos);
        return false;
      }
      return !node.isInline;
    });
  };
  const clip = (range: { from: number; to: number }): { from: number; to: number } => {
    const from = Math.max(0, Math.min(range.from, size));
    return { from, to: Math.max(from, Math.min(range.to, size)) };
  };
  if (!ranges || ranges.length === 0) {
    scan(0, size);
  } else {
    // Ranges inside one text block (the usual edit) are looked up, not walked to.
    const whole = clip({ from: Math.min(...ranges.map((r) => r.from)), to: Math.max(...ranges.map((r) => r.to)) });
    const $from = doc.resolve(whole.from);
    if ($from.depth > 0 && $from.parent.isTextblock && whole.to <= $from.end()) {
      if (holdsRegion($from.parent)) blocks.add($from.before());
    } else {
      for (const range of ranges) {
        const { from, to } = clip(range);
        scan(from, to);
      }
    }
  }
  return [...blocks].flatMap((blockPos) => regionsInBlock(doc, blockPos)).sort((a, b) => a.from - b.from);
}

/** The inline nodes of a region, with their positions. */
function eachInRegion(doc: ProseNode, region: Pick<SourceRegion, 'from' | 'to'>, visit: (node: ProseNode, pos: number) => void): void {
  const $from = doc.resolve(region.from);
  const start = $from.start();
  $from.parent.forEach((node, offset) => {
    const pos = start + offset;
    if (pos < region.to && pos + node.nodeSize > region.from) visit(node, pos);
  });
}

/** The region's current text. */
export function regionText(doc: ProseNode, region: SourceRegion): string {
  let text = '';
  eachInRegion(doc, region, (node, pos) => {
    if (node.isText) {
      text += (node.text ?? '').slice(Math.max(0, region.from - pos), Math.max(0, region.to - pos));
    } else if (node.type.name === 'hardbreak') {
      text += hardbreakSource(node);
    } else {
      text += leafText(node);
    }
  });
  return text;
}

/** A region made by typing delimiters: inline, replacing nothing. */
export function isTypedRegion(region: SourceRegion): boolean {
  return region.kind === 'inline' && region.original === '[]';
}

/** The fragment an inline region replaced. */
export function originalFragment(schema: Schema, original: string): Fragment {
  try {
    const json = JSON.parse(original) as unknown;
    return Array.isArray(json) ? Fragment.fromJSON(schema, json) : Fragment.empty;
  } catch {
    return Fragment.empty;
  }
}

/** The region mark with a region's attributes. */
export function regionMarkFor(schema: Schema, region: Pick<SourceRegion, 'id' | 'kind' | 'source' | 'original'>): Mark {
  return sourceMarkType(schema).create({ id: region.id, kind: region.kind, source: region.source, original: region.original });
}

/** Whether a region still holds exactly what opening it laid in. */
export function isRegionUnchanged(doc: ProseNode, region: SourceRegion): boolean {
  if (regionText(doc, region) !== region.source) return false;
  const schema = doc.type.schema;
  const $from = doc.resolve(region.from);
  const content = $from.parent.content.cut(region.from - $from.start(), region.to - $from.start());
  if (isTypedRegion(region)) {
    let onlyMarkers = true;
    content.forEach((child) => {
      if (!child.isText || !child.marks.some((mark) => mark.type.name === 'mdMarker')) onlyMarkers = false;
    });
    return onlyMarkers;
  }
  const regionMark = regionMarkFor(schema, region);
  if (region.kind !== 'inline') {
    const expected = schema.text(region.source, [markerMarkType(schema).create({ code: false }), regionMark]);
    return content.eq(Fragment.from(expected));
  }
  return content.eq(openedForm(schema, region.original, region.source, regionMark));
}

/** The content opening a stored `original` gives under a region mark. */
function openedForm(schema: Schema, original: string, source: string, regionMark: Mark): Fragment {
  const paragraph = nodeTypeOf(schema, 'paragraph');
  const fragment = originalFragment(schema, original);
  const doc = schema.topNodeType.create(null, paragraph.create(null, fragment));
  const tr = new Transform(doc);
  applyInsertions(tr, 1, fragment.size, regionSource(fragment, 1, source).insertions, regionMark);
  return tr.doc.firstChild!.content;
}
