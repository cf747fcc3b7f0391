import type { Fragment, Node as ProseNode } from '@milkdown/kit/prose/model';
import { attrsEqual } from '../../core/equality';
import type { MarkdownTools } from '../plan-types';
import { segmentsText, type Segment } from '../segments';
import { afterShown, keptInOrder, LEAF, matchesShown, shownCharacters, typedText, type Typed } from '../shown-text';
import { charMap } from '../source-chars';
import { MAX_IN_PLACE } from '../read-back';
import type { SourceNode } from '../source-nodes';

// A changed block as the block strategies see it: the block before and after the edit, where its
// loaded text stands, its kind of change, and what the strategies of a kind share, worked out once.

/** A place in a block's inline content and the offset in the loaded text where the same place lies. */
export interface CutPoint {
  pm: number;
  raw: number;
}

/** Which side of a stretch a cut ends: its start or its end. */
export type CutSide = 'start' | 'end';

/** What the strategies ask of the engine that splices a plan's blocks. */
export interface Splicer {
  readonly text: string;
  readonly tools: MarkdownTools;
  linePrefix(pos: number): string;
  indentLines(text: string, prefix: string, followed?: boolean): string;
  indentLinesAsLoaded(text: string, from: number, to: number, prefix: string, followed?: boolean): string;
  changedBlock(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number, inCell?: boolean): Segment[] | null;
  readsAs(text: string, block: ProseNode): boolean;
  cutAt(base: ProseNode, source: SourceNode, start: number, pos: number, side: CutSide): CutPoint | null;
  serializeInline(fragment: Fragment, inCell: boolean, before?: string | null, after?: string | null): string | null;
  inlineStretch(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, inCell?: boolean): Segment[] | null;
  wholeInline(cur: ProseNode, source: SourceNode, start: number, inCell?: boolean): Segment[] | null;
  containerSplice(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number): Segment[] | null;
}

/**
 * The kinds of change a block strategy is for: a heading typed into a paragraph, a heading's level
 * or underline typed, the lines of a code or math block, the inline content of a text block, a
 * container's children.
 */
export type ChangeKind = 'headingToParagraph' | 'headingLevel' | 'codeLines' | 'inline' | 'container';

const CONTAINERS = ['table', 'blockquote', 'bullet_list', 'ordered_list', 'list_item', 'footnote_definition'];

