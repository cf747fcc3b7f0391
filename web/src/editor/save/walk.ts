import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { decodeNamedCharacterReference } from 'decode-named-character-reference';
import { attrsEqual, nodesEqual } from '../core/equality';
import { markKind } from '../core/mark-transitions';
import { characterReference } from '../syntax/chars';
import { UNDERLINE_LINE, underlineOf } from '../syntax/setext';
import { withReferenceForms } from '../core/schema';
import type { MarkdownTools, PreludeFor } from './plan-types';
import { prefixText, underlineLine } from './diff';
import { isRange, SegmentBuilder, segmentsText, type Segment } from './segments';
import { buildSourceIndex, type SourceIndex } from './source-index';
import type { InlineRun, SourceNode } from './source-nodes';

// Splices inside one changed block: only the changed characters of a paragraph or heading, or
// the changed lines of a code or math block, are written anew.

/** A place in a block's inline content and the offset in the loaded text where the same place lies. */
export interface CutPoint {
  pm: number;
  raw: number;
}

export interface MapEntry {
  pm: number;
  raw: number;
}

const ENTITIES: Record<string, string> = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', copy: '©', reg: '®', trade: '™', hellip: '…',
  mdash: '—', ndash: '–', laquo: '«', raquo: '»', ldquo: '“', rdquo: '”', lsquo: '‘', rsquo: '’', times: '×',
  middot: '·', deg: '°', euro: '€',
};

const ASCII_PUNCTUATION = /^[!-/:-@[-`{-~]$/;

function codePointText(value: number): string {
  if (value === 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return '\ufffd';
  return String.fromCodePoint(value);
}

/** The character reference at `at`: its length and the text it stands for (null for an unknown name). */
function entityAt(source: string, at: number): { length: number; decoded: string | null } | null {
  if (source[at] !== '&') return null;
  const entity = /^&(?:#[xX]([0-9a-fA-F]{1,6})|#([0-9]{1,7})|([A-Za-z][A-Za-z0-9]{0,31}));/.exec(source.slice(at, at + 40));
  if (!entity) return null;
  let decoded: string | null;
  if (entity[1] !== undefined) decoded = codePointText(Number.parseInt(entity[1], 16));
  else if (entity[2] !== undefined) decoded = codePointText(Number.parseInt(entity[2], 10));
  else decoded = ENTITIES[entity[3]!] ?? (decodeNamedCharacterReference(entity[3]!) || null);
  return { length: entity[0].length, decoded };
}

/** How many source characters stand for `expected` at `at`; 0 when they do not. */
export function matchSourceChar(source: string, at: number, expected: string): number {
  const ch = source[at];
  if (ch === '\\' && source.slice(at + 1, at + 1 + expected.length) === expected && ASCII_PUNCTUATION.test(expected)) return 2;
  const entity = entityAt(source, at);
  if (entity) {
    if (entity.decoded === expected) return entity.length;
    // An unknown name stands for one character of its own.
    if (entity.decoded === null && expected !== '&' && expected.length === 1) return entity.length;
  }
  if (source.slice(at, at + expected.length) === expected) return expected.length;
  return 0;
}

export interface Fence {
  char: string;
  length: number;
}

/** The opening fence at the very start of a line, or null. */
export function openingFence(line: string): Fence | null {
  const match = /^(`{3,}|~{3,}|\${2,})/.exec(line);
  return match ? { char: match[1]![0]!, length: match[1]!.length } : null;
}

/** Whether a line closes a fence: up to three spaces, a run of the fence character at least as long, then blanks. */
export function isClosingFence(line: string, fence: Fence): boolean {
  const match = /^ {0,3}([`~$]+)[ \t]*$/.exec(line);
  if (!match) return false;
  const run = match[1]!;
  return run.length >= fence.length && [...run].every((c) => c === fence.char);
}

const isBlank = (line: string): boolean => /^[ \t]*$/.test(line);

function textLines(text: string, none: boolean): string[] {
  return none ? [] : text.split('\n');
}

/** Lines kept at both ends of two line lists (not overlapping). */
function commonEnds(a: string[], b: string[]): { lead: number; trail: number } {
  let lead = 0;
  while (lead < a.length && lead < b.length && a[lead] === b[lead]) lead++;
  let trail = 0;
  while (trail < a.length - lead && trail < b.length - lead && a[a.length - 1 - trail] === b[b.length - 1 - trail]) trail++;
  return { lead, trail };
}

/** Rewrites a fence line for a new language and meta; null when they cannot be written there. */
export function rewriteFenceLine(line: string, language: string, meta: string, oldMeta: string): string | null {
  const match = /^([ \t]*)(`{3,}|~{3,})([ \t]*)(\S*)(.*)$/.exec(line);
  if (!match) return null;
  const [, lead, fence, blanks, , rest] = match as unknown as [string, string, string, string, string, string];
  if (/\s/.test(language) || (language === '' && meta !== '')) return null;
  if (language === '') return lead + fence;
  const info = language + (meta === oldMeta ? rest : meta === '' ? '' : ` ${meta}`);
  if (fence[0] === '`' && info.includes('`')) return null;
  return lead + fence + blanks + info;
}

/** What an inline leaf (an image, a line break) counts as when a block's text is compared. */
const LEAF = '\ufffc';

/** How many characters on each side a changed stretch may take in to be escaped with its neighbours. */
const MAX_WIDENED = 3;

/** Places between the shown characters around typed text that are tried in the loaded text, each read back. */
const MAX_IN_PLACE = 8;
// How many runs of "_" a block may hold for a letter beside one to be tried with "*" runs instead.
const MAX_UNDERSCORE_RUNS = 16;

/** Blocks with more runs of "_" than this are not searched for emphasis whose delimiters a letter beside them makes "*". */
const MAX_STAR_RUNS = 12;

/** How many places of the loaded text are tried for a typed character that the block gained... */
const MAX_INSERT_TRIES = 120;
/** ...and how many characters of block text those tries may read back at most. */
const MAX_INSERT_READ = 20_000;

/** Characters whose escapes a changed stretch may lose when it reads back the same without them. */
const TYPED_PLAIN = ['*', '_', '[', ']', '&'];
/**
 * The sets tried in turn, widest first: with "<" (a letter typed into a tag's source that makes it
 * text no longer opens a tag), backticks (a letter typed into a code span's fence run leaves the
 * span's runs literal, bare as loaded) and parentheses (a destination's that pair), then without
 * each, so that an escape one of them needs keeps none of the others.
 */
const TYPED_PLAIN_SETS = [[...TYPED_PLAIN, '`', '(', ')', '<'], [...TYPED_PLAIN, '`', '(', ')'], [...TYPED_PLAIN, '(', ')'], TYPED_PLAIN];

/**
 * What the writer wrote for a changed stretch without its escapes before the given characters
 * ("*", "_", "&", brackets, parentheses and more), each kind only where the loaded text there had
 * none of it (delimiters an edit of their source made literal, brackets typed in a region, a
 * destination's parentheses that pair, are then saved as typed); null when there is nothing to take
 * away. The caller keeps it only if it reads back the same.
 */
function asTyped(written: string, loaded: string, chars: readonly string[]): string | null {
  const plain = chars.filter((char) => !loaded.includes(`\\${char}`));
  const typed = written.replace(/\\([\s\S])/g, (pair, char: string) => (plain.includes(char) ? char : pair));
  return typed === written ? null : typed;
}

/** A text's characters as written, each with the character it stands for: an escape or a character reference counts as one. */
function writtenUnits(text: string): Array<{ raw: string; char: string }> {
  const units: Array<{ raw: string; char: string }> = [];
  for (let at = 0; at < text.length; ) {
    const entity = entityAt(text, at);
    const escaped = text[at] === '\\' && ASCII_PUNCTUATION.test(text[at + 1] ?? '');
    const length = entity?.decoded ? entity.length : escaped ? 2 : 1;
    const raw = text.slice(at, at + length);
    units.push({ raw, char: entity?.decoded ?? (escaped ? raw[1]! : raw) });
    at += length;
  }
  return units;
}

/**
 * The written text with the backslash escapes and character references of the loaded stretch it
 * replaces put back where the writer wrote their characters otherwise (an address or a title written
 * anew has none of them), matched from both ends up to the changed characters; null when nothing
 * changes. The caller keeps it only if it reads back the same.
 */
function escapesAsLoaded(written: string, loaded: string): string | null {
  const was = writtenUnits(loaded);
  const now = writtenUnits(written);
  // The same character on both sides: written as loaded, unless the loaded one is plain (an escape
  // the writer adds is kept).
  const kept = (old: { raw: string; char: string }, unit: { raw: string; char: string }): string | null =>
    old.char !== unit.char ? null : old.raw.length === 1 ? unit.raw : old.raw;
  const out = now.map((unit) => unit.raw);
  let head = 0;
  for (; head < was.length && head < now.length; head++) {
    const unit = kept(was[head]!, now[head]!);
    if (unit === null) break;
    out[head] = unit;
  }
  for (let back = 1; back <= was.length - head && back <= now.length - head; back++) {
    const unit = kept(was[was.length - back]!, now[now.length - back]!);
    if (unit === null) break;
    out[now.length - back] = unit;
  }
  const text = out.join('');
  return text === written ? null : text;
}

/**
 * The written text with its bare link destinations put in pointy brackets, their parentheses then
 * bare (a destination whose parentheses do not pair is written escaped otherwise), where the loaded
 * stretch wrote a destination so; null when it wrote none so or nothing changes. The caller keeps it
 * only if it reads back the same.
 */
function pointyAsLoaded(written: string, loaded: string): string | null {
  if (!/\]\([ \t]*</.test(loaded)) return null;
  const text = written.replace(/\]\(((?:\\[\s\S]|[^\s()<>\\])+)(?=[)\s])/g, (_whole, url: string) => `](<${url.replace(/\\([()])/g, '$1')}>`);
  return text === written ? null : text;
}

