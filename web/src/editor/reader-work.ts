import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { ReaderReply, ReaderRequest } from './background-read';
import { readBody, readPasted } from './read';
import { lostDefinitionMismatch } from './save/definitions';
import { buildSourceMap } from './save/source-map';

// The work of the background reader for one read: what load-worker.ts runs on its thread, apart
// from the messages, so that it can be run anywhere.

/** About this many characters of JSON go into one message of blocks. */
const BATCH_CHARS = 256 * 1024;

function blocksOf(doc: ProseNode): string[] {
  const blocks: string[] = [];
  doc.forEach((child) => blocks.push(JSON.stringify(child.toJSON())));
  return blocks;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Posts the document's top-level blocks, each batch as soon as it is written. */
function postBlocks(id: number, doc: ProseNode, post: (reply: ReaderReply) => void): void {
  const total = doc.childCount;
  let batch: string[] = [];
  let size = 0;
  const flush = (): void => {
    post({ id, kind: 'blocks', total, blocks: `[${batch.join(',')}]` });
    batch = [];
    size = 0;
  };
  doc.forEach((child) => {
    const block = JSON.stringify(child.toJSON());
    batch.push(block);
    size += block.length;
    if (size >= BATCH_CHARS) flush();
  });
  if (batch.length > 0) flush();
}

/** Carries out a read with the reader's context, handing `post` its replies in order. */
export function readReplies(ctx: Ctx, request: Extract<ReaderRequest, { kind: 'read' }>, post: (reply: ReaderReply) => void): void {
  const { id, text, head, kept, paste } = request;
  try {
    if (paste) {
      const doc = readPasted(ctx, text);
      postBlocks(id, doc, post);
      post({ id, kind: 'done', map: null, lost: null });
      return;
    }
    if (head > 0 && head < text.length) {
      // The first screen: the opening of the text read alone. A failure here is left to the full read.
      try {
        post({ id, kind: 'first', blocks: `[${blocksOf(readBody(ctx, text.slice(0, head)).doc).join(',')}]` });
      } catch {
        // the full read below reports it
      }
    }
    const { doc, tree } = readBody(ctx, text);
    // The blocks go first, so that the page starts building; the map comes after them.
    postBlocks(id, doc, post);
    const map = tree ? buildSourceMap(tree, doc, text) : null;
    const lost = kept ? lostDefinitionMismatch(tree, text, kept) : null;
    // The page holds the text already; the map travels without it.
    post({ id, kind: 'done', map: map && JSON.stringify({ ...map, text: '' }), lost });
  } catch (error) {
    post({ id, kind: 'failed', message: errorText(error) });
  }
}
