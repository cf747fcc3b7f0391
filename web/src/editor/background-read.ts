import type { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import type { KeptDefinition } from './save/definitions';
import type { SourceMap } from './save/source-map';
import type { EditorSettings } from './settings';

// The page's side of the background reader (load-worker.ts): a worker that reads long texts off the
// page's thread and hands back the document as ProseMirror JSON, a batch of top-level blocks at a
// time, then the source map of the text.

/** What a read asks for besides the blocks of the text. */
export interface ReadOptions {
  /** How much of the text the first screen reads; 0 for no first screen. */
  head?: number;
  /** For a save's read-back: asks which of these kept definition lines the text loses. */
  kept?: readonly KeptDefinition[] | null;
  /** Pasted text: its blocks as a paste reads them (tables as written), without a source map. */
  paste?: boolean;
}

/** Page to worker: `start` comes first, once. */
export type ReaderRequest =
  | { kind: 'start'; settings: EditorSettings }
  | { kind: 'read'; id: number; text: string; head: number; kept: readonly KeptDefinition[] | null; paste: boolean };

/** Worker to page: `first` at most once, then `blocks` in document order, then `done` or `failed`. */
export type ReaderReply =
  | { id: number; kind: 'first'; blocks: string }
  | { id: number; kind: 'blocks'; total: number; blocks: string }
  | { id: number; kind: 'done'; map: string | null; lost: string | null }
  | { id: number; kind: 'failed'; message: string };

/** What a read reports while it runs; every JSON text is a list of top-level block nodes. */
export interface ReadListener {
  first(blocks: string): void;
  blocks(blocks: string, total: number): void;
}

/** How a read ends: the source map of the text and, when asked, the definition it lost. */
export interface ReadResult {
  /** The map of the text (its `text` filled in); null when the parse gave no tree to map it from. */
  map: SourceMap | null;
  /** The read-back mismatch of the first kept definition the text lost; null when none was lost or none asked. */
  lost: string | null;
}

export interface BackgroundReader {
  /** Resolves once every block was handed over. */
  read(text: string, listener: ReadListener, options?: ReadOptions): Promise<ReadResult>;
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
  const reads = new Map<number, { listener: ReadListener; text: string; resolve: (result: ReadResult) => void; reject: (error: Error) => void }>();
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
      if (reply.kind === 'done') read.resolve({ map: reply.map === null ? null : { ...(JSON.parse(reply.map) as SourceMap), text: read.text }, lost: reply.lost });
      else read.reject(new ReaderUnavailable(reply.message));
    }
  };
  worker.postMessage({ kind: 'start', settings } satisfies ReaderRequest);
  return {
    read(text, listener, { head = 0, kept = null, paste = false } = {}) {
      if (broken) return Promise.reject(new ReaderUnavailable('The background reader stopped.'));
      const id = ++nextId;
      return new Promise<ReadResult>((resolve, reject) => {
        reads.set(id, { listener, text, resolve, reject });
        worker.postMessage({ kind: 'read', id, text, head, kept, paste } satisfies ReaderRequest);
      });
    },
  };
}

/** Work done between two yields to the page, in milliseconds. */
const SLICE_MS = 40;

function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** What `readInSlices` hands its caller as a read goes on. */
export interface SliceListener {
  /** The opening blocks of the text, read alone (only when a head was asked for). */
  first?(nodes: ProseNode[]): void;
  /**
   * The next blocks of the document in order; `total` is the number of blocks of the whole text (0
   * until known), `last` whether these end it. Answering false stops turning the rest into nodes.
   */
  take(nodes: ProseNode[], total: number, last: boolean): boolean | void;
}

/**
 * Reads `text` with the background reader and hands its top-level blocks to `listener` as nodes of
 * `schema`, as many at a time as fit in a slice of the page's time, yielding to the page between
 * slices so that it repaints and answers. Resolves with how the read ended; rejects as the read does.
 */
export async function readInSlices(
  reader: BackgroundReader,
  schema: Schema,
  text: string,
  options: ReadOptions,
  listener: SliceListener,
): Promise<ReadResult> {
  const arrived: string[] = [];
  let total = 0;
  let wake: (() => void) | null = null;
  const nudge = (): void => {
    wake?.();
    wake = null;
  };
  let finished = false;
  const reading = reader
    .read(
      text,
      {
        first(blocks) {
          // Of no use once the whole document is on its way.
          if (total > 0 || !listener.first) return;
          listener.first((JSON.parse(blocks) as unknown[]).map((json) => schema.nodeFromJSON(json)));
        },
        blocks(blocks, count) {
          total = count;
          arrived.push(blocks);
          nudge();
        },
      },
      options,
    )
    .finally(() => {
      finished = true;
      nudge();
    });
  reading.catch(() => undefined);

  let waiting: unknown[] = [];
  let perSlice = 64;
  let taking = true;
  while (taking) {
    if (waiting.length === 0 && arrived.length > 0) waiting = JSON.parse(arrived.shift()!) as unknown[];
    if (waiting.length === 0) {
      if (finished && arrived.length === 0) break;
      await new Promise<void>((resolve) => {
        wake = resolve;
        if (finished || arrived.length > 0) nudge();
      });
      continue;
    }
    // Only the turning into nodes is timed: what the listener does costs the same however the
    // slices are cut.
    const started = performance.now();
    const count = Math.min(perSlice, waiting.length);
    const nodes = waiting.splice(0, count).map((json) => schema.nodeFromJSON(json));
    const spent = Math.max(performance.now() - started, 1);
    perSlice = Math.max(8, Math.min(4096, Math.round((count * SLICE_MS) / spent)));
    taking = listener.take(nodes, total, waiting.length === 0 && finished && arrived.length === 0) !== false;
    await yieldToPage();
  }
  return reading;
}