/** A backslash escape, a backslash hard break, or a hard break of trailing spaces. */
const ESCAPE_OR_BREAK = /\\[\s\S]| {2,}\n/g;

/** Where each hard break of a Markdown text stands, and what it is written with before its line feed. */
function hardBreaks(text: string): Array<{ at: number; form: string }> {
  const found: Array<{ at: number; form: string }> = [];
  for (const match of text.matchAll(ESCAPE_OR_BREAK)) {
    if (match[0] === '\\\n' || !match[0].startsWith('\\')) found.push({ at: match.index, form: match[0].slice(0, -1) });
  }
  return found;
}

/**
 * The written text with its hard breaks, in order, in the forms of the loaded stretch it replaces
 * (trailing spaces or a backslash), as far as that has breaks; null when nothing changes. The
 * caller keeps it only if it reads back the same.
 */
function breaksAsLoaded(written: string, loaded: string): string | null {
  const own = hardBreaks(loaded);
  let out = '';
  let last = 0;
  hardBreaks(written).forEach((hard, i) => {
    if (i >= own.length) return;
    out += written.slice(last, hard.at) + own[i]!.form;
    last = hard.at + hard.form.length;
  });
  out += written.slice(last);
  return out === written ? null : out;
}

export interface WalkOptions {
  /** Splices inside lists, block quotes, footnote definitions and tables. */
  containerSplice?: (walk: SerializerWalk, base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number) => Segment[] | null;
  /** Writes blocks with the list markers of the loaded text. */
  withMarkers?: (walk: SerializerWalk, blocks: readonly ProseNode[], bases: ReadonlyArray<ProseNode | null>) => string;
}

/** The serializer walk of one plan: splices of changed blocks over the loaded text. */
export class SerializerWalk {
  readonly tools: MarkdownTools;
  readonly text: string;
  private index: SourceIndex | null = null;
  private readonly indexSource: () => SourceIndex;
  private readonly walks = new Map<string, MapEntry[] | null>();
  private readonly options: WalkOptions;
  private readonly map: Parameters<typeof buildSourceIndex>[1];
  private prelude: PreludeFor = () => ({ text: '', count: 0 });

  constructor(tools: MarkdownTools, text: string, baseDoc: ProseNode | null, map: Parameters<typeof buildSourceIndex>[1], options: WalkOptions = {}) {
    this.tools = tools;
    this.text = text;
    this.options = options;
    this.map = map;
    this.indexSource = () => buildSourceIndex(baseDoc, map);
  }

  sourceIndex(): SourceIndex {
    this.index ??= this.indexSource();
    return this.index;
  }

  /** The characters from the start of the position's line up to it, all but ">" and blanks made spaces. */
  linePrefix(pos: number): string {
    const start = this.text.lastIndexOf('\n', pos - 1) + 1;
    return this.text.slice(start, pos).replace(/[^> \t]/g, ' ');
  }

  /**
   * Every line after the first gets the prefix; an empty line gets it without trailing blanks, but
   * for the last one when loaded text goes on after it (`followed`).
   */
  indentLines(text: string, prefix: string, followed = false): string {
    const bare = prefix.trimEnd();
    const lines = text.split('\n');
    return lines.map((line, i) => (i === 0 ? line : line === '' && !(followed && i === lines.length - 1) ? bare : prefix + line)).join('\n');
  }

  /**
   * Continuation lines of text written in place of the loaded text [from, to): with as many lines as
   * that text had, each line keeps the indentation its loaded line had (a lazy line keeps none);
   * otherwise every line after the first gets the prefix.
   */
  indentLinesAsLoaded(text: string, from: number, to: number, prefix: string, followed = false): string {
    const loaded = this.text.slice(from, to).split('\n');
    const lines = text.split('\n');
    if (lines.length === 1 || lines.length !== loaded.length) return this.indentLines(text, prefix, followed);
    return lines.map((line, i) => (i === 0 ? line : /^[ \t>]*/.exec(loaded[i]!)![0] + line)).join('\n');
  }

  changedBlock(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number, inCell = false): Segment[] | null {
    if (base.type.name === 'heading' && cur.type.name === 'paragraph') {
      return this.underlineAsText(base, cur, source, start) ?? this.prefixAsText(base, cur, source, start);
    }
    if (base.type.name !== cur.type.name) return null;
    if (base.type.name === 'heading' && !attrsEqual(base, cur)) return this.underlineTyped(base, cur, source, start, level);
    if (!attrsEqual(base, cur) && !this.allowedAttrChange(base, cur)) return null;
    const name = cur.type.name;
    if (name === 'html_block' || name === 'toc') return null;
    if (name === 'code_block' || name === 'math_block') return this.codeSplice(base, cur, start, start + (source.to - source.from));
    if (cur.isTextblock) {
      const fine = level === 1 ? this.inlineSplice(base, cur, source, start, inCell) : null;
      // Text typed where the writer would write more than it (a stretch written whole, a letter
      // beside delimiters it makes literal, in escaped text or in a bare address) goes where the
      // block reads back as typed, rather than the stretch or the block's content written anew.
      const typed = inCell || level > 2 ? null : typedText(base.content, cur.content);
      const tried = typed && (level === 2 || !fine || !this.onlyInserts(source, start, typed.text, fine));
      if (!tried) {
        const written = fine ?? this.wholeInline(cur, source, start, inCell);
        const single = !inCell && level === 1 && !(written && this.addsAsShown(base, cur, source, start, written));
        return (single ? this.oneCharInLoaded(base, cur, source, start) ?? this.removedFromLoaded(base, cur, source, start, written) : null) ?? written;
      }
      const asTyped =
        this.typedInPlace(base, cur, source, start, typed, false) ??
        this.typedWithStars(base, cur, source, start, typed) ??
        (level === 1 ? this.oneCharInLoaded(base, cur, source, start) : null);
      if (asTyped) return asTyped;
      // Else a letter as a character reference, when the block is written anew at level 2 or the
      // splice would rewrite loaded characters rather than only add to them (delimiters beside the
      // letter written otherwise).
      const other = fine ?? this.wholeInline(cur, source, start, inCell);
      const references = level === 2 || !other || !this.onlyAdds(source, start, other);
      if (!references) return other;
      return this.typedInPlace(base, cur, source, start, typed, true) ?? this.typedWithEscape(base, cur, source, start, typed) ?? other;
    }
    if (['table', 'blockquote', 'bullet_list', 'ordered_list', 'list_item', 'footnote_definition'].includes(name)) {
      return this.options.containerSplice?.(this, base, cur, source, start, level) ?? null;
    }
    return null;
  }

