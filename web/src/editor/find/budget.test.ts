import { describe, expect, it } from 'vitest';
import { searchBudget, SearchTimeout, SEARCH_TIMEOUT_MESSAGE, withSearchBudget } from './budget';
import { searchPieces } from './pieces';
import { compileQuery } from './query';

/** A clock that reads `now` and moves on by `step` at every reading. */
function steppingClock(step = 0) {
  const clock = { now: 0, read: () => ((clock.now += step), clock.now - step) };
  return clock;
}

const matcherOf = (text: string, regex = false) =>
  compileQuery({ text, regex, caseSensitive: false, wholeWord: false })!.matcher!;

describe('the search budget', () => {
  it.each([
    // length, factor, the last moment that passes
    [0, 1, 1_000],
    [50_000, 1, 1_050],
    [50_000, 5, 5_250],
  ])('over %i characters with factor %i lasts until %i ms', (length, factor, last) => {
    const clock = steppingClock();
    const budget = searchBudget(length, factor, clock.read);
    clock.now = last;
    expect(() => budget.check()).not.toThrow();
    clock.now = last + 1;
    expect(() => budget.check()).toThrow(SearchTimeout);
  });

  it('gives each line a deadline of its own and clears it, also when the line throws', () => {
    const clock = steppingClock();
    const budget = searchBudget(0, 1, clock.read);
    expect(() => budget.line(10_000, () => (clock.now += 211))).toThrow(SearchTimeout);
    expect(() => budget.check()).not.toThrow();
    expect(() =>
      budget.line(0, () => {
        throw new Error('broken');
      }),
    ).toThrow('broken');
    clock.now += 500;
    expect(() => budget.check()).not.toThrow();
    expect(budget.line(10_000, () => ((clock.now += 209), 'done'))).toBe('done');
  });

  it('names its error and its message', () => {
    const error = new SearchTimeout();
    expect([error.name, error.message]).toEqual(['SearchTimeout', SEARCH_TIMEOUT_MESSAGE]);
    expect(SEARCH_TIMEOUT_MESSAGE).toBe('Search took too long');
  });

  it('turns a time-out into null and lets other errors through', () => {
    const clock = steppingClock();
    expect(withSearchBudget(0, 1, (budget) => ((clock.now = 2_000), budget.check(), 'late'), clock.read)).toBeNull();
    expect(withSearchBudget(0, 1, () => 'in time', clock.read)).toBe('in time');
    expect(() => withSearchBudget(0, 1, () => JSON.parse('{'), clock.read)).toThrow(SyntaxError);
  });

  it('ends a long search with null, never a partial list', () => {
    // Every reading of the clock takes 10 ms: 200 lines of one match each outlast the second.
    const text = Array.from({ length: 200 }, () => 'cat').join('\n');
    const clock = steppingClock(10);
    expect(searchPieces(matcherOf('cat'), [{ text }], {}, clock.read)).toBeNull();
    expect(searchPieces(matcherOf('cat'), [{ text }], {}, steppingClock(0).read)?.[0]).toHaveLength(200);
  });
});

describe('searching pieces', () => {
  it('shares one limit over the pieces in order and keeps their own line edges', () => {
    const pieces = [{ text: 'ab', endsMidLine: true }, { text: 'ab', midLine: true }, { text: 'ab' }];
    expect(searchPieces(matcherOf('a', true), pieces, { limit: 2 })?.map((found) => found.map((m) => m.from))).toEqual([[0], [0], []]);
    const anchored = searchPieces(matcherOf('^a|b$', true), pieces);
    expect(anchored?.map((found) => found.map((m) => m.text))).toEqual([['a'], ['b'], ['a', 'b']]);
  });

  it.each([
    ['a text in some pieces, whatever its case', { text: 'Cat', caseSensitive: false, wholeWord: false }],
    ['the same case only', { text: 'Cat', caseSensitive: true, wholeWord: false }],
    ['whole words only', { text: 'cat', caseSensitive: false, wholeWord: true }],
    ['a text found at piece edges only', { text: 'x', caseSensitive: false, wholeWord: false }],
  ])('finds in many pieces what each piece on its own has: %s', (_name, options) => {
    const texts = ['cat', 'concat cats', 'Cat and CAT', '', 'no match', 'x', 'dog\ncat', 'ſ', 'my_cat.', 'a\u{1F600}cat'];
    const pieces = Array.from({ length: 200 }, (_, i) => ({
      text: texts[i % texts.length].replace('x', i % 3 ? 'x' : 'y'),
      ...(i % 4 === 1 ? { midLine: true } : {}),
      ...(i % 5 === 2 ? { endsMidLine: true } : {}),
    }));
    const matcher = compileQuery({ ...options, regex: false })!.matcher!;
    const found = searchPieces(matcher, pieces, { limit: 150 });
    let left = 150;
    const alone = pieces.map((piece) => {
      const list = left > 0 ? matcher.matches(piece.text, { limit: left, midLine: piece.midLine, endsMidLine: piece.endsMidLine }) : [];
      left -= list.length;
      return list;
    });
    expect(found).toEqual(alone);
    expect(found?.flat().length).toBeGreaterThan(0);
  });
});
