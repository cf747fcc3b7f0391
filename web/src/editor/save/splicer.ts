import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../core/equality';
import { withReferenceForms } from '../core/schema';
import type { MarkdownTools, PreludeFor } from './plan-types';
import type { Segment } from './segments';
import { buildSourceIndex, type SourceIndex } from './source-index';
import { charMap, type MapEntry } from './source-chars';
import type { InlineRun, SourceNode } from './source-nodes';
import { ChangedBlock, firstStrategyWriting, type CutPoint, type CutSide, type Splicer } from './strategies';
import { inlineStretch, wholeInline } from './strategies/inline-stretch';
import { readOnto } from './strategies/read-onto';

// The engine that splices a plan's changed blocks over the loaded text: each changed block is
// written by the first strategy of the table in `strategies/` that writes it, and every candidate
// is read back, alone, before it is kept.

export type { CutPoint } from './strategies';

export interface SplicerOptions {
  /** Splices inside lists, block quotes, footnote definitions and tables. */
  containerSplice?: (splicer: BlockSplicer, base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number) => Segment[] | null;
  /** Writes blocks with the list markers of the loaded text. */
  withMarkers?: (splicer: BlockSplicer, blocks: readonly ProseNode[], bases: ReadonlyArray<ProseNode | null>) => string;
}

/** The block splicer of one plan: splices of changed blocks over the loaded text. */
export class BlockSplicer implements Splicer {
  readonly tools: MarkdownTools;
  readonly text: string;
  private index: SourceIndex | null = null;
  private readonly indexSource: () => SourceIndex;
  private readonly runMaps = new Map<string, MapEntry[] | null>();
  private readonly options: SplicerOptions;
  private readonly map: Parameters<typeof buildSourceIndex>[1];
  private prelude: PreludeFor = () => ({ text: '', count: 0 });

  constructor(tools: MarkdownTools, text: string, baseDoc: ProseNode | null, map: Parameters<typeof buildSourceIndex>[1], options: SplicerOptions = {}) {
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

  /** A changed block written over its loaded text by the first block strategy that writes it; null when none does. */
  changedBlock(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number, inCell = false): Segment[] | null {
    return firstStrategyWriting(new ChangedBlock(this, base, cur, source, start, level, inCell));
  }

  containerSplice(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number): Segment[] | null {
    return this.options.containerSplice?.(this, base, cur, source, start, level) ?? null;
  }

  inlineStretch(base: ProseNode, cur: ProseNode, source: SourceNode, start: number, inCell = false): Segment[] | null {
    return inlineStretch(this, base, cur, source, start, inCell);
  }

  wholeInline(cur: ProseNode, source: SourceNode, start: number, inCell = false): Segment[] | null {
    return wholeInline(this, cur, source, start, inCell);
  }

  /** A heading whose typed underline lets the paragraph after it read on from it: the one paragraph they became. */
  readOnto(heading: ProseNode, next: ProseNode, cur: ProseNode, source: SourceNode, nextSource: SourceNode): Segment[] | null {
    return readOnto(this, heading, next, cur, source, nextSource);
  }

  /** Definitions and footnotes a block is read with when it is read alone (the plan's verification prelude). */
  usePrelude(prelude: PreludeFor): void {
    this.prelude = prelude;
  }

  /** Whether a block's text, read alone after the prelude, gives exactly the block. */
  readsAs(text: string, block: ProseNode): boolean {
    const { text: prelude, count } = this.prelude(text);
    const read = this.tools.parse(prelude + text).doc;
    return read.childCount === count + 1 && nodesEqual(read.child(count), block);
  }

  /**
   * The cut nearest a position of a block's inline content where content and loaded text agree: at
   * or before it for the start of a stretch, at or after it for its end.
   */
  cutAt(base: ProseNode, source: SourceNode, start: number, pos: number, side: CutSide): CutPoint | null {
    const content = source.content;
    if (!content) return null;
    const isEnd = side === 'end';
    const runs = source.inline;
    if (!runs) return { pm: 0, raw: start + (isEnd ? content.to : content.from) };
    let runStart = 0;
    for (const run of runs) {
      const runEnd = runStart + run.size;
      if (!isEnd && pos === runStart) return { pm: runStart, raw: start + run.from };
      if (isEnd && pos === runEnd) return { pm: runEnd, raw: start + run.to };
      if (isEnd && pos <= runStart) return { pm: runStart, raw: start + run.from };
      if (runStart < pos && pos < runEnd) {
        const map = run.kind === 'text' ? this.runMap(base, run, runStart, start) : null;
        if (map) {
          const entry = isEnd ? map.find((e) => e.pm >= pos - runStart) : [...map].reverse().find((e) => e.pm <= pos - runStart);
          if (entry) return { pm: runStart + entry.pm, raw: start + run.from + entry.raw };
        }
        return isEnd ? { pm: runEnd, raw: start + run.to } : { pm: runStart, raw: start + run.from };
      }
      runStart = runEnd;
    }
    const lastRun = runs.at(-1);
    return { pm: base.content.size, raw: start + (lastRun ? lastRun.to : content.to) };
  }

  /** The character map of a plain-text run: content positions against source offsets, or null. */
  private runMap(base: ProseNode, run: InlineRun, offset: number, start: number): MapEntry[] | null {
    const key = `${start + run.from}:${offset}`;
    if (this.runMaps.has(key)) return this.runMaps.get(key)!;
    const map = charMap(base.content.cut(offset, offset + run.size), this.text.slice(start + run.from, start + run.to));
    this.runMaps.set(key, map);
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
}