  /**
   * An underlined heading whose underline was edited into a line of text: the paragraph it became
   * keeps the heading's lines as loaded and gets the edited line as typed, when that reads back.
   */
  private underlineAsText(base: ProseNode, cur: ProseNode, source: SourceNode, start: number): Segment[] | null {
    const content = source.content;
    const line = underlineLine(base, cur);
    const text = line?.firstChild;
    if (!content || !line || line.childCount !== 1 || !text?.isText || text.marks.length > 0) return null;
    const end = start + (source.to - source.from);
    const lineStart = this.text.lastIndexOf('\n', end - 1) + 1;
    if (lineStart <= start + content.to) return null;
    const { kept, texts } = typedUnderline(this.text.slice(lineStart, end), text.text ?? '');
    for (const typed of texts) {
      const out = new SegmentBuilder();
      out.raw(start, lineStart + kept);
      out.text(typed);
      if (this.readsAs(segmentsText(out.segments, this.text), cur)) return out.segments;
    }
    return null;
  }

  /**
   * A heading whose "#" run was typed into so that the line no longer opens a heading: the paragraph
   * it became keeps the line's indentation and the heading's text as loaded, with what now stands
   * before that text as typed, when that reads back; a blank line keeps the line before or after
   * it apart where that line would read on with it.
   */
  private prefixAsText(base: ProseNode, cur: ProseNode, source: SourceNode, start: number): Segment[] | null {
    const content = source.content;
    const typed = prefixText(base, cur);
    if (!content || typed === null) return null;
    const indent = /^[ \t]*/.exec(this.text.slice(start, start + content.from))![0].length;
    const out = new SegmentBuilder();
    out.raw(start, start + indent);
    out.text(typed);
    // What stood after the text (a closing run, an underline) was the heading's and goes with it;
    // blanks alone that end the line stay, as the line's own.
    const end = start + (source.to - source.from);
    const rest = this.text.slice(start + content.to, end);
    out.raw(start + content.from, /^[ \t]+$/.test(rest) ? end : start + content.to);
    const line = segmentsText(out.segments, this.text);
    if (!this.readsAs(line, cur)) return null;
    // A line before or after it that would read on with the paragraph: a blank line keeps each
    // apart. Inside a container the lines are read with the container's marks as they stand, and
    // the blank line takes the container's prefix.
    const lineStart = this.text.lastIndexOf('\n', start - 1) + 1;
    const own = this.text.slice(lineStart, start);
    const before = this.readsOn(/([^\r\n]*)\r?\n$/.exec(this.text.slice(0, lineStart))?.[1], own + line, line, false);
    const next = /^\r?\n([^\r\n]*)/.exec(this.text.slice(end))?.[1];
    const after = this.readsOn(next, own + line, line, true);
    if (!before && !after) return out.segments;
    // Only a container's continuation lines are read on from: a line that opens a list item is not.
    if (before && !/^[ \t>]*$/.test(own)) return null;
    const eol = (at: number): string => (this.text.slice(at, at + 2) === '\r\n' ? '\r\n' : '\n');
    const bare = this.linePrefix(start).trimEnd();
    const blankAfter = next !== undefined && next.startsWith(bare) ? bare : '';
    return [...(before ? [{ text: eol(lineStart - 2) + own }] : []), ...out.segments, ...(after ? [{ text: eol(end) + blankAfter }] : [])];
  }

  /**
   * Whether a paragraph's line (`line` as it stands in the text, `inner` without what stands before
   * it) and the line beside it, read together, leave no paragraph that is the line alone: the
   * paragraph would read on with it.
   */
  private readsOn(beside: string | undefined, line: string, inner: string, below: boolean): boolean {
    if (beside === undefined || beside.trim() === '') return false;
    const [a, b] = below ? [line, beside] : [beside, line];
    const dedent = Math.min(/^ */.exec(a)![0].length, /^ */.exec(b)![0].length);
    const alone = this.tools.parse(inner).doc.textContent;
    let standsAlone = false;
    this.tools.parse(`${a.slice(dedent)}\n${b.slice(dedent)}`).doc.descendants((node) => {
      if (node.type.name === 'paragraph' && node.textContent === alone) standsAlone = true;
      return !standsAlone;
    });
    return !standsAlone;
  }

  /**
   * An underlined heading whose underline was typed longer, shorter or into the other level's: its
   * text is spliced as any heading's, and the underline line keeps what stood around its run (its
   * container's prefix, indentation, trailing blanks) and gets the run as typed.
   */
  private underlineTyped(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number): Segment[] | null {
    const run = underlineOf(cur);
    const content = source.content;
    if (run === null || !content) return null;
    const end = start + (source.to - source.from);
    const lineStart = this.text.lastIndexOf('\n', end - 1) + 1;
    if (lineStart <= start + content.to || !UNDERLINE_LINE.test(this.text.slice(lineStart, end))) return null;
    const line = this.text.slice(lineStart, end);
    const kept = lineStart + /^[ \t>]*/.exec(line)![0].length;
    const blanks = /[ \t]*$/.exec(line)![0].length;
    const asLoaded = cur.type.create(base.attrs, cur.content, cur.marks);
    const text = nodesEqual(base, asLoaded) ? [{ from: start, to: end }] : this.changedBlock(base, asLoaded, source, start, level);
    const last = text?.at(-1);
    if (!text || !last || !isRange(last) || last.to !== end || last.from > kept) return null;
    const out = new SegmentBuilder();
    out.append(text.slice(0, -1));
    out.raw(last.from, kept);
    out.text(run);
    out.raw(end - blanks, end);
    return this.readsAs(segmentsText(out.segments, this.text), cur) ? out.segments : null;
  }

  /**
   * An underlined heading whose underline was typed into a line of text, which the paragraph on the
   * next line then reads on from: the one paragraph they became keeps the heading's lines and that
   * paragraph as loaded, with the edited line as typed between them, when that reads back. Blanks
   * that ended the loaded line after the place typed at stay, and may end the line as a hard break.
   */
  readOnto(heading: ProseNode, next: ProseNode, cur: ProseNode, source: SourceNode, nextSource: SourceNode): Segment[] | null {
    const content = source.content;
    if (heading.type.name !== 'heading' || next.type.name !== 'paragraph' || cur.type.name !== 'paragraph' || !content) return null;
    const lineStart = this.text.lastIndexOf('\n', source.to - 1) + 1;
    if (lineStart <= source.from + content.to) return null;
    let breaks = 0;
    heading.content.forEach((node) => {
      if (isLineBreak(node)) breaks++;
    });
    const line = lineAfterBreaks(cur.content, breaks + 1);
    if (line === null) return null;
    const { kept, texts } = typedUnderline(this.text.slice(lineStart, source.to), line);
    for (const text of texts) {
      const out = new SegmentBuilder();
      out.raw(source.from, lineStart + kept);
      out.text(text);
      out.raw(source.to, nextSource.to);
      if (this.readsAs(segmentsText(out.segments, this.text), cur)) return out.segments;
    }
    return null;
  }

  private allowedAttrChange(base: ProseNode, cur: ProseNode): boolean {
    const only = (names: string[]): boolean => {
      const keys = new Set([...Object.keys(base.attrs), ...Object.keys(cur.attrs)]);
      for (const key of keys) {
        if (names.includes(key)) continue;
        if (JSON.stringify(base.attrs[key]) !== JSON.stringify(cur.attrs[key])) return false;
      }
      return true;
    };
    if (base.type.name === 'list_item') return only(['checked', 'label', 'listType', 'spread']);
    if (base.type.name === 'code_block') return only(['language', 'meta']);
    return false;
  }

  wholeInline(cur: ProseNode, source: SourceNode, start: number, inCell = false): Segment[] | null {
    const content = source.content;
    if (!content) return null;
    const text = this.serializeInline(cur.content, inCell);
    if (text === null) return null;
    const out = new SegmentBuilder();
    out.raw(start, start + content.from);
    out.text(this.indentLinesAsLoaded(text, start + content.from, start + content.to, this.linePrefix(start + content.from)));
    // An empty heading whose one blank stands between its opening and closing "#" runs: the text
    // takes a blank of its own before the closing run, which else would read as part of it.
    if (cur.type.name === 'heading' && content.from === content.to && text !== '' && this.text[start + content.to] === '#') out.text(' ');
    out.raw(start + content.to, start + (source.to - source.from));
    return out.segments;
  }

