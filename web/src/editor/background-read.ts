import type { SourceMap } from './save/source-map';
import type { EditorSettings } from './settings';

// The page's side of the background reader (load-worker.ts): a worker that reads long texts off the
// page's thread and hands back the document as ProseMirror JSON, a batch of top-level blocks at a
// time, then the source map of the text.

/** Page to worker. `start` comes first, once; `head` is how much of the text the first screen reads. */
export type ReaderRequest =
  | { kind: 'start'; settings: EditorSettings }
  | { kind: 'read'; id: number; text: string; head: number };

/** Worker to page: `first` at most once, then `blocks` in document order, then `done` or `failed`. */
export type ReaderReply =
  | { id: number; kind: 'first'; blocks: string }
  | { id: number; kind: 'blocks'; total: number; blocks: string }
  | { id: number; kind: 'done'; map: string }
  | { id: number; kind: 'failed'; message: string };

/** What a read reports while it runs; every JSON text is a list of top-level block nodes. */
export interface ReadListener {
  first(blocks: string): void;
  blocks(blocks: string, total: number): void;
}

export interface BackgroundReader {
  /** Resolves with the source map of `text` (its `text` filled in) once every block was handed over. */
  read(text: string, head: number, listener: ReadListener): Promise<SourceMap>;
}

/** The reader failed to start or stopped; the text has to be read on the page instead. */
export class ReaderUnavailable extends Error {}

/** Starts the background reader; null where the page cannot run workers. */
export function startBackgroundReader(settings: EditorSettings): BackgroundReader | null {
  if (typeof Worker === 'undefined') return null;
  let worker: Worker;
  try {
    worker = new Worker(new URL('./load-worker.ts', import.meta.url), { type: 'module', name: 'markdown-reader' });
  } catch {
    return null;
  }
  let broken = false;
  let nextId = 0;
  const reads = new Map<number, { listener: ReadListener; text: string; resolve: (map: SourceMap) => void; reject: (error: Error) => void }>();
  const stop = (): void => {
    broken = true;
    worker.terminate();
    for (const read of reads.values()) read.reject(new ReaderUnavailable('The background reader stopped.'));
    reads.clear();
  };
  worker.onerror = (event) => {
    event.preventDefault();
    stop();
  };
  worker.onmessage = (event: MessageEvent<ReaderReply>) => {
    const reply = event.data;
    const read = reads.get(reply.id);
    if (!read) return;
    if (reply.kind === 'first') read.listener.first(reply.blocks);
    else if (reply.kind === 'blocks') read.listener.blocks(reply.blocks, reply.total);
    else {
      reads.delete(reply.id);
      if (reply.kind === 'done') read.resolve({ ...(JSON.parse(reply.map) as SourceMap), text: read.text });
      else read.reject(new ReaderUnavailable(reply.message));
    }
  };
  worker.postMessage({ kind: 'start', settings } satisfies ReaderRequest);
  return {
    read(text, head, listener) {
      if (broken) return Promise.reject(new ReaderUnavailable('The background reader stopped.'));
      const id = ++nextId;
      return new Promise<SourceMap>((resolve, reject) => {
        reads.set(id, { listener, text, resolve, reject });
        worker.postMessage({ kind: 'read', id, text, head } satisfies ReaderRequest);
      });
    },
  };
}
