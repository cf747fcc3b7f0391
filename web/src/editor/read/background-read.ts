import { Fragment, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import type { StretchWrite, StretchWritten } from './save-work';
import type { WindowRead, WindowReadBack, WindowReader } from './window-read';
import { errorText } from '../../errors';
import { yieldToPage } from '../core/next-frame';
import type { KeptDefinition } from '../save/definitions';
import type { SourceMap } from '../save/source-map';
import type { EditorSettings } from '../core/settings';
import { definableKeys, definitionsText, joinedMap, STRETCH_MIN_CHARS, stretchNeeds, stretchNodes, stretchStarts, type StretchRead } from '../save/stretches';

// The page's side of the background reader (load-worker.ts): a worker that reads long texts off the
// page's thread and hands back the document as ProseMirror JSON, a batch of top-level blocks at a
// time, then the source map of the text. A long text that is opened is read in stretches by
// several such workers at once (stretches.ts), and joined here in order.

/** What a read asks for besides the blocks of the text. */
export interface ReadOptions {
  /** How much of the text the first screen reads; 0 for no first screen. */
  head?: number;
  /**
   * Whether the text is being opened: it is then read in stretches where it splits (a read-back and
   * a paste are read whole). By default, whether a first screen is asked for.
   */
  opening?: boolean;
  /** For a save's read-back: asks which of these kept definition lines the text loses. */
  kept?: readonly KeptDefinition[] | null;
  /** Pasted text: its blocks as a paste reads them (tables as written), without a source map. */
  paste?: boolean;
}

/**
 * Page to worker: `start` comes first, once; `warm` at most once, before any request of the others;
 * `cool` calls a warm-up off.
 */
export type ReaderRequest =
  | { kind: 'start'; settings: EditorSettings }
  | { kind: 'warm'; rounds: number }
  | { kind: 'cool' }
  | { kind: 'read'; id: number; text: string; head: number; kept: readonly KeptDefinition[] | null; paste: boolean; handed: readonly string[] }
  | { kind: 'stretch'; id: number; text: string; extra: string; head: number }
  | ({ kind: 'write'; id: number } & StretchWrite)
  | ({ kind: 'window'; id: number } & WindowRead);

/**
 * Worker to page: `first` at most once, then `blocks` in document order, then `done` or `failed`;
 * to a stretch, `first` at most once, then `stretch` or `failed`; to a write, `written` or `failed`;
 * to a window, `window` or `failed`. Once a warm-up ends or is called off, `warmed` with the time
 * of each of its readings, which the page does not wait for.
 */
export type ReaderReply =
  | { id: number; kind: 'first'; blocks: string }
  | { id: number; kind: 'stretch'; read: StretchRead }
  | { id: number; kind: 'written'; written: StretchWritten }
  | { id: number; kind: 'window'; read: WindowReadBack }
  | { id: number; kind: 'blocks'; total: number; blocks: string }
  | { id: number; kind: 'done'; map: string | null; lost: string | null }
  | { id: number; kind: 'failed'; message: string }
  | { id: 0; kind: 'warmed'; ms: number[] };

/**
 * What a read reports while it runs; every JSON text is a list of top-level block nodes. `total` is
 * the number of blocks of the whole text; while a text read in stretches has some unread, it is
 * reckoned from those read.
 */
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

export interface BackgroundReader extends WindowReader {
  /** Resolves once every block was handed over. */
  read(text: string, listener: ReadListener, options?: ReadOptions): Promise<ReadResult>;
  /**
   * Writes a stretch of a long save and reads it back (save-work.ts) on the `index`th of the
   * workers alive, round the ring; absent where the reader has no workers of its own.
   */
  writeStretch?(index: number, request: StretchWrite): Promise<StretchWritten>;
  /** How many workers are alive to write stretches at once. */
  writers?(): number;
  /**
   * Each worker alive as a reader of whole texts, so that a long save written on the page is read
   * back by them at once, a stretch each; absent where the reader has no workers of its own.
   */
  workerReaders?(): BackgroundReader[];
  /**
   * Has each worker whose warm-up never ran to its end read and write a short built-in text a few
   * times (reader-warm-up.ts), so that its first stretch of a long text is read, and its first
   * group of blocks written, at full speed (a worker that read a text opened or pasted has not
   * written yet). The first request a worker is sent calls its warm-up off; a warm-up asked for or
   * called off while a worker has a request goes on once every request is answered (unless the
   * page is busy then: it waits for the next ask).
   */
  warmUp?(): void;
  /**
   * Whether the first worker alive has read or written a text, or warmed up, before: one that has
   * not is still loading its code, or reads several times slower while the engine compiles it.
   */
  warm?(): boolean;
  /** Whether any worker has a request (a warm-up aside) it has not answered yet. */
  busy?(): boolean;
  /** Ends every worker; requests sent after it fail as a stopped reader's do. */
  stop?(): void;
}

/** How many times a worker reads and writes the warm-up text. */
const WARM_UP_ROUNDS = 8;

/** The reader failed to start or stopped; the text has to be read on the page instead. */
export class ReaderUnavailable extends Error {}

/**
 * Reads one stretch of a text (the `index`th, with `extra`, the definitions it borrows, after it) on
 * the `reader`th reader, telling `listener` of its first screen.
 */
export type StretchReader = (reader: number, index: number, text: string, extra: string, head: number, listener: ReadListener) => Promise<StretchRead>;

/** How many stretches each reader takes, one after another, so that the first ones are read, and shown, early. */
const STRETCHES_PER_READER = 3;

/**
 * The first stretch's least length: shorter than the others, so that its blocks, the first the page
 * shows after the first screen, are read sooner (the page then shows them while the others are read).
 */
const FIRST_STRETCH_CHARS = 32 * 1024;

/**
 * How a reading in stretches ended: its result, or null when the text has to be read whole; then
 * `handed` holds the batches already handed on, which are the first blocks of the whole reading,
 * and `cause` says why the stretches gave way (null when they did not fail: the text does not
 * split, or holds no block).
 */
export interface StretchesRead {
  result: ReadResult | null;
  handed: string[];
  cause: string | null;
}

/**
 * Reads `text` in stretches, `readers` at once and about `perReader` stretches each, and hands
 * `listener` each stretch's blocks in order as soon as they are final: every stretch before it
 * handed on, and no stretch still unread able to define a label it uses first (`stretchNeeds`). A
 * stretch that uses a label defined in another is read again with that definition after it, before
 * the first readings still waiting. The result is null when the text does not split, or its
 * stretches cannot be read apart (the caller then reads it whole, after the blocks handed on). The
 * first stretch is asked for the first screen.
 */
export function readInStretches(
  text: string,
  head: number,
  readers: number,
  readStretch: StretchReader,
  listener: ReadListener,
  { min = STRETCH_MIN_CHARS, perReader = STRETCHES_PER_READER, first = FIRST_STRETCH_CHARS }: { min?: number; perReader?: number; first?: number } = {},
): Promise<StretchesRead> {
  const handed: string[] = [];
  const starts = stretchStarts(text, readers * perReader, min, first);
  if (starts.length < 2) return Promise.resolve({ result: null, handed, cause: null });
  const texts = starts.map((start, index) => text.slice(start, starts[index + 1] ?? text.length));
  const definable = texts.map(definableKeys);
  /** Each stretch read alone, and read as it is final (again, with what it borrows, when it borrows). */
  const reads: Array<StretchRead | undefined> = texts.map(() => undefined);
  const finals: Array<StretchRead | undefined> = texts.map(() => undefined);
  const readAgain = new Set<number>();
  /** Readings not yet given to a reader, in the order they are given. */
  const waiting = texts.map((_, index) => ({ index, extra: '' }));
  const free = Array.from({ length: Math.max(1, readers) }, (_, reader) => reader);
  let next = 0;
  let blocks = 0;

  return new Promise<StretchesRead>((resolve) => {
    let ended = false;
    const end = (result: ReadResult | null, cause: string | null = null): void => {
      if (ended) return;
      ended = true;
      resolve({ result, handed, cause });
    };
    const stretchName = (index: number): string => `stretch ${index + 1} of ${texts.length}`;
    // The blocks of the stretches not read yet, at the rate of blocks to characters of those read.
    const total = (): number => {
      let counted = 0;
      let chars = 0;
      let unread = 0;
      texts.forEach((stretch, index) => {
        const read = finals[index] ?? reads[index];
        if (read) {
          counted += read.count;
          chars += stretch.length;
        } else unread += stretch.length;
      });
      return counted + (chars === 0 ? 0 : Math.round((unread * counted) / chars));
    };
    const settle = (): void => {
      for (let index = 0; index < texts.length && reads[index]; index++) {
        if (finals[index] || readAgain.has(index)) continue;
        const needs = stretchNeeds(reads, definable, index);
        if (needs === 'wait') continue;
        if (needs === 'whole') {
          const why = reads[index]!.openEnd && index + 1 < texts.length ? 'leaves a block open at its end' : 'defines a label it uses otherwise than a stretch before it';
          return end(null, `${stretchName(index)} ${why}`);
        }
        if (needs.length === 0) {
          finals[index] = reads[index];
          continue;
        }
        readAgain.add(index);
        const firstReadings = waiting.findIndex((reading) => reading.extra === '');
        waiting.splice(firstReadings < 0 ? waiting.length : firstReadings, 0, { index, extra: definitionsText(texts[index]!, needs) });
      }
      void handOn();
      start();
    };
    // Hands on the stretches final so far, in order, each in tasks of its own: the parse of its map
    // in one, its blocks in the next, so that several stretches final at once do not hold the page
    // together. One hand-on runs at a time; it takes on the stretches that become final meanwhile.
    let handing = false;
    const handOn = async (): Promise<void> => {
      if (handing) return;
      handing = true;
      try {
        while (!ended && next < texts.length && finals[next]) {
          const read = finals[next]!;
          stretchNodes(read);
          await yieldToPage();
          if (ended) return;
          blocks += read.count;
          const count = total();
          for (const batch of read.batches) {
            listener.blocks(batch, count);
            handed.push(batch);
          }
          next += 1;
          if (next < texts.length) await yieldToPage();
        }
        if (!ended && next === texts.length) end(blocks === 0 ? null : { map: joinedMap(text, starts, finals as StretchRead[]), lost: null });
      } finally {
        handing = false;
      }
    };
    const start = (): void => {
      while (!ended && free.length > 0 && waiting.length > 0) {
        const reader = free.shift()!;
        const { index, extra } = waiting.shift()!;
        readStretch(reader, index, texts[index]!, extra, index === 0 && extra === '' ? head : 0, listener).then(
          (read) => {
            free.push(reader);
            if (ended) return;
            if (extra === '') reads[index] = read;
            else finals[index] = read;
            settle();
          },
          // The whole reading gives the reader's own answer.
          (error: unknown) => end(null, `${stretchName(index)} could not be read: ${errorText(error)}`),
        );
      }
    };
    start();
  });
}

/** How many workers read a long text that is opened. */
function readerCount(): number {
  const cores = typeof navigator === 'undefined' ? 1 : (navigator.hardwareConcurrency ?? 1);
  return Math.max(1, Math.min(4, cores - 1));
}

/**
 * How long a worker may go without answering while it has a request, before it is taken for stuck
 * and ended (its requests then fail as a stopped reader's do, and the page does the work itself):
 * `waitMs`, and `waitMsPerMb` for each million characters of the texts it was sent. A worker
 * reads 1 MB in a few seconds, in some 20 on a machine busy with other work; one that crashed
 * without a word, or loops on a hostile text, would otherwise hold a load, or a save, for good.
 */
export interface ReaderPatience {
  waitMs: number;
  waitMsPerMb: number;
}

const PATIENCE: ReaderPatience = { waitMs: 30_000, waitMsPerMb: 90_000 };

/** The characters a request hands the worker to read or write. */
function requestSize(request: ReaderRequest): number {
  switch (request.kind) {
    case 'start':
    case 'warm':
    case 'cool':
      return 0;
    case 'write':
      return request.blocks.length;
    case 'stretch':
      return request.text.length + request.extra.length;
    default:
      return request.text.length;
  }
}

interface ReaderWorker {
  broken: boolean;
  /** Why it stopped, once it did. */
  cause: string | null;
  /** How many requests it has not answered yet. */
  pending(): number;
  /** Whether it was sent a warm-up that has not ended yet. */
  warming: boolean;
  /** Whether a warm-up ran to its end on it. */
  warmed: boolean;
  /** Whether it has answered a request to its end. */
  worked: boolean;
  /** Called once its warm-up has ended or was called off; null while it was never sent one. */
  onWarmed: (() => void) | null;
  /** Ends the worker with `cause`: its requests not answered yet get null. */
  end(cause: string): void;
  /** Sends a request; `handle` gets each reply, and null when the worker stops first. */
  send(request: ReaderRequest, handle: (reply: ReaderReply | null) => void): void;
}

/** Told when a worker is sent a request (a warm-up aside), and when it answers one to its end. */
interface WorkerWatch {
  asked(): void;
  answered(): void;
}

function startWorker(settings: EditorSettings, patience: ReaderPatience, told: WorkerWatch): ReaderWorker | null {
  let worker: Worker;
  try {
    worker = new Worker(new URL('../load-worker.ts', import.meta.url), { type: 'module', name: 'markdown-reader' });
  } catch {
    return null;
  }
  const handlers = new Map<number, (reply: ReaderReply | null) => void>();
  /** The characters of each request not answered yet, by id. */
  const sizes = new Map<number, number>();
  let watch: ReturnType<typeof setTimeout> | null = null;
  /** Warm-ups sent whose end was not told yet: each is told once, in the order sent. */
  let warmsOut = 0;
  const end = (cause: string): void => {
    if (reader.broken) return;
    if (watch !== null) clearTimeout(watch);
    reader.broken = true;
    reader.cause = cause;
    worker.terminate();
    const waiting = [...handlers.values()];
    handlers.clear();
    sizes.clear();
    for (const handle of waiting) handle(null);
  };
  // Armed again whenever the worker is sent a request or answers one: each answer shows it at work.
  const rewatch = (): void => {
    if (watch !== null) clearTimeout(watch);
    watch = null;
    if (handlers.size === 0) return;
    let chars = 0;
    for (const size of sizes.values()) chars += size;
    const limit = Math.round(patience.waitMs + (patience.waitMsPerMb * chars) / 1_000_000);
    watch = setTimeout(() => {
      // An answer that came while the page was busy is handled first, and calls this off: only a
      // worker that said nothing is ended.
      watch = setTimeout(() => end(`The background reader did not answer in ${Math.ceil(limit / 1000)} s.`), 0);
    }, limit);
  };
  const reader: ReaderWorker = {
    end,
    broken: false,
    cause: null,
    pending: () => handlers.size,
    warming: false,
    warmed: false,
    worked: false,
    onWarmed: null,
    send(request, handle) {
      if (reader.broken) return handle(null);
      if (request.kind === 'warm') {
        reader.warming = true;
        warmsOut += 1;
      }
      if (request.kind !== 'start' && request.kind !== 'warm' && request.kind !== 'cool') {
        told.asked();
        handlers.set(request.id, handle);
        sizes.set(request.id, requestSize(request));
        rewatch();
      }
      worker.postMessage(request);
    },
  };
  worker.onerror = (event) => {
    event.preventDefault();
    end('The background reader stopped.');
  };
  worker.onmessage = (event: MessageEvent<ReaderReply>) => {
    const reply = event.data;
    if (reply.kind === 'warmed') {
      // A warm-up called off was marked so when it was; the end of one called off before the last
      // was sent says nothing of the last.
      warmsOut -= 1;
      if (warmsOut > 0) return;
      if (reader.warming) reader.warmed = true;
      reader.warming = false;
      reader.onWarmed?.();
      return;
    }
    const handle = handlers.get(reply.id);
    if (!handle) return;
    if (reply.kind !== 'first' && reply.kind !== 'blocks') {
      handlers.delete(reply.id);
      sizes.delete(reply.id);
      reader.worked = true;
    }
    rewatch();
    handle(reply);
    if (reply.kind !== 'first' && reply.kind !== 'blocks') told.answered();
  };
  reader.send({ kind: 'start', settings }, () => undefined);
  return reader;
}

const stopped = (worker?: ReaderWorker): ReaderUnavailable => new ReaderUnavailable(worker?.cause ?? 'The background reader stopped.');

/** The first of `workers` with the fewest requests unanswered; undefined when there is none. */
function leastBusy(workers: readonly ReaderWorker[]): ReaderWorker | undefined {
  let best: ReaderWorker | undefined;
  for (const worker of workers) if (!best || worker.pending() < best.pending()) best = worker;
  return best;
}

/**
 * Starts the background reader; null where the page cannot run workers. While `pageBusy` (a long
 * edit going in by steps), a warm-up waits for the next ask: it would take a core from the page.
 */
export function startBackgroundReader(settings: EditorSettings, patience: ReaderPatience = PATIENCE, pageBusy: () => boolean = () => false): BackgroundReader | null {
  if (typeof Worker === 'undefined') return null;
  // A warm-up takes a core and the engine's compilers, which the page and an asked worker need:
  // a request to any worker calls every warm-up under way off.
  const callWarmUpsOff = (): void => {
    for (const worker of workers) {
      if (!worker.warming) continue;
      worker.warming = false;
      worker.send({ kind: 'cool' }, () => undefined);
    }
  };
  // A warm-up asked for goes on, one worker at a time, until every worker has run one to its end;
  // a request under way holds it until every request is answered.
  let warmAsked = false;
  const warmNext = (): void => {
    const alive = aliveWorkers();
    if (!warmAsked || pageBusy() || alive.some((one) => one.pending() > 0 || one.warming)) return;
    const worker = alive.find((one) => !one.warmed);
    if (!worker) {
      warmAsked = false;
      return;
    }
    worker.onWarmed = warmNext;
    worker.send({ kind: 'warm', rounds: WARM_UP_ROUNDS }, () => undefined);
  };
  // Looked at in a task of its own: the answer's caller may send the next request at once.
  const told: WorkerWatch = { asked: callWarmUpsOff, answered: () => void setTimeout(warmNext, 0) };
  const main = startWorker(settings, patience, told);
  if (!main) return null;
  // The helpers read stretches of a long text that is opened, beside the main worker.
  const workers = [main];
  for (let i = 1; i < readerCount(); i++) {
    const helper = startWorker(settings, patience, told);
    if (helper) workers.push(helper);
  }
  let nextId = 0;

  const readStretch: StretchReader = (reader, _index, text, extra, head, listener) =>
    new Promise<StretchRead>((resolve, reject) => {
      const live = workers.filter((worker) => !worker.broken);
      const worker = live[reader % live.length] ?? main;
      worker.send({ kind: 'stretch', id: ++nextId, text, extra, head }, (reply) => {
        if (!reply) reject(stopped(worker));
        else if (reply.kind === 'first') listener.first(reply.blocks);
        else if (reply.kind === 'stretch') resolve(reply.read);
        else if (reply.kind === 'failed') reject(new ReaderUnavailable(reply.message));
      });
    });

  const readWhole = (text: string, listener: ReadListener, head: number, kept: readonly KeptDefinition[] | null, paste: boolean, handed: readonly string[] = [], worker = main): Promise<ReadResult> =>
    new Promise<ReadResult>((resolve, reject) => {
      worker.send({ kind: 'read', id: ++nextId, text, head, kept, paste, handed }, (reply) => {
        if (!reply) reject(stopped(worker));
        else if (reply.kind === 'first') listener.first(reply.blocks);
        else if (reply.kind === 'blocks') listener.blocks(reply.blocks, reply.total);
        else if (reply.kind === 'done') resolve({ map: reply.map === null ? null : { ...(JSON.parse(reply.map) as SourceMap), text }, lost: reply.lost });
        else if (reply.kind === 'failed') reject(new ReaderUnavailable(reply.message));
      });
    });

  const aliveWorkers = (): ReaderWorker[] => workers.filter((worker) => !worker.broken);

  return {
    warmUp() {
      // One worker at a time, so that the warm-up never takes more than a core, and none while a
      // worker has a request to answer.
      warmAsked = true;
      warmNext();
    },
    writeStretch: (index, request) =>
      new Promise<StretchWritten>((resolve, reject) => {
        if (main.broken) return reject(stopped(main));
        const alive = aliveWorkers();
        const worker = alive[index % alive.length]!;
        worker.send({ kind: 'write', id: ++nextId, ...request }, (reply) => {
          if (!reply) reject(stopped(worker));
          else if (reply.kind === 'written') resolve(reply.written);
          else if (reply.kind === 'failed') reject(new ReaderUnavailable(reply.message));
        });
      }),
    warm() {
      const first = aliveWorkers()[0];
      return first !== undefined && (first.worked || first.warmed);
    },
    busy: () => aliveWorkers().some((worker) => worker.pending() > 0),
    stop() {
      for (const worker of workers) worker.end('The background reader was ended.');
    },
    writers: () => aliveWorkers().length,
    workerReaders: () =>
      aliveWorkers().map((worker) => ({
        read: (text, listener, { head = 0, kept = null, paste = false } = {}) => readWhole(text, listener, head, kept, paste, [], worker),
      })),
    readWindow: (request) =>
      new Promise<WindowReadBack>((resolve, reject) => {
        // The least busy: a check made for a document since changed may still be read on one.
        const worker = leastBusy(aliveWorkers());
        if (!worker) return reject(stopped());
        worker.send({ kind: 'window', id: ++nextId, ...request }, (reply) => {
          if (!reply) reject(stopped(worker));
          else if (reply.kind === 'window') resolve(reply.read);
          else if (reply.kind === 'failed') reject(new ReaderUnavailable(reply.message));
        });
      }),

    async read(text, listener, { head = 0, kept = null, paste = false, opening = head > 0 } = {}) {
      if (main.broken) throw stopped(main);
      const live = workers.filter((worker) => !worker.broken);
      if (opening && live.length > 1 && text.length >= 2 * STRETCH_MIN_CHARS) {
        let firstShown = false;
        const watched: ReadListener = {
          first(blocks) {
            firstShown = true;
            listener.first(blocks);
          },
          blocks: (blocks, total) => listener.blocks(blocks, total),
        };
        const { result, handed, cause } = await readInStretches(text, head, live.length, readStretch, watched);
        if (result) return result;
        if (cause !== null) console.warn(`The text is read whole instead of in stretches: ${cause}`);
        // Read whole, the blocks handed on already are not handed again.
        return readWhole(text, listener, firstShown ? 0 : head, kept, paste, handed);
      }
      return readWhole(text, listener, head, kept, paste);
    },
  };
}

/** Work done between two yields to the page, in milliseconds. */
const SLICE_MS = 25;

/** A block of more children than this (a long list or table) is turned into a node over several slices. */
const LONG_BLOCK_CHILDREN = 512;

interface BlockJson {
  type: string;
  attrs?: Record<string, unknown>;
  marks?: unknown[];
  content?: unknown[];
}

/**
 * Turns the blocks at the start of `waiting` into nodes, about `count` blocks or children of a long
 * block, and answers them with the number turned. A long block's children are turned into
 * `children` a slice at a time (`waiting` keeps the block until its last slice), so that one long
 * list or table does not hold the page for its whole length.
 */
function takeNodes(schema: Schema, waiting: unknown[], children: ProseNode[], count: number): { nodes: ProseNode[]; turned: number } {
  const long = (one: unknown): boolean => ((one as BlockJson).content?.length ?? 0) > LONG_BLOCK_CHILDREN;
  if (children.length === 0 && !long(waiting[0])) {
    // The blocks before the next long one.
    let short = 1;
    while (short < Math.min(count, waiting.length) && !long(waiting[short])) short += 1;
    const taken = waiting.splice(0, short);
    return { nodes: taken.map((one) => schema.nodeFromJSON(one)), turned: taken.length };
  }
  const json = waiting[0] as BlockJson;
  const content = json.content ?? [];
  const to = Math.min(content.length, children.length + count);
  const turned = to - children.length;
  for (let i = children.length; i < to; i++) children.push(schema.nodeFromJSON(content[i]));
  if (to < content.length) return { nodes: [], turned };
  // The block as its JSON makes it, with the children made in the slices.
  // (The fragment keeps the array it is given: `children` is emptied for the next long block by moving its nodes out.)
  const block = schema.nodeFromJSON({ ...json, content: undefined }).copy(Fragment.fromArray(children.splice(0)));
  waiting.shift();
  return { nodes: [block], turned };
}

/** What `readInSlices` hands its caller as a read goes on. */
export interface SliceListener {
  /** The opening blocks of the text, read alone (only when a head was asked for). */
  first?(nodes: ProseNode[]): void;
  /**
   * The next blocks of the document in order; `total` is the number of blocks of the whole text (0
   * until known; while a text read in stretches has some unread, reckoned from those read), `last`
   * whether these end it. Answering false stops turning the rest into nodes.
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
  // The children made so far of the long block at the start of `waiting`.
  const children: ProseNode[] = [];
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
    const { nodes, turned } = takeNodes(schema, waiting, children, perSlice);
    const spent = Math.max(performance.now() - started, 1);
    // At most twice the last slice: a run of small blocks says little of the large ones after it.
    perSlice = Math.max(8, Math.min(4096, perSlice * 2, Math.round((turned * SLICE_MS) / spent)));
    if (nodes.length === 0) {
      await yieldToPage();
      continue;
    }
    taking = listener.take(nodes, total, waiting.length === 0 && finished && arrived.length === 0) !== false;
    await yieldToPage();
  }
  return reading;
}