  inlineSplice(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, inCell = false): Segment[] | null {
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
    const apart = this.marksThenText(base, cur, source, start, inCell, first, endA, delta);
    if (apart) return apart;
    // A cut between two pieces of one link or emphasis would write that mark twice: the cut moves
    // out over the piece that shares it.
    let from = this.cut(base, source, start, first, false);
    while (from && from.pm > 0 && sharesWrittenMark(cur.content, from.pm)) from = this.cut(base, source, start, from.pm - 1, false);
    let to = this.cut(base, source, start, endA, true);
    while (to && to.pm < base.content.size && sharesWrittenMark(cur.content, to.pm + delta)) to = this.cut(base, source, start, to.pm + 1, true);
    if (!from || !to || from.pm > to.pm || from.raw > to.raw) return null;
    let cutFrom: CutPoint = from;
    let cutTo: CutPoint = to;
    const prefix = this.linePrefix(start + content.from);
    const written = (left: CutPoint, right: CutPoint): { segments: Segment[]; checked: boolean } | null => {
      const piece = cur.content.cut(left.pm, right.pm + delta);
      const before = left.pm > 0 ? contextChar(base, left.pm - 1) : null;
      const after = right.pm < base.content.size ? contextChar(base, right.pm) : null;
      const serialized = this.serializeInline(piece, inCell, before, after);
      if (serialized === null) return null;
      const splice = (out: string): Segment[] => {
        const builder = new SegmentBuilder();
        builder.raw(start, left.raw);
        builder.text(this.indentLinesAsLoaded(out, left.raw, right.raw, prefix, right.raw < end));
        builder.raw(right.raw, end);
        return builder.segments;
      };
      const loaded = this.text.slice(left.raw, right.raw);
      const own = breaksAsLoaded(serialized, loaded);
      const text = own !== null && this.readsAs(segmentsText(splice(own), this.text), cur) ? own : serialized;
      const typedForms = TYPED_PLAIN_SETS.map((chars) => asTyped(text, loaded, chars));
      const widest = typedForms.find((form) => form !== null) ?? null;
      // Escapes the loaded stretch had are kept first, escapes the writer added are dropped next;
      // last, destinations in pointy brackets where the loaded stretch wrote its own so.
      const forms = [escapesAsLoaded(widest ?? text, loaded), ...typedForms, widest === null ? null : escapesAsLoaded(text, loaded), pointyAsLoaded(text, loaded)];
      for (const [i, form] of forms.entries()) {
        if (form === null || forms.indexOf(form) < i) continue;
        const segments = splice(form);
        if (this.readsAs(segmentsText(segments, this.text), cur)) return { segments, checked: true };
      }
      return { segments: splice(text), checked: false };
    };
    // Punctuation copied beside the new text may pair with it (a letter typed between two "_"): the
    // cut then takes in the characters beside it, a few at a time, so that the writer escapes what
    // the new text makes necessary and nothing else in the block.
    let attempt = written(cutFrom, cutTo);
    for (let widened = 0; attempt && !attempt.checked && widened < MAX_WIDENED; widened++) {
      if (!ASCII_PUNCTUATION.test(contextChar(base, cutFrom.pm - 1)) && !ASCII_PUNCTUATION.test(contextChar(base, cutTo.pm))) break;
      if (this.readsAs(segmentsText(attempt.segments, this.text), cur)) break;
      const wider: CutPoint | null = cutFrom.pm > 0 ? this.cut(base, source, start, cutFrom.pm - 1, false) : cutFrom;
      const widerTo: CutPoint | null = cutTo.pm < base.content.size ? this.cut(base, source, start, cutTo.pm + 1, true) : cutTo;
      if (!wider || !widerTo || (wider.pm === cutFrom.pm && widerTo.pm === cutTo.pm)) break;
      const next = written(wider, widerTo);
      if (!next) break;
      cutFrom = wider;
      cutTo = widerTo;
      attempt = next;
    }
    return attempt?.segments ?? null;
  }

  /** A start cut at `t` (or an end cut), moved out over a piece that shares a written mark with the piece beside it. */
  private outerCut(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, t: number, isEnd: boolean, delta: number): CutPoint | null {
    let at = this.cut(base, source, start, t, isEnd);
    if (isEnd) {
      while (at && at.pm < base.content.size && sharesWrittenMark(cur.content, at.pm + delta)) at = this.cut(base, source, start, at.pm + 1, true);
    } else {
      while (at && at.pm > 0 && sharesWrittenMark(cur.content, at.pm)) at = this.cut(base, source, start, at.pm - 1, false);
    }
    return at;
  }