/** Whether a block's attributes changed only in ways its loaded text can be spliced for. */
function allowedAttrChange(base: ProseNode, cur: ProseNode): boolean {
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

/** The kind of change from `base` to `cur`; null when no strategy is for it. */
function kindOf(base: ProseNode, cur: ProseNode): ChangeKind | null {
  if (base.type.name === 'heading' && cur.type.name === 'paragraph') return 'headingToParagraph';
  if (base.type.name !== cur.type.name) return null;
  if (base.type.name === 'heading' && !attrsEqual(base, cur)) return 'headingLevel';
  if (!attrsEqual(base, cur) && !allowedAttrChange(base, cur)) return null;
  const name = cur.type.name;
  if (name === 'html_block' || name === 'toc') return null;
  if (name === 'code_block' || name === 'math_block') return 'codeLines';
  if (cur.isTextblock) return 'inline';
  return CONTAINERS.includes(name) ? 'container' : null;
}

/** One changed block: what every strategy reads, and what the inline ones share, each worked out on first use. */
export class ChangedBlock {
  readonly kind: ChangeKind | null;
  /** Where the block's loaded text ends. */
  readonly end: number;
  private memo = new Map<string, unknown>();

  constructor(
    readonly splicer: Splicer,
    readonly base: ProseNode,
    readonly cur: ProseNode,
    readonly source: SourceNode,
    readonly start: number,
    readonly level: number,
    readonly inCell: boolean,
  ) {
    this.kind = kindOf(base, cur);
    this.end = start + (source.to - source.from);
  }

  private once<T>(key: string, work: () => T): T {
    if (!this.memo.has(key)) this.memo.set(key, work());
    return this.memo.get(key) as T;
  }

  /** The block's loaded text. */
  get loaded(): string {
    return this.splicer.text.slice(this.start, this.end);
  }

  /** Whether a block's segments read back, alone, as the block now is. */
  readsBack(segments: Segment[]): boolean {
    return this.splicer.readsAs(segmentsText(segments, this.splicer.text), this.cur);
  }

  /** The changed stretch of inline content written anew (at level 1, else null). */
  get stretch(): Segment[] | null {
    return this.once('stretch', () => (this.level === 1 ? this.splicer.inlineStretch(this.base, this.cur, this.source, this.start, this.inCell) : null));
  }

  /** The changed stretch, else the block's whole inline content, written anew. */
  get written(): Segment[] | null {
    return this.once('written', () => this.stretch ?? this.splicer.wholeInline(this.cur, this.source, this.start, this.inCell));
  }

  /** Text the block gained at one place (not in a table cell, nor below level 2). */
  get typed(): Typed | null {
    return this.once('typed', () => (this.inCell || this.level > 2 ? null : typedText(this.base.content, this.cur.content)));
  }

  /**
   * Text typed where the writer would write more than it (a stretch written whole, a letter beside
   * delimiters it makes literal, in escaped text or in a bare address): it goes where the block
   * reads back as typed, rather than the stretch or the block's content written anew.
   */
  get typedInLoaded(): boolean {
    return this.once('typedInLoaded', () => {
      const typed = this.typed;
      return !!typed && (this.level === 2 || !this.stretch || !this.onlyInserts(typed.text, this.stretch));
    });
  }

  /**
   * Whether a letter typed may go in as a character reference: the block is written anew at level
   * 2, or its written stretch would rewrite loaded characters rather than only add to them
   * (delimiters beside the letter written otherwise).
   */
  get referencesWanted(): boolean {
    return this.once('referencesWanted', () => this.level === 2 || !this.written || !this.onlyAdds(this.written));
  }

  /**
   * Whether an edit that typed nothing at one place is put into the loaded text one character at a
   * time: at level 1, out of a table cell, where the written stretch does more than add the shown
   * characters the block gained.
   */
  get oneAtATime(): boolean {
    return this.once('oneAtATime', () => !this.inCell && this.level === 1 && !(this.written && this.addsAsShown(this.written)));
  }

  /** The places of the loaded text where the typed text may go, in the order they are tried. */
  get typedPlaces(): number[] {
    return this.once('typedPlaces', () => (this.typed ? typedPlaces(this, this.typed.at) : []));
  }

  /** Whether a block's segments write its loaded text with only the typed text added, at one place. */
  private onlyInserts(typed: string, segments: Segment[]): boolean {
    const loaded = this.loaded;
    const written = segmentsText(segments, this.splicer.text);
    if (written.length !== loaded.length + typed.length) return false;
    let at = 0;
    while (at < loaded.length && loaded[at] === written[at]) at++;
    return written.slice(at + typed.length) === loaded.slice(at) && written.slice(at, at + typed.length) === typed;
  }

  /** Whether a block's segments write its loaded text with characters only added to it, none changed or dropped. */
  onlyAdds(segments: Segment[]): boolean {
    return keptInOrder(this.loaded, segmentsText(segments, this.splicer.text));
  }

  /** Whether a block's segments only add characters to its loaded text, as many as its shown text gained. */
  private addsAsShown(segments: Segment[]): boolean {
    const added = segmentsText(segments, this.splicer.text).length - (this.end - this.start);
    return added === this.cur.content.size - this.base.content.size && this.onlyAdds(segments);
  }

  /** Places of the loaded text [from, to) sorted in place, nearest first to the first shown character that changed. */
  nearestFirst(places: number[], first: number, from: number, to: number): number[] {
    const anchor = afterShown(shownCharacters(this.base.content), first, this.splicer.text, from, to) ?? from;
    return places.sort((a, b) => Math.abs(a - anchor) - Math.abs(b - anchor) || a - b);
  }
}

/**
 * The offsets of the loaded text where text typed at content position `typedAt` may go, in the
 * order they are tried: where the content maps onto its source (between two runs the end of the one
 * and the start of the other; inside plain text, addresses and escaped text too, the offset after
 * the characters before it); then, between the shown characters on either side (markup skipped),
 * right after the one before, right before the one after, and the places between.
 */
function typedPlaces(change: ChangedBlock, typedAt: number): number[] {
  const { base, source, start } = change;
  const text = change.splicer.text;
  const places = new Set<number>();
  let runStart = 0;
  for (const run of source.inline ?? []) {
    const runEnd = runStart + run.size;
    if (typedAt === runStart) places.add(start + run.from);
    if (typedAt === runEnd) places.add(start + run.to);
    if (runStart < typedAt && typedAt < runEnd && run.kind === 'text') {
      const map = charMap(base.content.cut(runStart, runEnd), text.slice(start + run.from, start + run.to), true);
      const entry = map?.find((e) => e.pm === typedAt - runStart);
      if (entry) places.add(start + run.from + entry.raw);
    }
    runStart = runEnd;
  }
  const content = source.content;
  if (!content) return [...places];
  const to = start + content.to;
  const shown = shownCharacters(base.content);
  const after = afterShown(shown, typedAt, text, start + content.from, to);
  if (after === null) return [...places];
  const next = shown[typedAt];
  let until = to;
  if (next !== undefined && next !== LEAF) {
    until = after;
    while (until < to && !matchesShown(next, text[until]!)) until++;
  }
  const between = [after];
  if (until > after) between.push(until);
  for (let at = after + 1; at < until && between.length < MAX_IN_PLACE; at++) between.push(at);
  for (const at of between) places.add(at);
  return [...places];
}
