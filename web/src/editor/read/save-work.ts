import { schemaCtx, serializerCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../core/equality';
import { guardedParse, readBody } from './read';
import { lostDefinitionMismatch, type KeptDefinition } from '../save/definitions';
import { footnoteKey, neededDefinitions, neededFootnoteLabels, preludeBlockCount, preludeOf, writeStretchText } from '../save/plan';
import type { MarkdownTools, Placement } from '../save/plan-types';
import { buildSourceMap, type SourceNode } from '../save/source-map';

// The background reader's part of a long save (long-save.ts): one stretch of the document's
// top-level blocks, handed over as their JSON, written as the page would write them and read back
// after a prelude, in the reader's own editor context. The page joins the stretches' texts.

/** One stretch of a long save, as the page sends it. */
export interface StretchWrite {
  /** The stretch's top-level blocks as a JSON list of what `Node.toJSON` gives (a text is copied to the worker far faster than the objects). */
  blocks: string;
  /** Read before the stretch's text: the definitions the whole text opens with and its footnote labels. */
  prelude: StretchPrelude;
  /** For the stretch that opens the text: the definitions it opens with, and must keep. */
  kept: readonly KeptDefinition[] | null;
  /** The definitions placed in the stretch (`after` counted from its first block), instead of the kept ones first. */
  placement?: Placement | null;
  /** Links written in full rather than as the references they were read from (placed definitions only). */
  inline?: boolean;
}

/** What a stretch is read after, so that its references resolve as in the whole text. */
export interface StretchPrelude {
  /** The definition lines of the whole text, in order; none for the stretch that opens the text with them (it holds them). */
  definitions: readonly string[];
  /** The labels of the document's footnote definitions. */
  labels: readonly string[];
  /** Whether the stretch opens the text. */
  opening: boolean;
}

/** How a stretch was written and read back. */
export interface StretchWritten {
  /** The stretch's text, without the prelude and without trailing line ends. */
  text: string;
  /** The blocks the text read back as, after the prelude's. */
  count: number;
  /** The first block of the stretch that read back differently; null when none did (or the count differs). */
  differs: number | null;
  /** Its top-level source nodes placed in the stretch's text, as a JSON list; null when the read gave no map. */
  nodes: string | null;
  /** For the opening stretch: the read-back mismatch of a kept definition that the text lost. */
  lost: string | null;
  /** Where the worker's time went, in milliseconds, for the benchmarks: each step of `writeStretch` in turn. */
  times: StretchTimes;
}

/** The steps of writing and reading back a stretch, in milliseconds. */
export interface StretchTimes {
  /** The blocks' JSON taken in as nodes. */
  decode: number;
  write: number;
  /** The prelude made: the definitions and footnote labels the text needs. */
  prelude: number;
  /** The prelude's blocks counted (read once per worker for the same prelude). */
  count: number;
  read: number;
  /** The blocks read compared with those written. */
  check: number;
  /** The map of the text made and turned into JSON, and the kept definitions looked for. */
  map: number;
}

/** The reader's own tools for writing: its writer and reader. Full texts keep no list markers. */
/** A reader's tools, made once, so that what is remembered by its parser (`preludeBlockCount`) is kept from one stretch to the next. */
const readerTools = new WeakMap<Ctx, MarkdownTools>();

function toolsOf(ctx: Ctx): MarkdownTools {
  let tools = readerTools.get(ctx);
  if (!tools) {
    tools = {
      schema: ctx.get(schemaCtx),
      serialize: (doc) => guardedParse(() => ctx.get(serializerCtx)(doc)),
      parse: (text) => readBody(ctx, text),
      listMarker: () => null,
    };
    readerTools.set(ctx, tools);
  }
  return tools;
}

/**
 * Checks a stretch of a long save read back after its prelude against the blocks it was written
 * from (`blockAt`, `expected` of them), a batch of read blocks at a time: how many blocks it read as
 * after the prelude's `preludeBlocks`, and the first of them that reads differently.
 */
export function stretchCheck(preludeBlocks: number, expected: number, blockAt: (index: number) => ProseNode) {
  let seen = 0;
  let count: number | null = null;
  let differs: number | null = null;
  return {
    /** Takes the next blocks read, of `total` in all (the prelude's among them); false once the rest need not be looked at. */
    take(nodes: readonly ProseNode[], total: number): boolean {
      count = total - preludeBlocks;
      if (count !== expected) return false;
      for (const node of nodes) {
        const index = seen++ - preludeBlocks;
        if (index < 0) continue;
        if (!nodesEqual(blockAt(index), node)) {
          differs = index;
          return false;
        }
      }
      return true;
    },
    /** The blocks read after the prelude (0 when none was handed over), and the first that differs; null when none did or the count differs. */
    result: (): { count: number; differs: number | null } => ({ count: count ?? 0, differs }),
    /**
     * The stretch's own top-level source nodes, from the top-level nodes of the read's map, moved
     * by `shift`; null when the read gave no map, or one of another count.
     */
    nodes(top: ReadonlyArray<SourceNode | null> | null | undefined, shift: number): Array<SourceNode | null> | null {
      if (!top || count === null || top.length !== preludeBlocks + count) return null;
      return top.slice(preludeBlocks).map((node) => node && { ...node, from: node.from + shift, to: node.to + shift });
    },
  };
}

/**
 * The text a stretch is read after: with the definitions its `text` needs and the stubs of the
 * footnotes it cites, when given, else with all.
 */
export function stretchPrelude(prelude: StretchPrelude, text?: string): string {
  const definitions = (text === undefined ? prelude.definitions : neededDefinitions(prelude.definitions, text)).join('\n').trim();
  const labels = text === undefined || prelude.labels.length === 0 ? prelude.labels : neededFootnoteLabels(prelude.labels, prelude.labels.map(footnoteKey), text);
  // A stretch after the first is not read as the start of a text.
  return preludeOf(definitions === '' ? [] : [definitions], labels) || (prelude.opening ? '' : '<!-- -->\n\n');
}

/** Writes and reads back one stretch of a long save. */
export function writeStretch(ctx: Ctx, request: StretchWrite): StretchWritten {
  const tools = toolsOf(ctx);
  let mark = performance.now();
  const lap = (): number => {
    const at = performance.now();
    const spent = at - mark;
    mark = at;
    return spent;
  };
  const blocks: ProseNode[] = (JSON.parse(request.blocks) as unknown[]).map((json) => tools.schema.nodeFromJSON(json));
  const decode = lap();
  const text = writeStretchText(tools, blocks, 0, request.kept ?? [], request.placement ?? null, request.inline);
  const write = lap();
  const prelude = stretchPrelude(request.prelude, text);
  const preludeTime = lap();
  const preludeBlocks = preludeBlockCount(tools, prelude);
  const countTime = lap();
  const whole = prelude + text;
  const read = tools.parse(whole);
  const readTime = lap();
  const check = stretchCheck(preludeBlocks, blocks.length, (index) => blocks[index]!);
  check.take(read.doc.content.content, read.doc.childCount);
  const { count, differs } = check.result();
  const checkTime = lap();
  let nodes: string | null = null;
  if (count === blocks.length && differs === null && read.tree) {
    const placed = check.nodes(buildSourceMap(read.tree, read.doc, whole).root.children, -prelude.length);
    if (placed) nodes = JSON.stringify(placed);
  }
  const lost = request.kept ? lostDefinitionMismatch(read.tree, whole, request.kept) : null;
  return { text, count, differs, nodes, lost, times: { decode, write, prelude: preludeTime, count: countTime, read: readTime, check: checkTime, map: lap() } };
}