  /**
   * Marks changed over unchanged text, then text changed after it (a letter typed beyond a bare
   * address that made the address an ordinary link): the two are written anew each in a stretch of
   * its own, and what stands between them, unchanged, is copied as loaded (a character reference
   * there stays one); null unless the block then reads back as it is.
   */
  private marksThenText(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, inCell: boolean, first: number, endA: number, delta: number): Segment[] | null {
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
    const marksFrom = this.outerCut(base, cur, source, start, first, false, 0);
    const marksTo = this.outerCut(base, cur, source, start, same, true, 0);
    const textFrom = this.outerCut(base, cur, source, start, typed, false, delta);
    const textTo = this.outerCut(base, cur, source, start, endA, true, delta);
    if (!marksFrom || !marksTo || !textFrom || !textTo) return null;
    if (marksTo.pm > textFrom.pm || marksTo.raw > textFrom.raw || textFrom.pm > textTo.pm || textFrom.raw > textTo.raw) return null;
    const end = start + (source.to - source.from);
    const prefix = this.linePrefix(start + content.from);
    /** The current content between two cuts (the end moved by `shift`), written in place of their loaded text. */
    const stretch = (left: CutPoint, right: CutPoint, shift: number): string | null => {
      const before = left.pm > 0 ? contextChar(base, left.pm - 1) : null;
      const after = right.pm < base.content.size ? contextChar(base, right.pm) : null;
      const written = this.serializeInline(cur.content.cut(left.pm, right.pm + shift), inCell, before, after);
      return written === null ? null : this.indentLinesAsLoaded(written, left.raw, right.raw, prefix, right.raw < end);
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
    return this.readsAs(segmentsText(builder.segments, this.text), cur) ? builder.segments : null;
  }

  /** Whether a block's segments write its loaded text with only the typed text added, at one place. */
  private onlyInserts(source: SourceNode, start: number, typed: string, segments: Segment[]): boolean {
    const loaded = this.text.slice(start, start + (source.to - source.from));
    const written = segmentsText(segments, this.text);
    if (written.length !== loaded.length + typed.length) return false;
    let at = 0;
    while (at < loaded.length && loaded[at] === written[at]) at++;
    return written.slice(at + typed.length) === loaded.slice(at) && written.slice(at, at + typed.length) === typed;
  }

  /** Whether a block's segments only add characters to its loaded text, as many as its shown text gained. */
  private addsAsShown(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, segments: Segment[]): boolean {
    const added = segmentsText(segments, this.text).length - (source.to - source.from);
    return added === cur.content.size - base.content.size && this.onlyAdds(source, start, segments);
  }

  /**
   * A character typed into inline source (an open region) where the writer would write the block's
   * stretch otherwise (delimiters the character made literal or made pair otherwise, escapes the
   * loaded text did without): the loaded text with one character the block's shown text gained put
   * in at one place, the places nearest the first changed shown character first, when the block then
   * reads back as it is now; null when none does.
   */
  private oneCharInLoaded(base: ProseNode, cur: ProseNode, source: SourceNode, start: number): Segment[] | null {
    const content = source.content;
    if (!content) return null;
    const { was, now, first } = shownChange(base, cur);
    const count = (text: string): Map<string, number> => {
      const counts = new Map<string, number>();
      for (const char of text) counts.set(char, (counts.get(char) ?? 0) + 1);
      return counts;
    };
    const before = count(was);
    const gained = [...count(now)].filter(([char, n]) => char !== LEAF && char !== '\n' && n > (before.get(char) ?? 0)).map(([char]) => char);
    if (gained.length === 0 || gained.length > 3) return null;
    const from = start + content.from;
    const to = start + content.to;
    const places: number[] = [];
    for (let at = from; at <= to; at++) places.push(at);
    this.nearestFirst(places, base, first, from, to);
    const end = start + (source.to - source.from);
    const limit = triesFor(start, end);
    let tries = 0;
    for (const at of places) {
      for (const char of gained) {
        if (++tries > limit) return null;
        const builder = new SegmentBuilder();
        builder.raw(start, at);
        builder.text(char);
        builder.raw(at, end);
        if (this.readsAs(segmentsText(builder.segments, this.text), cur)) return builder.segments;
      }
    }
    return null;
  }

  /**
   * Characters taken out of inline source (an open region) where the writer would write the block's
   * stretch otherwise (emphasis within emphasis, which the document holds as one): the loaded text
   * with the characters the block's shown text lost at one place taken out where they stand, the
   * places nearest the first changed shown character first, when the block then reads back as it is
   * now; null when the written segments only take them out already, or when no place reads back so.
   */
  private removedFromLoaded(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, written: Segment[] | null): Segment[] | null {
    const content = source.content;
    if (!content) return null;
    const { was, now, first } = shownChange(base, cur);
    if (now.length >= was.length) return null;
    const lost = was.slice(first, first + was.length - now.length);
    if (lost.includes(LEAF) || lost.includes('\n') || was.slice(first + lost.length) !== now.slice(first)) return null;
    const end = start + (source.to - source.from);
    const loaded = this.text.slice(start, end);
    const out = written ? segmentsText(written, this.text) : null;
    if (out !== null && out.length === loaded.length - lost.length && keptInOrder(out, loaded)) return null;
    const from = start + content.from;
    const to = start + content.to;
    const places: number[] = [];
    for (let at = this.text.indexOf(lost, from); at >= 0 && at + lost.length <= to; at = this.text.indexOf(lost, at + 1)) places.push(at);
    for (const at of this.nearestFirst(places, base, first, from, to).slice(0, triesFor(start, end))) {
      const builder = new SegmentBuilder();
      builder.raw(start, at);
      builder.raw(at + lost.length, end);
      if (this.readsAs(segmentsText(builder.segments, this.text), cur)) return builder.segments;
    }
    return null;
  }

  /** Whether a block's segments write its loaded text with characters only added to it, none changed or dropped. */
  private onlyAdds(source: SourceNode, start: number, segments: Segment[]): boolean {
    return keptInOrder(this.text.slice(start, start + (source.to - source.from)), segmentsText(segments, this.text));
  }

  /** Places of the loaded text [from, to) sorted in place, nearest first to the first shown character that changed. */
  private nearestFirst(places: number[], base: ProseNode, first: number, from: number, to: number): number[] {
    const anchor = afterShown(shownCharacters(base.content), first, this.text, from, to) ?? from;
    return places.sort((a, b) => Math.abs(a - anchor) - Math.abs(b - anchor) || a - b);
  }

  /**
   * Text typed into a block, written into its loaded text as it stands at the first of its places
   * where the block then reads back as it is now shown; null when no place reads back so. With
   * `references`, the text with a letter at either end written as a character reference instead:
   * a delimiter beside it that could not close (after punctuation) or open (before punctuation)
   * with a letter there can with a reference.
   */
  private typedInPlace(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, typed: Typed, references = false): Segment[] | null {
    const end = start + (source.to - source.from);
    const places = this.typedPlaces(base, source, start, typed.at);
    for (const text of references ? referenceForms(typed.text) : [typed.text]) {
      for (const at of places) {
        // A reference only beside an emphasis delimiter, whose closing or opening it is for.
        if (references && !ATTENTION.test(this.text[at - 1] ?? '') && !ATTENTION.test(this.text[at] ?? '')) continue;
        const builder = new SegmentBuilder();
        builder.raw(start, at);
        builder.text(text);
        builder.raw(at, end);
        if (this.readsAs(segmentsText(builder.segments, this.text), cur)) return builder.segments;
      }
    }
    for (const at of this.typedPlaces(base, source, start, typed.at)) {
      const turned = this.starsBeside(at, start, end, typed.text, cur);
      if (turned) return turned;
    }
    return null;
  }

  /**
   * Text typed beside a run of "*" or "_" that would pair with another run once the text stands
   * there: the text at its place with one of the run's delimiters escaped, the nearest first, every
   * other byte kept (a character reference beside it stays one), when the block then reads back as
   * it is now shown; null when none does.
   */
  private typedWithEscape(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, typed: Typed): Segment[] | null {
    const end = start + (source.to - source.from);
    for (const at of this.typedPlaces(base, source, start, typed.at)) {
      const delimiters: number[] = [];
      for (let i = at - 1; i >= start && ATTENTION.test(this.text[i]!); i--) delimiters.push(i);
      for (let i = at; i < end && ATTENTION.test(this.text[i]!); i++) delimiters.push(i);
      delimiters.sort((a, b) => Math.abs(a + 0.5 - at) - Math.abs(b + 0.5 - at) || a - b);
      for (const escaped of delimiters.slice(0, MAX_IN_PLACE)) {
        if (this.text[escaped - 1] === '\\') continue;
        const edits = [
          { from: at, to: at, text: typed.text },
          { from: escaped, to: escaped, text: '\\' },
        ].sort((a, b) => a.from - b.from);
        const segments = editedSegments(start, end, edits);
        if (this.readsAs(segmentsText(segments, this.text), cur)) return segments;
      }
    }
    return null;
  }

  /**
   * A letter beside a run of "_" that then can neither open nor close emphasis: that run and the
   * one it pairs with (a run of the same length elsewhere in the block, the nearest first) become
   * runs of "*", every other byte kept, when the block then reads back as typed.
   */
  private starsBeside(at: number, start: number, end: number, text: string, cur: ProseNode): Segment[] | null {
    const runs: Array<{ from: number; to: number }> = [];
    for (const m of this.text.slice(start, end).matchAll(/_+/g)) runs.push({ from: start + m.index, to: start + m.index + m[0].length });
    const beside = runs.find((run) => run.from === at || run.to === at);
    if (!beside || runs.length > MAX_UNDERSCORE_RUNS) return null;
    const width = beside.to - beside.from;
    const partners = runs
      .filter((run) => run !== beside && run.to - run.from === width)
      .sort((a, b) => Math.abs(a.from - at) - Math.abs(b.from - at));
    for (const partner of partners) {
      const edits = [
        { from: at, to: at, text },
        { from: beside.from, to: beside.to, text: '*'.repeat(width) },
        { from: partner.from, to: partner.to, text: '*'.repeat(width) },
      ].sort((a, b) => a.from - b.from || a.to - b.to);
      const segments = editedSegments(start, end, edits);
      if (this.readsAs(segmentsText(segments, this.text), cur)) return segments;
    }
    return null;
  }

  /**
   * The offsets of the loaded text where text typed at content position `t` may go, in the order
   * they are tried: where the content maps onto its source (between two runs the end of the one
   * and the start of the other; inside plain text, addresses and escaped text too, the offset after
   * the characters before it); then, between the shown characters on either side (markup skipped),
   * right after the one before, right before the one after, and the places between.
   */
  private typedPlaces(base: ProseNode, source: SourceNode, start: number, t: number): number[] {
    const places = new Set<number>();
    let s = 0;
    for (const run of source.inline ?? []) {
      const a = s + run.size;
      if (t === s) places.add(start + run.from);
      if (t === a) places.add(start + run.to);
      if (s < t && t < a && run.kind === 'text') {
        const map = charMap(base.content.cut(s, a), this.text.slice(start + run.from, start + run.to), true);
        const entry = map?.find((e) => e.pm === t - s);
        if (entry) places.add(start + run.from + entry.raw);
      }
      s = a;
    }
    const content = source.content;
    if (!content) return [...places];
    const to = start + content.to;
    const shown = shownCharacters(base.content);
    const after = afterShown(shown, t, this.text, start + content.from, to);
    if (after === null) return [...places];
    const next = shown[t];
    let until = to;
    if (next !== undefined && next !== LEAF) {
      until = after;
      while (until < to && !matchesShown(next, this.text[until]!)) until++;
    }
    const between = [after];
    if (until > after) between.push(until);
    for (let at = after + 1; at < until && between.length < MAX_IN_PLACE; at++) between.push(at);
    for (const at of between) places.add(at);
    return [...places];
  }

  /**
   * Text typed right beside a run of "_" that then can neither open nor close (a letter touches it):
   * the delimiters of the emphasis it stands for, the part of that run next to the letter and the
   * same number of "_" at the far end of another run, written as "*", the rest as it stands, at the
   * first such choice where the block reads back as it is now shown; null when none does.
   */
  private typedWithStars(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, typed: Typed): Segment[] | null {
    const end = start + (source.to - source.from);
    const loaded = this.text.slice(start, end);
    const runs = [...loaded.matchAll(/_+/g)].map((m) => ({ from: m.index, to: m.index + m[0].length }));
    if (runs.length < 2 || runs.length > MAX_STAR_RUNS) return null;
    for (const at of this.typedPlaces(base, source, start, typed.at)) {
      const place = at - start;
      const beside = runs.find((run) => run.to === place || run.from === place);
      if (!beside) continue;
      const closing = beside.to === place;
      for (let k = beside.to - beside.from; k >= 1; k--) {
        const near = closing ? beside.to - k : beside.from;
        for (const other of runs) {
          if (other === beside || other.to - other.from < k || other.from < beside.from !== closing) continue;
          const far = closing ? other.from : other.to - k;
          const stars = (text: string, from: number): string => text.slice(0, from) + '*'.repeat(k) + text.slice(from + k);
          const turned = stars(stars(loaded, near), far);
          const lo = Math.min(near, far);
          const hi = Math.max(near, far) + k;
          const builder = new SegmentBuilder();
          builder.raw(start, start + lo);
          builder.text(turned.slice(lo, place) + typed.text + turned.slice(place, hi));
          builder.raw(start + hi, end);
          if (this.readsAs(segmentsText(builder.segments, this.text), cur)) return builder.segments;
        }
      }
    }
    return null;
  }

  /** Definitions and footnotes a block is read with when it is read alone (the plan's verification prelude). */
  usePrelude(prelude: PreludeFor): void {
    this.prelude = prelude;
  }

  /** Whether a block's text, read alone after the prelude, gives exactly the block. */
  private readsAs(text: string, block: ProseNode): boolean {
    const { text: prelude, count } = this.prelude(text);
    const read = this.tools.parse(prelude + text).doc;
    return read.childCount === count + 1 && nodesEqual(read.child(count), block);
  }

  cut(base: ProseNode, source: SourceNode, start: number, t: number, isEnd: boolean): CutPoint | null {
    const content = source.content;
    if (!content) return null;
    const runs = source.inline;
    if (!runs) return { pm: 0, raw: start + (isEnd ? content.to : content.from) };
    let s = 0;
    for (const run of runs) {
      const a = s + run.size;
      if (!isEnd && t === s) return { pm: s, raw: start + run.from };
      if (isEnd && t === a) return { pm: a, raw: start + run.to };
      if (isEnd && t <= s) return { pm: s, raw: start + run.from };
      if (s < t && t < a) {
        const map = run.kind === 'text' ? this.walk(base, run, s, start) : null;
        if (map) {
          const entry = isEnd ? map.find((e) => e.pm >= t - s) : [...map].reverse().find((e) => e.pm <= t - s);
          if (entry) return { pm: s + entry.pm, raw: start + run.from + entry.raw };
        }
        return isEnd ? { pm: a, raw: start + run.to } : { pm: s, raw: start + run.from };
      }
      s = a;
    }
    const lastRun = runs.at(-1);
    return { pm: base.content.size, raw: start + (lastRun ? lastRun.to : content.to) };
  }

  /** The character map of a plain-text run: content positions against source offsets, or null. */
  walk(base: ProseNode, run: InlineRun, offset: number, start: number): MapEntry[] | null {
    const key = `${start + run.from}:${offset}`;
    if (this.walks.has(key)) return this.walks.get(key)!;
    const map = charMap(base.content.cut(offset, offset + run.size), this.text.slice(start + run.from, start + run.to));
    this.walks.set(key, map);
    return map;
  }

  /** Inline content written on its own, with neighbouring characters as context; null when the context does not survive. */
  serializeInline(fragment: Fragment, inCell: boolean, before: string | null = null, after: string | null = null): string | null {
    if (fragment.size === 0) return '';
    const attempts: Array<[string, string]> = [];
    if (before !== null || after !== null) attempts.push([before ?? '', after ?? '']);
    attempts.push([before !== null ? 'x' : '', after !== null ? 'x' : '']);
    const schema = this.tools.schema;
    for (const [b, a] of attempts) {
      const nodes: ProseNode[] = [];
      if (b !== '') nodes.push(schema.text(b));
      fragment.forEach((node) => nodes.push(node));
      if (a !== '') nodes.push(schema.text(a));
      const written = this.serializeWrapped(Fragment.fromArray(nodes), inCell);
      if (written.startsWith(b) && written.endsWith(a) && written.length >= b.length + a.length) {
        const answer = written.slice(b.length, written.length - a.length);
        // A backslash the writer put before the character after is no part of the piece.
        if (a !== '' && /(?:^|[^\\])(?:\\\\)*\\$/.test(answer)) continue;
        return answer;
      }
    }
    return null;
  }

  serializeWrapped(fragment: Fragment, inCell: boolean): string {
    const schema = this.tools.schema;
    const paragraphType = schema.nodes['paragraph'];
    if (!paragraphType) throw new Error('Schema has no paragraph node.');
    const paragraph = paragraphType.create(null, fragment);
    if (!inCell) return this.serializeBlocks([paragraph]);
    const table = schema.nodes['table'];
    const headerRow = schema.nodes['table_header_row'];
    const row = schema.nodes['table_row'];
    const header = schema.nodes['table_header'];
    const cell = schema.nodes['table_cell'];
    if (!table || !headerRow || !row || !header || !cell) throw new Error('Schema has no table nodes.');
    const node = table.create(null, [
      headerRow.create(null, [header.create({ alignment: 'left' }, paragraph)]),
      row.create(null, [cell.create({ alignment: 'left' }, paragraphType.create())]),
    ]);
    const line = this.serializeBlocks([node]).split('\n')[0] ?? '';
    return line.replace(/^\s*\|/, '').replace(/\|\s*$/, '').trim();
  }

  /** Blocks written alone for a splice, their lists with the markers of the loaded text where known. */
  serializeWithMarkers(blocks: readonly ProseNode[], bases: ReadonlyArray<ProseNode | null> = []): string {
    if (this.options.withMarkers) return this.options.withMarkers(this, blocks, bases);
    return this.serializeBlocks(blocks);
  }

  /** Blocks written as a document of their own, without trailing line ends. */
  serializeBlocks(blocks: readonly ProseNode[]): string {
    const schema = this.tools.schema;
    const list = [...blocks];
    const last = list.at(-1);
    const padded = !!last && last.type.name === 'paragraph' && last.content.size === 0;
    if (padded) list.push(schema.nodes['paragraph']!.create(null, schema.text('x')));
    const doc = schema.topNodeType.create(null, list);
    // A splice writes links as the references they were read from: the loaded text keeps the definitions.
    const written = this.map ? withReferenceForms(() => this.tools.serialize(doc)) : this.tools.serialize(doc);
    let text = written.replace(/\n+$/, '');
    if (padded && text.endsWith('\n\nx')) text = text.slice(0, -3);
    return text;
  }

  codeSplice(base: ProseNode, cur: ProseNode, s0: number, e0: number): Segment[] | null {
    const source = this.text.slice(s0, e0);
    const lines = source.split('\n');
    const opening = openingFence(lines[0]!);
    if (!opening) return cur.type.name === 'code_block' ? this.indentedSplice(base, cur, s0, e0) : null;
    if (lines.length === 1) return null;
    let openLine = lines[0]!;
    let openChanged = false;
    if (!attrsEqual(base, cur)) {
      const rewritten = rewriteFenceLine(openLine, String(cur.attrs['language'] ?? ''), String(cur.attrs['meta'] ?? ''), String(base.attrs['meta'] ?? ''));
      if (rewritten === null) return null;
      openLine = rewritten;
      openChanged = true;
    }
    const prefix = this.linePrefix(s0);
    const bare = prefix.trimEnd();
    const starts: number[] = [];
    let at = s0;
    for (const line of lines) {
      starts.push(at);
      at += line.length + 1;
    }
    const contents: string[] = [];
    for (const line of lines.slice(1)) {
      if (line.startsWith(prefix)) contents.push(line.slice(prefix.length));
      else if (line === bare || isBlank(line)) contents.push('');
      else return null;
    }
    const closed = isClosingFence(contents.at(-1)!, opening);
    const contentLines = closed ? contents.slice(0, -1) : contents;
    const baseText = base.textContent;
    const curText = cur.textContent;
    const baseLines = textLines(baseText, baseText === '' && contentLines.length === 0);
    const newLines = textLines(curText, curText === '' && contentLines.length === 0);
    if (baseLines.length !== contentLines.length || baseLines.some((line, i) => line !== contentLines[i])) return null;

    // A new line that would close the fence makes the fence longer than it.
    let fence = opening.length;
    const closers = newLines.filter((line) => closesFence(prefix + line, prefix, opening));
    if (closers.length > 0) {
      const longest = Math.max(...closers.map((line) => line.trim().length));
      if (longest + 1 > fence) {
        if (opening.char === '$') return null;
        fence = longest + 1;
      }
    }
    const grown = fence > opening.length;
    const fenceText = opening.char.repeat(fence);
    if (grown) {
      openLine = openLine.replace(/^[`~]+/, fenceText);
      openChanged = true;
    }
    const closingIndex = closed ? lines.length - 1 : -1;
    let closingLine: string | null = null;
    if (closed && grown) {
      const line = lines[closingIndex]!;
      if (line.trim().length < fence) closingLine = line.replace(/[`~]+/, fenceText);
    }

    const { lead, trail } = commonEnds(baseLines, newLines);
    const middle = newLines.slice(lead, newLines.length - trail);
    const lineAt = (i: number): number => (i < lines.length ? starts[i]! : e0);
    const changedStart = lineAt(1 + lead);
    const out = new SegmentBuilder();
    if (openChanged) {
      out.text(openLine);
      out.raw(s0 + lines[0]!.length, changedStart);
    } else {
      out.raw(s0, changedStart);
    }
    const prefixed = (line: string): string => (line === '' ? bare : prefix + line);
    if (trail > 0 || closed) {
      for (const line of middle) out.text(prefixed(line) + '\n');
      const keptStart = trail > 0 ? lineAt(1 + baseLines.length - trail) : starts[closingIndex]!;
      if (closingLine !== null) {
        const closeStart = starts[closingIndex]!;
        out.raw(keptStart, closeStart);
        out.text(closingLine);
        out.raw(closeStart + lines[closingIndex]!.length, e0);
      } else {
        out.raw(keptStart, e0);
      }
    } else {
      if (changedStart >= e0 && middle.length > 0) out.text('\n');
      out.text(middle.map(prefixed).join('\n'));
    }
    return out.segments;
  }

  indentedSplice(base: ProseNode, cur: ProseNode, s0: number, e0: number): Segment[] | null {
    const curText = cur.textContent;
    const newLines = curText.split('\n');
    if (String(cur.attrs['language'] ?? '') !== '' || isBlank(newLines[0]!) || isBlank(newLines.at(-1)!)) return null;
    const prefix = this.linePrefix(s0);
    const bare = prefix.trim();
    const lines = this.text.slice(s0, e0).split('\n');
    const starts: number[] = [];
    let at = s0;
    for (const line of lines) {
      starts.push(at);
      at += line.length + 1;
    }
    const stripped: string[] = [];
    let indent = '';
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i]!;
      let content: string;
      if (i === 0) content = line;
      else if (line.startsWith(prefix)) content = line.slice(prefix.length);
      else if (line === bare || isBlank(line)) content = '';
      else return null;
      const match = /^(?: {4}| {0,3}\t)/.exec(content);
      if (match) {
        if (i === 0) indent = match[0];
        stripped.push(content.slice(match[0].length));
      } else if (isBlank(content)) {
        stripped.push('');
      } else {
        return null;
      }
    }
    if (stripped.join('\n') !== base.textContent) return null;
    const { lead, trail } = commonEnds(stripped, newLines);
    const middle = newLines.slice(lead, newLines.length - trail);
    const replacedEnd = stripped.length - trail; // old lines [lead, replacedEnd) are replaced
    const lineEnd = (i: number): number => starts[i]! + lines[i]!.length;
    const written = (line: string): string => (line === '' ? bare : prefix + indent + line);
    const out = new SegmentBuilder();
    if (lead > 0) {
      out.raw(s0, lineEnd(lead - 1));
      for (const line of middle) out.text('\n' + written(line));
      out.raw(replacedEnd > lead ? lineEnd(replacedEnd - 1) : lineEnd(lead - 1), e0);
    } else if (middle.length === 0) {
      out.raw(trail > 0 ? starts[replacedEnd]! : e0, e0);
    } else {
      out.text([indent + middle[0]!, ...middle.slice(1).map(written)].join('\n'));
      if (replacedEnd === 0) {
        out.text('\n' + prefix);
        out.raw(s0, e0);
      } else {
        out.raw(lineEnd(replacedEnd - 1), e0);
      }
    }
    return out.segments;
  }
}

