import { vi } from 'vitest';
import type { Ctx } from '@milkdown/kit/ctx';
import { configureMarkdown, editorPlugins } from './assembly';
import { ReaderUnavailable, type BackgroundReader, type ReaderReply, type ReaderRequest, type ReadResult, type StretchReader } from './read/background-read';
import { createHeadlessContext } from './core/headless';
import { readReplies } from './read/reader-work';
import type { SourceMap } from './save/source-map';
import { defaultEditorSettings } from './core/settings';
import type { StretchRead } from './save/stretches';

/** An editor context for the background reader's work, set up as a worker sets up its own. */
export function readerContext(): Promise<Ctx> {
  return createHeadlessContext((c) => configureMarkdown(c, { settings: defaultEditorSettings }), editorPlugins());
}

/** The readers of stretches run on the test's thread, in a context of their own; `reads` lists each stretch read with what it borrowed. */
export async function stretchReaderStandIn(): Promise<{ readStretch: StretchReader; reads: Array<{ index: number; extra: string }> }> {
  const ctx: Ctx = await readerContext();
  const reads: Array<{ index: number; extra: string }> = [];
  let nextId = 0;
  const readStretch: StretchReader = async (_reader, index, text, extra, head, listener) => {
    reads.push({ index, extra });
    await new Promise((resolve) => setTimeout(resolve, 0));
    let read: StretchRead | null = null;
    readReplies(ctx, { kind: 'stretch', id: ++nextId, text, extra, head }, (reply) => {
      if (reply.kind === 'first') listener.first(reply.blocks);
      else if (reply.kind === 'stretch') read = reply.read;
      else if (reply.kind === 'failed') throw new ReaderUnavailable(reply.message);
    });
    if (!read) throw new Error('the stretch was not read');
    return read;
  };
  return { readStretch, reads };
}

/** Every read the stand-in was asked for, and a way to hold the next ones back. */
export interface ReaderStandIn {
  reader: BackgroundReader;
  /** The texts asked for, with whether as a paste. */
  reads: Array<{ text: string; paste: boolean }>;
  /** The stretches of long saves written, by their number of blocks. */
  writes: number[];
  /** The windows of spliced saves read back, by their texts. */
  windows: string[];
  /**
   * Reads wait until the answer resolves; `fail` makes them fail as a stopped reader's do. `asked`
   * resolves once a request waits on the hold, so that a test releases it when it is in use.
   */
  hold(): { asked: Promise<void>; release(fail?: boolean): void };
}

/**
 * The background reader's own work run on the test's thread, in a context of its own as the
 * worker's, its replies handed over one at a time as its messages would be; with `workers`, it
 * offers that many readers of whole texts as its workers.
 */
export async function readerStandIn({ workers = 0 }: { workers?: number } = {}): Promise<ReaderStandIn> {
  const ctx: Ctx = await readerContext();
  let nextId = 0;
  let gate: Promise<boolean> = Promise.resolve(false);
  /** Told when a request meets the gate. */
  let onAsked: () => void = () => undefined;
  const pass = (): Promise<boolean> => {
    onAsked();
    return gate;
  };
  const reads: ReaderStandIn['reads'] = [];
  const writes: ReaderStandIn['writes'] = [];
  const windows: ReaderStandIn['windows'] = [];
  /** The answer `pick` finds among the replies to a request, handed over as a message would be. */
  const answered = async <T>(request: Extract<ReaderRequest, { kind: 'write' | 'window' }>, pick: (reply: ReaderReply) => T | null): Promise<T> => {
    if (await pass()) throw new ReaderUnavailable('The background reader stopped.');
    await new Promise((resolve) => setTimeout(resolve, 0));
    let answer: T | null = null;
    // What the page and the worker hand each other is copied as their messages are.
    readReplies(ctx, structuredClone(request), (reply) => {
      if (reply.kind === 'failed') throw new ReaderUnavailable(reply.message);
      answer ??= pick(reply);
    });
    if (answer === null) throw new Error(`the ${request.kind} was not answered`);
    return structuredClone(answer);
  };
  const reader: BackgroundReader = {
    async read(text, listener, { head = 0, kept = null, paste = false } = {}): Promise<ReadResult> {
      reads.push({ text, paste });
      if (await pass()) throw new ReaderUnavailable('The background reader stopped.');
      const replies: ReaderReply[] = [];
      readReplies(ctx, { kind: 'read', id: ++nextId, text, head, kept, paste, handed: [] }, (reply) => replies.push(reply));
      for (const reply of replies) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (reply.kind === 'first') listener.first(reply.blocks);
        else if (reply.kind === 'blocks') listener.blocks(reply.blocks, reply.total);
        else if (reply.kind === 'failed') throw new ReaderUnavailable(reply.message);
        else if (reply.kind === 'done') return { map: reply.map === null ? null : { ...(JSON.parse(reply.map) as SourceMap), text }, lost: reply.lost };
      }
      throw new Error('the read did not end');
    },
    async writeStretch(_index, request) {
      writes.push(request.blocks.length);
      return answered({ kind: 'write', id: ++nextId, ...request }, (reply) => (reply.kind === 'written' ? reply.written : null));
    },
    writers: () => 3,
    async readWindow(request) {
      windows.push(request.text);
      return answered({ kind: 'window', id: ++nextId, ...request }, (reply) => (reply.kind === 'window' ? reply.read : null));
    },
  };
  // Each worker's reads made by the same stand-in, noted in `reads` with the others.
  if (workers > 0) reader.workerReaders = () => Array.from({ length: workers }, () => ({ read: reader.read }));
  return {
    reader,
    reads,
    writes,
    windows,
    hold() {
      let release: (fail: boolean) => void = () => undefined;
      gate = new Promise<boolean>((resolve) => (release = resolve));
      const asked = new Promise<void>((resolve) => (onAsked = resolve));
      return {
        asked,
        release(fail = false) {
          release(fail);
          gate = Promise.resolve(false);
          onAsked = () => undefined;
        },
      };
    },
  };
}

