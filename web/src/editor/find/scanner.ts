// Searches that cannot freeze the page. A regular expression can backtrack for minutes inside a
// single step of the engine, where no budget check runs, so expression searches run in a worker
// that is ended when the budget's time has passed; plain-text searches run in the page under
// their budget. One scanner serves one find target: a new scan supersedes the one in progress.

import { budgetMs, SEARCH_TIMEOUT_MESSAGE, type Clock } from './budget';
import { piecesLength, searchPieces, type ScanOptions, type ScanPiece } from './pieces';
import { compileQuery, type FindQuery, type Matcher, type TextMatch } from './query';

export type ScanOutcome =
  | { kind: 'matches'; matches: TextMatch[][] }
  | { kind: 'timeout'; error: string }
  /** A later scan, or the scanner's end, took its place. */
  | { kind: 'cancelled' };

/** What the page sends the worker. */
export interface ScanRequest {
  id: number;
  query: FindQuery;
  /** Null: the pieces of the worker's previous request, which it keeps (a long text is sent once). */
  pieces: ScanPiece[] | null;
  options: ScanOptions;
}

/**
 * What the worker answers: the pieces that have matches, each as its index and its matches (the
 * others have none), or null when its budget ran out.
 */
export interface ScanAnswer {
  id: number;
  matches: Array<[number, TextMatch[]]> | null;
}

/** The worker's side of a request; `kept` holds the pieces of the previous one. */
export function answerScan(request: ScanRequest, kept: { pieces: ScanPiece[] }): ScanAnswer {
  if (request.pieces) kept.pieces = request.pieces;
  const matcher = compileQuery(request.query)?.matcher;
  const found = matcher ? searchPieces(matcher, kept.pieces, request.options) : [];
  if (!found) return { id: request.id, matches: null };
  const matches: Array<[number, TextMatch[]]> = [];
  found.forEach((list, index) => {
    if (list.length > 0) matches.push([index, list]);
  });
  return { id: request.id, matches };
}

/** The matches of each of `count` pieces from a worker's answer. */
function unpack(count: number, sparse: Array<[number, TextMatch[]]>): TextMatch[][] {
  const lists: TextMatch[][] = Array.from({ length: count }, () => []);
  for (const [index, list] of sparse) lists[index] = list;
  return lists;
}

export interface Scanner {
  scan(matcher: Matcher, pieces: ScanPiece[], options?: ScanOptions): Promise<ScanOutcome>;
  /** Cancels the scan in progress and ends the worker. */
  dispose(): void;
}

export interface ScannerOptions {
  /** Makes the search worker; null runs every search in the page. */
  createWorker?: (() => Worker) | null;
  /** Time past the budget that the worker is given to answer before it is ended. */
  graceMs?: number;
  /** The clock a search in the page keeps its budget by; the page's own by default. */
  clock?: Clock;
}

const TIMEOUT: ScanOutcome = { kind: 'timeout', error: SEARCH_TIMEOUT_MESSAGE };
const CANCELLED: ScanOutcome = { kind: 'cancelled' };

function defaultWorker(): (() => Worker) | null {
  if (typeof Worker === 'undefined') return null;
  return () => new Worker(new URL('./scan-worker.ts', import.meta.url), { type: 'module', name: 'find-scan' });
}

function inPage(matcher: Matcher, pieces: ScanPiece[], options: ScanOptions, clock?: Clock): ScanOutcome {
  const matches = searchPieces(matcher, pieces, options, clock);
  return matches ? { kind: 'matches', matches } : TIMEOUT;
}

interface Pending {
  id: number;
  count: number;
  run: () => ScanOutcome;
  resolve: (outcome: ScanOutcome) => void;
  reject: (error: unknown) => void;
  timer: ReturnType<typeof setTimeout>;
}

export function createScanner(options: ScannerOptions = {}): Scanner {
  let makeWorker = options.createWorker === undefined ? defaultWorker() : options.createWorker;
  const graceMs = options.graceMs ?? 250;
  let worker: Worker | null = null;
  let answered = false; // the current worker has answered once, so it loads and runs
  let pending: Pending | null = null;
  let nextId = 1;
  // The pieces the current worker keeps from its last request.
  let sent: ScanPiece[] | null = null;

  const settle = (outcome: ScanOutcome | (() => ScanOutcome)): void => {
    const done = pending;
    if (!done) return;
    pending = null;
    clearTimeout(done.timer);
    try {
      done.resolve(typeof outcome === 'function' ? outcome() : outcome);
    } catch (error) {
      done.reject(error);
    }
  };

  const endWorker = (): void => {
    worker?.terminate();
    worker = null;
    sent = null;
  };

  const onMessage = ({ data }: MessageEvent<ScanAnswer>): void => {
    answered = true;
    if (pending?.id !== data.id) return;
    const count = pending.count;
    settle(data.matches ? { kind: 'matches', matches: unpack(count, data.matches) } : TIMEOUT);
  };

  const onError = (event: Event): void => {
    const failed = pending;
    endWorker();
    if (!answered) {
      // The worker cannot start here (a missing script, say): search in the page from now on.
      console.error('The search worker could not start; searching in the page', event);
      makeWorker = null;
    }
    // The search itself failed, or its answer could not be read: search once more in the page,
    // where an error reaches the caller.
    if (failed) settle(failed.run);
  };

  const startWorker = (create: () => Worker): Worker | null => {
    try {
      const made = create();
      made.addEventListener('message', onMessage);
      made.addEventListener('error', onError);
      made.addEventListener('messageerror', onError);
      answered = false;
      return made;
    } catch (error) {
      console.error('The search worker could not start; searching in the page', error);
      makeWorker = null;
      return null;
    }
  };

  return {
    scan(matcher, pieces, scanOptions = {}) {
      // The worker is busy with the superseded scan, perhaps for good: end it.
      if (pending) {
        endWorker();
        settle(CANCELLED);
      }
      const run = () => inPage(matcher, pieces, scanOptions, options.clock);
      const runInPage = () => new Promise<ScanOutcome>((resolve) => resolve(run()));
      if (!matcher.query.regex || !makeWorker) return runInPage();
      worker ??= startWorker(makeWorker);
      const current = worker;
      if (!current) return runInPage();
      const id = nextId++;
      return new Promise<ScanOutcome>((resolve, reject) => {
        const limitMs = budgetMs(piecesLength(pieces), scanOptions.factor ?? 1) + graceMs;
        const timer = setTimeout(() => {
          endWorker();
          settle(TIMEOUT);
        }, limitMs);
        pending = { id, count: pieces.length, run, resolve, reject, timer };
        const request: ScanRequest = { id, query: { ...matcher.query }, pieces: pieces === sent ? null : pieces, options: { ...scanOptions } };
        current.postMessage(request);
        sent = pieces;
      });
    },
    dispose() {
      endWorker();
      settle(CANCELLED);
    },
  };
}