/**
 * Matches inline content against its source text: the cut points where both agree, or null when
 * the source does not spell exactly that content. Inside an escaped or literal piece only its ends
 * are cut points, unless `unlocked`.
 */
export function charMap(fragment: Fragment, source: string, unlocked = false): MapEntry[] | null {
  const map: MapEntry[] = [{ pm: 0, raw: 0 }];
  let o = 0;
  let pm = 0;
  let ok = true;
  fragment.forEach((node) => {
    if (!ok) return;
    if (node.type.name === 'hardbreak') {
      const window = source.slice(o, o + 200);
      const soft = node.attrs['isInline'] === true;
      // A line feed the text wrote as a character reference reads as a soft break too.
      const reference = soft ? entityAt(source, o) : null;
      if (reference?.decoded === '\n') {
        o += reference.length;
        pm += 1;
        map.push({ pm, raw: o });
        return;
      }
      const match = (soft ? /^[ \t]*\n[ \t>]*/ : /^(?:\\|[ \t]*)\n[ \t>]*/).exec(window);
      if (!match) {
        ok = false;
        return;
      }
      o += match[0].length;
      pm += 1;
      map.push({ pm, raw: o });
      return;
    }
    if (!node.isText) {
      ok = false;
      return;
    }
    const locked = !unlocked && node.marks.some((mark) => mark.type.name === 'escapedLiteral' || (mark.type.name === 'link' && mark.attrs['literal'] === true));
    const text = node.text ?? '';
    if (text === '') {
      map.push({ pm, raw: o });
      return;
    }
    const chars = [...text];
    for (let i = 0; i < chars.length; ) {
      let used = matchSourceChar(source, o, chars[i]!);
      let count = 1;
      // A reference that stands for several characters (a letter and a combining mark) takes them all.
      const entity = used === 0 ? entityAt(source, o) : null;
      if (entity?.decoded && chars.slice(i).join('').startsWith(entity.decoded)) {
        used = entity.length;
        count = [...entity.decoded].length;
      }
      if (used === 0) {
        ok = false;
        return;
      }
      o += used;
      for (const ch of chars.slice(i, i + count)) pm += ch.length;
      i += count;
      if (!locked) map.push({ pm, raw: o });
    }
    if (locked) map.push({ pm, raw: o });
  });
  if (!ok) return null;
  while (o < source.length && (source[o] === ' ' || source[o] === '\t')) o++;
  if (o !== source.length) return null;
  map[map.length - 1]!.raw = o;
  return map;
}

