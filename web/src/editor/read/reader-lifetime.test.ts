import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BackgroundReader } from './background-read';
import { readerLifetime } from './reader-lifetime';

afterEach(() => {
  vi.useRealTimers();
});

/** A reader that counts its ends and is busy while `busy.now` says so. */
function fakeReader(busy: { now: boolean }, ends: { count: number }): BackgroundReader {
  return {
    read: () => Promise.reject(new Error('not read here')),
    busy: () => busy.now,
    stop: () => void ends.count++,
  };
}

describe('the background reader’s lifetime', () => {
  it('starts the reader at its first use only, keeps it while used or busy, and ends it once idle', () => {
    vi.useFakeTimers();
    const busy = { now: false };
    const ends = { count: 0 };
    let starts = 0;
    const lifetime = readerLifetime(() => (starts++, fakeReader(busy, ends)), 60_000);
    vi.advanceTimersByTime(600_000);
    expect([starts, lifetime.running()]).toEqual([0, null]);

    const first = lifetime.use();
    expect(starts).toBe(1);
    // Used again 50 s later: kept 60 s from then.
    vi.advanceTimersByTime(50_000);
    expect(lifetime.use()).toBe(first);
    vi.advanceTimersByTime(59_000);
    expect([ends.count, lifetime.running()]).toEqual([0, first]);
    // A request still under way keeps it past its idle time.
    busy.now = true;
    vi.advanceTimersByTime(120_000);
    expect(ends.count).toBe(0);
    busy.now = false;
    vi.advanceTimersByTime(1_000);
    expect([ends.count, lifetime.running()]).toEqual([1, null]);

    // The next use starts a new one.
    expect(lifetime.use()).not.toBe(first);
    expect(starts).toBe(2);
  });
});