/**
 * What a stand-in worker does with a request: answers it (undefined), stops as a crashed worker
 * does, or stays busy with it until woken, answering nothing meanwhile (the requests after it wait).
 */
export type WorkerTurn = 'crash' | 'busy' | undefined;

/** The workers started in place of the page's `Worker`, and the requests each was sent. */
export interface WorkerStandIns {
  /** How many were started. */
  started(): number;
  /** How many of those started were not ended. */
  alive(): number;
  /** Each request but `start`, with the worker it went to (in the order started, from 0). */
  requests: Array<{ worker: number; kind: ReaderRequest['kind'] }>;
  /** How much of its text each request to read (whole or a stretch) asked to be read first for the first screen, in order. */
  heads: number[];
  /** The workers sent a warm-up, in order, each with how many `requests` had been sent before it (a warm-up, and its call-off, are not among them). */
  warms: Array<{ worker: number; after: number }>;
  /** The workers whose warm-up was called off, in order. */
  cools: number[];
  /** Lets the busy workers answer after all, each its requests in order. */
  wake(): void;
}

/**
 * Replaces the global `Worker` (restored with `vi.unstubAllGlobals`) with stand-ins that run the
 * background reader's work on the test's thread, each reply in a task of its own, in one context
 * for all, as the real workers would; `turn` picks what a worker does with each request.
 */
export async function stubReaderWorkers(turn: (worker: number, request: ReaderRequest) => WorkerTurn = () => undefined): Promise<WorkerStandIns> {
  const ctx: Ctx = await readerContext();
  let started = 0;
  const requests: WorkerStandIns['requests'] = [];
  const heads: number[] = [];
  const warms: WorkerStandIns['warms'] = [];
  const cools: number[] = [];
  /** The answers held back by the workers busy until woken, by worker. */
  const held = new Map<number, Array<() => void>>();
  const instances: StandInWorker[] = [];
  class StandInWorker {
    onmessage: ((event: { data: ReaderReply }) => void) | null = null;
    onerror: ((event: { preventDefault(): void }) => void) | null = null;
    private readonly index: number;
    private stopped = false;

    constructor(_url: unknown, options: { name?: string } = {}) {
      // The find panel's search worker is none of these: it stays silent, and the page searches itself.
      this.index = options.name === 'markdown-reader' ? started++ : -1;
      if (this.index < 0) this.stopped = true;
      else instances.push(this);
    }

    alive(): boolean {
      return !this.stopped;
    }

    postMessage(request: ReaderRequest): void {
      if (this.stopped) return;
      // A warm-up ends at once, or when it is called off; either way its end is told.
      if (request.kind === 'warm') warms.push({ worker: this.index, after: requests.length });
      if (request.kind === 'cool') cools.push(this.index);
      if (request.kind === 'warm' || request.kind === 'cool') {
        setTimeout(() => this.stopped || this.onmessage?.({ data: { id: 0, kind: 'warmed', ms: [] } }), 0);
        return;
      }
      if (request.kind === 'start') return;
      requests.push({ worker: this.index, kind: request.kind });
      if (request.kind === 'read' || request.kind === 'stretch') heads.push(request.head);
      const answer = (): void => {
        const replies: ReaderReply[] = [];
        readReplies(ctx, structuredClone(request), (reply) => replies.push(structuredClone(reply)));
        for (const reply of replies) setTimeout(() => this.stopped || this.onmessage?.({ data: reply }), 0);
      };
      const what = turn(this.index, request);
      const waiting = held.get(this.index);
      if (what === 'crash') setTimeout(() => this.onerror?.({ preventDefault: () => undefined }), 0);
      else if (waiting) waiting.push(answer);
      else if (what === 'busy') held.set(this.index, [answer]);
      else setTimeout(answer, 0);
    }

    terminate(): void {
      this.stopped = true;
    }
  }
  vi.stubGlobal('Worker', StandInWorker);
  const wake = (): void => {
    const answers = [...held.values()].flat();
    held.clear();
    for (const answer of answers) answer();
  };
  return { started: () => started, alive: () => instances.filter((one) => one.alive()).length, requests, heads, warms, cools, wake };
}
