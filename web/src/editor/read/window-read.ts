import { schemaCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { readBody } from './read';
import { windowOutcome, type WindowCheck, type WindowOutcome } from '../save/plan';
import { pageSlices } from '../core/next-frame';
import type { SourceNode } from '../save/source-map';

// A window of a spliced save (a changed run with its unchanged neighbours, save/plan.ts) read back
// by the background reader instead of the page, so that a long changed block does not hold the
// page while it is read: the page sends the window's text and the blocks it must read as, turned
// into JSON a slice of its time at a time; the reader reads the text, compares the blocks and sends
// their source nodes back, which the page reads a slice at a time as well.

/** A window as the page sends it. */
export interface WindowRead {
  /** The prelude and the window's text. */
  text: string;
  /** The blocks the prelude reads as. */
  preludeCount: number;
  /** The blocks the window must read as after the prelude's, as a JSON list of what `Node.toJSON` gives. */
  blocks: string;
}

/**
 * How a window read back (`WindowOutcome`), each source node as JSON: the node without its
 * children, and each child apart, so that the page reads a long table's or list's a slice at a time.
 */
export interface WindowReadBack {
  count: number;
  differing: number[];
  nodes: Array<{ node: string; children: string[] | null } | null> | null;
}

/** A reader that may read windows back off the page: the background reader (background-read.ts) is one. */
export interface WindowReader {
  /** Reads back a window of a spliced save; absent where the reader has no workers of its own. */
  readWindow?(request: WindowRead): Promise<WindowReadBack>;
}

/** Work done between two yields to the page, in milliseconds. */
const SLICE_MS = 30;

/** The reader's side: reads the window with its own context and compares. */
export function readWindowHere(ctx: Ctx, request: WindowRead): WindowReadBack {
  const schema = ctx.get(schemaCtx);
  const blocks = (JSON.parse(request.blocks) as unknown[]).map((json) => schema.nodeFromJSON(json));
  const outcome = windowOutcome(readBody(ctx, request.text), request, blocks);
  const nodes = outcome.nodes?.map((node) => node && { node: JSON.stringify({ ...node, children: null }), children: node.children?.map((child) => JSON.stringify(child)) ?? null });
  return { count: outcome.count, differing: outcome.differing, nodes: nodes ?? null };
}

/**
 * `blocks` as a JSON list, as `JSON.stringify` of their `toJSON` gives it, made a child of a block
 * at a time and yielding to the page between slices: a long table or list is one block.
 */
export async function blocksJson(blocks: readonly ProseNode[]): Promise<string> {
  const parts: string[] = [];
  const tick = pageSlices(SLICE_MS);
  for (const [index, block] of blocks.entries()) {
    if (index > 0) parts.push(',');
    if (block.isTextblock || block.childCount === 0) {
      parts.push(JSON.stringify(block.toJSON()));
      await tick();
      continue;
    }
    // The block without its content, then each child: the same keys, the content last.
    const own = JSON.stringify(block.copy(Fragment.empty).toJSON());
    parts.push(`${own.slice(0, -1)},"content":[`);
    for (let i = 0; i < block.childCount; i++) {
      if (i > 0) parts.push(',');
      parts.push(JSON.stringify(block.child(i).toJSON()));
      await tick();
    }
    parts.push(']}');
  }
  return `[${parts.join('')}]`;
}

/** A window read back by `reader`; rejects as the reader does. */
export async function readWindowOffPage(reader: WindowReader, check: WindowCheck): Promise<WindowOutcome> {
  if (!reader.readWindow) throw new Error('The background reader cannot read a window back.');
  const answer = await reader.readWindow({ text: check.text, preludeCount: check.preludeCount, blocks: await blocksJson(check.blocks) });
  return { count: answer.count, differing: answer.differing, nodes: answer.nodes && (await sourceNodes(answer.nodes)) };
}

/** The source nodes a reader sent, read a child at a time, yielding to the page between slices. */
async function sourceNodes(sent: NonNullable<WindowReadBack['nodes']>): Promise<Array<SourceNode | null>> {
  const tick = pageSlices(SLICE_MS);
  const nodes: Array<SourceNode | null> = [];
  for (const entry of sent) {
    if (!entry) {
      nodes.push(null);
      continue;
    }
    const node = JSON.parse(entry.node) as SourceNode;
    if (entry.children) {
      const children: SourceNode[] = [];
      for (const child of entry.children) {
        children.push(JSON.parse(child) as SourceNode);
        await tick();
      }
      node.children = children;
    }
    nodes.push(node);
  }
  return nodes;
}