/** Whether a line (prefix included) would close a fence of that kind. */
function closesFence(line: string, prefix: string, fence: Fence): boolean {
  if (!line.startsWith(prefix)) return false;
  const rest = line.slice(prefix.length);
  let column = prefix.endsWith('>') ? -1 : 0;
  let i = 0;
  while (i < rest.length && (rest[i] === ' ' || rest[i] === '\t')) {
    column = rest[i] === '\t' ? column + 4 - (((column % 4) + 4) % 4) : column + 1;
    i++;
  }
  if (column > 3) return false;
  const match = /^([`~$]+)[ \t]*$/.exec(rest.slice(i));
  if (!match) return false;
  return match[1]!.length >= fence.length && [...match[1]!].every((c) => c === fence.char);
}

/**
 * The characters inline content shows, as its Markdown spells them: a line break for a soft one, a
 * placeholder for any other inline node (its source is skipped over).
 */
function shownCharacters(content: Fragment): string {
  let shown = '';
  content.forEach((node) => {
    if (node.isText) shown += node.text;
    else shown += node.type.name === 'hardbreak' && node.attrs['isInline'] ? '\n' : LEAF;
  });
  return shown;
}

/** A block's shown text before and after an edit, and the first place they differ. */
function shownChange(base: ProseNode, cur: ProseNode): { was: string; now: string; first: number } {
  const was = base.content.textBetween(0, base.content.size, undefined, LEAF);
  const now = cur.content.textBetween(0, cur.content.size, undefined, LEAF);
  let first = 0;
  while (first < was.length && was[first] === now[first]) first++;
  return { was, now, first };
}

/** How many places of a block [start, end) are read back at most for an edit put into its loaded text. */
function triesFor(start: number, end: number): number {
  return Math.min(MAX_INSERT_TRIES, Math.floor(MAX_INSERT_READ / (end - start + 1)));
}

/** Whether every character of `part` stands in `whole`, in the same order. */
function keptInOrder(part: string, whole: string): boolean {
  let at = 0;
  for (const char of whole) if (at < part.length && part[at] === char) at++;
  return at === part.length;
}

/** Whether a shown character stands for a character of the source (a line break may show as a blank). */
function matchesShown(char: string, raw: string): boolean {
  return char === raw || (char === ' ' && raw === '\n') || (char === '\n' && raw === ' ');
}

/**
 * The offset in `text` right after the first `count` characters of `shown`, each taken at its
 * earliest place in [from, to) (markup between them skipped); null when they are not all there.
 */
function afterShown(shown: string, count: number, text: string, from: number, to: number): number | null {
  let after = from;
  for (let i = 0; i < count; i++) {
    const char = shown[i]!;
    if (char === LEAF) continue;
    while (after < to && !matchesShown(char, text[after]!)) after++;
    if (after >= to) return null;
    after++;
  }
  return after;
}

/** Text typed into a block's content: the characters it gained at one place, and that place. */
interface Typed {
  at: number;
  text: string;
}

const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;
const ATTENTION = /^[*_]$/;

/** The loaded text [start, end) with each edit's stretch, in order, written as its text instead. */
function editedSegments(start: number, end: number, edits: Array<{ from: number; to: number; text: string }>): Segment[] {
  const builder = new SegmentBuilder();
  let copied = start;
  for (const edit of edits) {
    builder.raw(copied, edit.from);
    builder.text(edit.text);
    copied = edit.to;
  }
  builder.raw(copied, end);
  return builder.segments;
}

/** Typed text with the letter or digit at its start, at its end, or both, written as a character reference. */
function referenceForms(text: string): string[] {
  const chars = [...text];
  const first = chars[0]!;
  const last = chars.at(-1)!;
  const forms: string[] = [];
  const head = LETTER_OR_DIGIT.test(first);
  const tail = chars.length > 1 && LETTER_OR_DIGIT.test(last);
  if (head) forms.push(characterReference(first) + chars.slice(1).join(''));
  if (tail) forms.push(chars.slice(0, -1).join('') + characterReference(last));
  if (head && tail) forms.push(characterReference(first) + chars.slice(1, -1).join('') + characterReference(last));
  return forms;
}

/**
 * The text `cur` gained over `base` at one place, whatever became of the marks around it (a letter
 * may make delimiters beside it literal); null when the edit is anything else. Among equal
 * characters the place is where the nodes part, when everything else is unchanged, else where the
 * shown characters part.
 */
function typedText(base: Fragment, cur: Fragment): Typed | null {
  const was = base.textBetween(0, base.size, undefined, LEAF);
  const now = cur.textBetween(0, cur.size, undefined, LEAF);
  const size = now.length - was.length;
  if (size <= 0) return null;
  let at = 0;
  while (at < was.length && was[at] === now[at]) at++;
  const parted = base.findDiffStart(cur);
  if (parted !== null && parted < at && cur.cut(0, parted).eq(base.cut(0, parted)) && cur.cut(parted + size).eq(base.cut(parted))) at = parted;
  const text = now.slice(at, at + size);
  if (text.includes(LEAF) || was.slice(at) !== now.slice(at + size)) return null;
  return { at, text };
}

/** Whether the inline content on both sides of a position carries one mark that the writer writes delimiters for. */
function sharesWrittenMark(content: Fragment, pos: number): boolean {
  if (pos <= 0 || pos >= content.size) return false;
  let index = 0;
  let offset = 0;
  while (offset + content.child(index).nodeSize <= pos) offset += content.child(index++).nodeSize;
  const after = content.child(index);
  const before = offset === pos ? content.child(index - 1) : after;
  return after.marks.some((mark) => markKind(mark, after) !== 'none' && markKind(mark, before) !== 'none' && mark.isInSet(before.marks));
}

/** The base content's character at a position as context: itself when plain and not white space, else "x". */
function contextChar(block: ProseNode, pos: number): string {
  let found = 'x';
  let offset = 0;
  block.forEach((node) => {
    const size = node.nodeSize;
    if (pos >= offset && pos < offset + size && node.isText && node.marks.length === 0) {
      const ch = (node.text ?? '')[pos - offset] ?? '';
      if (ch !== '' && !/\s/.test(ch)) found = ch;
    }
    offset += size;
  });
  return found;
}

function isLineBreak(node: ProseNode): boolean {
  return node.type.name === 'hardbreak';
}

/**
 * How the line of an underline typed into a line of text is written: how many of the loaded line's
 * characters stay as they stood (its container's prefix and its indentation, or, for a letter typed
 * among the blanks that indent it, the blanks before the letter, which the reading drops), and the
 * texts to try after them (first the one to keep): where blanks ended the loaded line after the
 * place typed at, the typed line with those blanks, then without.
 */
function typedUnderline(loaded: string, typed: string): { kept: number; texts: string[] } {
  const prefix = /^[ \t>]*/.exec(loaded)![0];
  const indent = /[ \t]*$/.exec(prefix)![0].length;
  // Where the typed text starts in the loaded line: what it ends with stands there as loaded.
  const shown = typed.trimEnd();
  const line = loaded.trimEnd();
  let same = 0;
  while (same < shown.length && same < line.length && shown[shown.length - 1 - same] === line[line.length - 1 - same]) same++;
  const at = line.length - same;
  const kept = at >= prefix.length - indent && at < prefix.length ? at : prefix.length;
  const rest = loaded.slice(kept);
  let n = 0;
  while (n < typed.length && n < rest.length && typed[n] === rest[n]) n++;
  const after = rest.slice(n);
  const blanks = /[ \t]*$/.exec(after)![0];
  const withBlanks = blanks !== '' && !/[ \t]$/.test(typed) && typed.endsWith(after.slice(0, after.length - blanks.length));
  return { kept, texts: withBlanks ? [typed + blanks, typed] : [typed] };
}

/** The plain text between the n-th line break of a content (soft or hard) and the next; null without both, or where it holds more than text. */
function lineAfterBreaks(content: Fragment, n: number): string | null {
  let breaks = 0;
  let line = '';
  let ended = false;
  let plain = true;
  content.forEach((node) => {
    if (ended) return;
    if (isLineBreak(node)) {
      breaks++;
      if (breaks === n + 1) ended = true;
    } else if (breaks === n) {
      if (node.isText) line += node.text ?? '';
      else plain = false;
    }
  });
  return ended && plain ? line : null;
}
