import { vi } from 'vitest';

/**
 * How long a test waits for a condition before calling it a hang. A machine loaded by other work
 * may take many times its quiet time to bring a condition about, so this only ends a wait that
 * would never end; it stays under the run's time-out per test, so that a hang fails with the
 * condition it waited for rather than with the time-out alone.
 */
export const HANG_MS = 120_000;

/** Waits until `check` returns without throwing, and gives what it returned; fails with its last error on a hang. */
export function waitFor<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: HANG_MS, interval: 20 });
}
