import { describe, expect, it } from 'vitest';
import { exactMatchIndex, firstMatchAtOrAfter, highlightWindow, startMatchIndex, stepMatchIndex } from './stepping';

// Matches at [2, 4), [6, 8), [6, 9) and [12, 14).
const matches = [
  { from: 2, to: 4 },
  { from: 6, to: 8 },
  { from: 6, to: 9 },
  { from: 12, to: 14 },
];
const at = (from: number, to = from) => ({ from, to });

describe('match indices', () => {
  it.each([
    [0, 0],
    [2, 0],
    [3, 1],
    [12, 3],
    [13, -1],
  ])('the first match at or after %i is %i', (position, expected) => {
    expect(firstMatchAtOrAfter(matches, position)).toBe(expected);
  });

  it.each([
    [at(6, 9), 2],
    [at(6, 8), 1],
    [at(2, 3), null],
    [at(20, 22), null],
  ])('the match exactly at %j is %j', (range, expected) => {
    expect(exactMatchIndex(matches, range)).toBe(expected);
  });

  it('starts at the first match from the caret, wrapping to the first', () => {
    expect(startMatchIndex([], 0)).toBeNull();
    expect(startMatchIndex(matches, 5)).toBe(1);
    expect(startMatchIndex(matches, 13)).toBe(0);
  });

  it.each([
    ['nothing to step through', [], null, at(0), 1, null],
    ['forward from the current match', matches, 1, at(6, 8), 1, 2],
    ['forward from the last match wraps', matches, 3, at(12, 14), 1, 0],
    ['backward from the first match wraps', matches, 0, at(2, 4), -1, 3],
    ['a current match not selected is passed over', matches, 0, at(5), 1, 1],
    ['forward from a caret after the last match', matches, null, at(20), 1, 0],
    ['forward from a selection ends after it', matches, null, at(3, 7), 1, 3],
    ['backward from a caret before the first match', matches, null, at(1), -1, 3],
    ['backward from a caret inside a match skips it', matches, null, at(7), -1, 0],
    ['backward from a caret after the last match', matches, null, at(20), -1, 3],
  ] as const)('steps %s', (_, list, current, selection, direction, expected) => {
    expect(stepMatchIndex(list, current, selection, direction)).toBe(expected);
  });

  it.each([
    [10_000, 9_990, 1_000, [9_000, 10_000]],
    [50, 3, 1_000, [0, 50]],
    [10_000, 0, 1_000, [0, 1_000]],
    [10_000, 5_000, 1_000, [4_500, 5_500]],
  ])('highlights around the current match: %i matches, current %i', (total, current, size, expected) => {
    expect(highlightWindow(total, current, size)).toEqual(expected);
  });
});
