import type { Ctx } from '@milkdown/kit/ctx';
import { errorText } from '../../errors';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { ReaderReply, ReaderRequest } from './background-read';
import { readBody, readPasted } from './read';
import { writeStretch } from './save-work';
import { lostDefinitionMismatch } from '../save/definitions';
import { buildSourceMap } from '../save/source-map';
import { inBatches, stretchRead } from '../save/stretches';
import { readWindowHere } from './window-read';

// The work of the background reader for one read: what load-worker.ts runs on its thread, apart
// from the messages, so that it can be run anywhere.

function blocksOf(doc: ProseNode): string[] {
  const blocks: string[] = [];
  doc.forEach((child) => blocks.push(JSON.stringify(child.toJSON())));
  return blocks;
}

/**
 * How many of the document's first blocks `handed` (batches of blocks, handed on already) holds;
 * throws unless they are those blocks exactly.
 */
export function handedBlocks(doc: ProseNode, handed: readonly string[]): number {
  const given = handed.map((batch) => batch.slice(1, -1)).filter((blocks) => blocks !== '').join(',');
  let at = 0;
  let count = 0;
  while (at < given.length) {
    const block = count < doc.childCount ? JSON.stringify(doc.child(count).toJSON()) : null;
    if (block === null || !given.startsWith(block, at) || (at + block.length < given.length && given[at + block.length] !== ',')) {
      throw new Error(`The blocks handed on differ from the whole reading at block ${count + 1}.`);
    }
    at += block.length + 1;
    count++;
  }
  return count;
}

/** Posts the document's top-level blocks after the first `skip`, each batch as soon as it is written. */
function postBlocks(id: number, doc: ProseNode, post: (reply: ReaderReply) => void, skip = 0): void {
  const total = doc.childCount;
  inBatches(doc.content.content.slice(skip), (blocks) => post({ id, kind: 'blocks', total, blocks }));
}

/** The first screen: the opening of the text read alone. A failure here is left to the full read. */
function postFirst(ctx: Ctx, id: number, text: string, head: number, post: (reply: ReaderReply) => void): void {
  if (head <= 0 || head >= text.length) return;
  try {
    post({ id, kind: 'first', blocks: `[${blocksOf(readBody(ctx, text.slice(0, head)).doc).join(',')}]` });
  } catch {
    // the full read reports it
  }
}

/** Carries out a read with the reader's context, handing `post` its replies in order. */
export function readReplies(ctx: Ctx, request: Extract<ReaderRequest, { kind: 'read' | 'stretch' | 'write' | 'window' }>, post: (reply: ReaderReply) => void): void {
  if (request.kind === 'write' || request.kind === 'window') {
    const { id } = request;
    try {
      post(request.kind === 'write' ? { id, kind: 'written', written: writeStretch(ctx, request) } : { id, kind: 'window', read: readWindowHere(ctx, request) });
    } catch (error) {
      post({ id, kind: 'failed', message: errorText(error) });
    }
    return;
  }
  if (request.kind === 'stretch') {
    const { id, text, extra, head } = request;
    try {
      postFirst(ctx, id, text, head, post);
      const { doc, tree } = readBody(ctx, text + extra);
      if (!tree) throw new Error('The stretch gave no tree to map.');
      post({ id, kind: 'stretch', read: stretchRead(tree, doc, text, extra) });
    } catch (error) {
      post({ id, kind: 'failed', message: errorText(error) });
    }
    return;
  }
  const { id, text, head, kept, paste, handed } = request;
  try {
    if (paste) {
      const doc = readPasted(ctx, text);
      postBlocks(id, doc, post);
      post({ id, kind: 'done', map: null, lost: null });
      return;
    }
    postFirst(ctx, id, text, head, post);
    const { doc, tree } = readBody(ctx, text);
    // The blocks go first, so that the page starts building; the map comes after them. Those the
    // page has already (from a reading in stretches that could not go on) are not sent again.
    postBlocks(id, doc, post, handedBlocks(doc, handed));
    const map = tree ? buildSourceMap(tree, doc, text) : null;
    const lost = kept ? lostDefinitionMismatch(tree, text, kept) : null;
    // The page holds the text already; the map travels without it.
    post({ id, kind: 'done', map: map && JSON.stringify({ ...map, text: '' }), lost });
  } catch (error) {
    post({ id, kind: 'failed', message: errorText(error) });
  }
}
