// The background reader: reads the body text of a document into the editor's document as
// ProseMirror JSON, with the source map of the text, off the page's thread. Started and spoken to
// by background-read.ts, which describes the messages.

import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { configureMarkdown, editorPlugins } from './assembly';
import type { ReaderReply, ReaderRequest } from './background-read';
import { createHeadlessContext } from './headless';
import { readBody } from './read';
import { buildSourceMap, flatSourceMap } from './save/source-map';

/** About this many characters of JSON go into one message of blocks. */
const BATCH_CHARS = 256 * 1024;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ReaderRequest>) => void) | null;
  postMessage(message: ReaderReply): void;
};

let reader: Promise<Ctx> | null = null;

function blocksOf(doc: ProseNode): string[] {
  const blocks: string[] = [];
  doc.forEach((child) => blocks.push(JSON.stringify(child.toJSON())));
  return blocks;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function read(id: number, text: string, head: number): Promise<void> {
  try {
    const ctx = await reader!;
    if (head > 0 && head < text.length) {
      // The first screen: the opening of the text read alone. A failure here is left to the full read.
      try {
        scope.postMessage({ id, kind: 'first', blocks: `[${blocksOf(readBody(ctx, text.slice(0, head)).doc).join(',')}]` });
      } catch {
        // the full read below reports it
      }
    }
    const { doc, tree } = readBody(ctx, text);
    const map = tree ? buildSourceMap(tree, doc, text) : flatSourceMap(text);
    const blocks = blocksOf(doc);
    let batch: string[] = [];
    let size = 0;
    const flush = (): void => {
      scope.postMessage({ id, kind: 'blocks', total: blocks.length, blocks: `[${batch.join(',')}]` });
      batch = [];
      size = 0;
    };
    for (const block of blocks) {
      batch.push(block);
      size += block.length;
      if (size >= BATCH_CHARS) flush();
    }
    if (batch.length > 0) flush();
    // The page holds the text already; the map travels without it.
    scope.postMessage({ id, kind: 'done', map: JSON.stringify({ ...map, text: '' }) });
  } catch (error) {
    scope.postMessage({ id, kind: 'failed', message: errorText(error) });
  }
}

scope.onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'start') {
    reader = createHeadlessContext((ctx) => configureMarkdown(ctx, { settings: message.settings }), editorPlugins());
    reader.catch(() => undefined);
  } else if (message.kind === 'read') {
    void read(message.id, message.text, message.head);
  }
};
