import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SEARCH_TIMEOUT_MESSAGE } from './budget';
import type { ScanPiece } from './pieces';
import { compileQuery, type FindQuery } from './query';
import { answerScan, createScanner, type ScanAnswer, type ScanRequest } from './scanner';

type Mode = 'answer' | 'stuck' | 'broken' | 'answers once';

/** A stand-in for the search worker: it answers with the real search, or stays silent as if stuck. */
class FakeWorker extends EventTarget {
  requests: ScanRequest[] = [];
  terminated = false;
  kept = { pieces: [] as ScanPiece[] };
  constructor(private readonly mode: Mode) {
    super();
  }
  postMessage(request: ScanRequest): void {
    this.requests.push(structuredClone(request));
    const fails = this.mode === 'broken' || (this.mode === 'answers once' && this.requests.length > 1);
    if (fails) queueMicrotask(() => this.dispatchEvent(new Event('error')));
    if (fails || this.mode === 'stuck') return;
    const answer: ScanAnswer = answerScan(request, this.kept);
    queueMicrotask(() => this.dispatchEvent(new MessageEvent('message', { data: structuredClone(answer) })));
  }
  terminate(): void {
    this.terminated = true;
  }
}

function workers(...modes: Mode[]) {
  const made: FakeWorker[] = [];
  const create = vi.fn(() => {
    const worker = new FakeWorker(modes[made.length] ?? 'answer');
    made.push(worker);
    return worker as unknown as Worker;
  });
  return { made, create };
}

const matcherOf = (text: string, regex: boolean) => {
  const query: FindQuery = { text, regex, caseSensitive: false, wholeWord: false };
  return compileQuery(query)!.matcher!;
};

describe('the scanner', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('searches plain text in the page and expressions in the worker', async () => {
    const { made, create } = workers('answer');
    const scanner = createScanner({ createWorker: create });
    expect(await scanner.scan(matcherOf('b', false), [{ text: 'abab' }])).toEqual({
      kind: 'matches',
      matches: [[expect.objectContaining({ from: 1 }), expect.objectContaining({ from: 3 })]],
    });
    expect(create).not.toHaveBeenCalled();
    const outcome = await scanner.scan(matcherOf('(?<x>a)b', true), [{ text: 'xab' }, { text: 'ab', midLine: true }], { limit: 5 });
    expect(outcome).toEqual({
      kind: 'matches',
      matches: [[{ from: 1, to: 3, text: 'ab', groups: ['a'], named: { x: 'a' } }], [{ from: 0, to: 2, text: 'ab', groups: ['a'], named: { x: 'a' } }]],
    });
    expect(made[0].requests[0].options).toEqual({ limit: 5 });
  });

  it('sends the pieces of a text once while they stay the same, and again to a new worker', async () => {
    const { made, create } = workers('answer', 'answer');
    const scanner = createScanner({ createWorker: create });
    const pieces = [{ text: 'no' }, { text: 'xab' }, { text: 'none' }, { text: 'ab' }];
    for (const text of ['a', 'ab']) {
      expect(await scanner.scan(matcherOf(text, true), pieces)).toMatchObject({
        kind: 'matches',
        matches: [[], [{ from: 1, text }], [], [{ from: 0, text }]],
      });
    }
    expect(await scanner.scan(matcherOf('b', true), [{ text: 'b' }])).toMatchObject({ kind: 'matches', matches: [[{ from: 0 }]] });
    scanner.dispose();
    expect(await scanner.scan(matcherOf('o', true), pieces)).toMatchObject({ kind: 'matches', matches: [[{ from: 1 }], [], [{ from: 1 }], []] });
    expect(made.map((worker) => worker.requests.map((request) => request.pieces?.length ?? null))).toEqual([[4, null, 1], [4]]);
  });

  it('ends a worker stuck past the budget, reports the time-out and starts a new worker for the next search', async () => {
    const { made, create } = workers('stuck', 'answer');
    const scanner = createScanner({ createWorker: create, graceMs: 100 });
    const text = `${'a'.repeat(50_000)}b`;
    const outcome = scanner.scan(matcherOf('(a+)+$', true), [{ text }]);
    await vi.advanceTimersByTimeAsync(1_149);
    expect(made[0].terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(2);
    expect(await outcome).toEqual({ kind: 'timeout', error: SEARCH_TIMEOUT_MESSAGE });
    expect(made[0].terminated).toBe(true);
    expect(await scanner.scan(matcherOf('a+b', true), [{ text: 'xaab' }])).toMatchObject({ kind: 'matches', matches: [[{ from: 1, to: 4 }]] });
    expect(made).toHaveLength(2);
  });

  it('cancels the search in progress when a new one starts, and on dispose', async () => {
    const { made, create } = workers('stuck', 'stuck');
    const scanner = createScanner({ createWorker: create });
    const first = scanner.scan(matcherOf('a', true), [{ text: 'a' }]);
    const second = scanner.scan(matcherOf('b', true), [{ text: 'b' }]);
    expect(await first).toEqual({ kind: 'cancelled' });
    expect(made[0].terminated).toBe(true);
    scanner.dispose();
    expect(await second).toEqual({ kind: 'cancelled' });
    expect(made[1].terminated).toBe(true);
  });

  it('searches in the page when the worker cannot start', async () => {
    const { made, create } = workers('broken');
    const scanner = createScanner({ createWorker: create });
    expect(await scanner.scan(matcherOf('a.', true), [{ text: 'xab' }])).toMatchObject({ kind: 'matches', matches: [[{ from: 1, to: 3 }]] });
    expect(await scanner.scan(matcherOf('b', true), [{ text: 'b' }])).toMatchObject({ kind: 'matches', matches: [[{ from: 0 }]] });
    expect(made).toHaveLength(1);
    expect(console.error).toHaveBeenCalledOnce();
  });

  it('searches again in the page when the search fails in a working worker, and keeps using workers', async () => {
    const { made, create } = workers('answers once', 'answer');
    const scanner = createScanner({ createWorker: create });
    for (const text of ['ab', 'xab', 'xxab']) {
      expect(await scanner.scan(matcherOf('b', true), [{ text }])).toMatchObject({ kind: 'matches', matches: [[{ from: text.length - 1 }]] });
    }
    expect(made.map((worker) => worker.requests.length)).toEqual([2, 1]);
    expect(console.error).not.toHaveBeenCalled();
  });

  it('searches in the page where there are no workers', async () => {
    const scanner = createScanner({ createWorker: null });
    expect(await scanner.scan(matcherOf('a', true), [{ text: 'aa' }], { limit: 1 })).toMatchObject({ kind: 'matches', matches: [[{ from: 0 }]] });
  });
});
