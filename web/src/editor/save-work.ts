import { schemaCtx, serializerCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from './equality';
import { guardedParse, readBody } from './read';
import { lostDefinitionMismatch, withDefinitions, type KeptDefinition } from './save/definitions';
import { writeBlocks } from './save/plan';
import type { MarkdownTools } from './save/plan-types';
import { buildSourceMap } from './save/source-map';

// The background reader's part of a long save (long-save.ts): one stretch of the document's
// top-level blocks, handed over as their JSON, written as the page would write them and read back
// after a prelude, in the reader's own editor context. The page joins the stretches' texts.

/** One stretch of a long save, as the page sends it. */
export interface StretchWrite {
  /** The stretch's top-level blocks as a JSON list of what `Node.toJSON` gives (a text is copied to the worker far faster than the objects). */
  blocks: string;
  /** Read before the stretch's text: the whole text's definitions and footnote labels. */
  prelude: string;
  /** How many top-level blocks the prelude reads as. */
  preludeBlocks: number;
  /** For the stretch that opens the text: the definitions it opens with, and must keep. */
  kept: readonly KeptDefinition[] | null;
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
}

/** The reader's own tools for writing: its writer and reader. Full texts keep no list markers. */
function toolsOf(ctx: Ctx): MarkdownTools {
  return {
    schema: ctx.get(schemaCtx),
    serialize: (doc) => guardedParse(() => ctx.get(serializerCtx)(doc)),
    parse: (text) => readBody(ctx, text),
    listMarker: () => null,
  };
}

/** Writes and reads back one stretch of a long save. */
export function writeStretch(ctx: Ctx, request: StretchWrite): StretchWritten {
  const tools = toolsOf(ctx);
  const blocks: ProseNode[] = (JSON.parse(request.blocks) as unknown[]).map((json) => tools.schema.nodeFromJSON(json));
  const written = writeBlocks(tools, blocks);
  const text = request.kept ? withDefinitions(written, request.kept) : written;
  const { prelude, preludeBlocks } = request;
  const whole = prelude + text;
  const read = tools.parse(whole);
  const count = read.doc.childCount - preludeBlocks;
  let differs: number | null = null;
  if (count === blocks.length) {
    for (let i = 0; i < count && differs === null; i++) if (!nodesEqual(blocks[i]!, read.doc.child(preludeBlocks + i))) differs = i;
  }
  let nodes: string | null = null;
  if (count === blocks.length && differs === null && read.tree) {
    const top = buildSourceMap(read.tree, read.doc, whole).root.children;
    if (top && top.length === preludeBlocks + count) {
      nodes = JSON.stringify(top.slice(preludeBlocks).map((node) => node && { ...node, from: node.from - prelude.length, to: node.to - prelude.length }));
    }
  }
  const lost = request.kept ? lostDefinitionMismatch(read.tree, whole, request.kept) : null;
  return { text, count, differs, nodes, lost };
}
