// Searches that cannot freeze the page. A regular expression can backtrack for minutes inside a
// single step of the engine, where no budget check runs, so expression searches run in a worker
// that is ended when the budget's time has passed; plain-text searches run in the page under
// their budget. One scanner serves one find target: a new scan supersedes the one in progress.

import { budgetMs, SEARCH_TIMEOUT_MESSAGE } from './budget';
import { piecesLength, searchPieces, type ScanOptions, type ScanPiece } from './pieces';
import type { FindQuery, Matcher, TextMatch } from './query';

export type ScanOutcome =
  | { kind: 'matches'; matches: TextMatch[][] }
  | { kind: 'timeout'; error: string }
  /** A later scan, or the scanner's end, took its place. */
  | { kind: 'cancelled' };

/** What the page sends the worker. */
export interface ScanRequest {
  id: number;
  query: FindQuery;
  pieces: ScanPiece[];
  options: ScanOptions;
}

/** What the worker answers: the matches of each piece, or null when its budget ran out. */
export interface ScanAnswer {
  id: number;
  matches: TextMatch[][] | null;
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
}

const TIMEOUT: ScanOutcome = { kind: 'timeout', error: SEARCH_TIMEOUT_MESSAGE };
const CANCELLED: ScanOutcome = { kind: 'cancelled' };

function defaultWorker(): (() => Worker) | null {
  if (typeof Worker === 'undefined') return null;
  return () => new Worker(new URL('./scan-worker.ts', import.meta.url), { type: 'module', name: 'find-scan' });
}

function inPage(matcher: Matcher, pieces: ScanPiece[], options: ScanOptions): ScanOutcome {
  const matches = searchPieces(matcher, pieces, options);
  return matches ? { kind: 'matches', matches } : TIMEOUT;
}

interface Pending {
  id: number;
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
  };

  const onMessage = ({ data }: MessageEvent<ScanAnswer>): void => {
    answered = true;
    if (pending?.id !== data.id) return;
    settle(data.matches ? { kind: 'matches', matches: data.matches } : TIMEOUT);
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
      const run = () => inPage(matcher, pieces, scanOptions);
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
        pending = { id, run, resolve, reject, timer };
        const request: ScanRequest = { id, query: { ...matcher.query }, pieces, options: { ...scanOptions } };
        current.postMessage(request);
      });
    },
    dispose() {
      endWorker();
      settle(CANCELLED);
    },
  };
}
