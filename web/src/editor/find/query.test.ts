import { describe, expect, it } from 'vitest';
import { compileQuery, isWholeWord, type FindQuery, type MatchOptions } from './query';

const query = (text: string, flags: Partial<FindQuery> = {}): FindQuery => ({
  text,
  regex: false,
  caseSensitive: false,
  wholeWord: false,
  ...flags,
});

function matcherOf(text: string, flags: Partial<FindQuery> = {}) {
  const compiled = compileQuery(query(text, flags));
  if (!compiled?.matcher) throw new Error(`"${text}" did not compile: ${compiled?.error}`);
  return compiled.matcher;
}

/** The [from, to) of every match of the query over `text`. */
const spans = (pattern: string, text: string, flags: Partial<FindQuery> = {}, options: MatchOptions = {}) =>
  matcherOf(pattern, flags)
    .matches(text, options)
    .map((m) => [m.from, m.to]);

describe('compiling a query', () => {
  it('gives nothing for an empty text', () => {
    expect(compileQuery(query(''))).toBeNull();
    expect(compileQuery(query('', { regex: true }))).toBeNull();
  });

  it('reports an invalid expression once prefixed, without a matcher', () => {
    const compiled = compileQuery(query('(', { regex: true }));
    expect(compiled?.matcher).toBeNull();
    expect(compiled?.error).toMatch(/^Invalid regular expression: \S/);
    expect(compiled?.error?.indexOf('Invalid regular expression', 1)).toBe(-1);
  });

  it.each([
    ['plain text matches its characters literally', 'a.b', {}, 'a.b axb', [[0, 3]]],
    ['plain text escapes every special character', '(a+)|[b]^$/\\', {}, 'x(a+)|[b]^$/\\', [[1, 13]]],
    ['case is ignored unless asked for', 'Cat', {}, 'cat CAT', [[0, 3], [4, 7]]],
    ['a case-sensitive query keeps case', 'Cat', { caseSensitive: true }, 'cat Cat', [[4, 7]]],
    ['an alternative that can be empty never matches empty', 'a|', { regex: true }, 'bab', [[1, 2]]],
    ['a star takes the whole run', 'x*', { regex: true }, 'xxx', [[0, 3]]],
    ['an expression valid only without Unicode mode still compiles', 'a{', { regex: true }, 'xa{', [[1, 3]]],
    ['Unicode mode matches whole code points', '^.$', { regex: true }, '😀', [[0, 2]]],
    ['a match never splits a surrogate pair outside Unicode mode', '\\uDE00|x{', { regex: true }, '😀', []],
    ['a plain query never crosses a line break', 'a\nb', {}, 'a\nb', []],
    ['an escaped line feed searches across lines', 'a\\nb', { regex: true }, 'xa\nb', [[1, 4]]],
    ['a negated class searches across lines', 'a[^x]b', { regex: true }, 'a\nb', [[0, 3]]],
    ['lines are searched with their own anchors', '^c', { regex: true }, 'ca\ncb', [[0, 1], [3, 4]]],
    ['offsets count from the start of the whole text', 'cat', {}, 'a cat\nthe cat', [[2, 5], [10, 13]]],
  ])('%s', (_, pattern, flags, text, expected) => {
    expect(spans(pattern, text, flags)).toEqual(expected);
  });

  it.each([
    ['abc', true],
    ['\\d+\\w*\\b\\B', true],
    ['(a)\\1|(?<x>b)\\k<x>', true],
    ['\\\\n', true], // an escaped backslash before an n
    ['a\nb', false],
    ['a\\nb', false],
    ['a\\rb', false],
    ['[^a]', false],
    ['\\s', false],
    ['\\u000A', false],
    ['\\p{L}', false],
  ])('the expression %j is searched line by line: %s', (pattern, expected) => {
    expect(matcherOf(pattern, { regex: true }).lineByLine).toBe(expected);
  });

  it('searches plain text line by line whatever it holds', () => {
    expect(matcherOf('[^\\s]').lineByLine).toBe(true);
  });
});

describe('finding matches', () => {
  it('hands out capture groups and a copy of the named ones', () => {
    const [match] = matcherOf('(?<first>a)(b)?', { regex: true }).matches('xa');
    expect(match).toEqual({ from: 1, to: 2, text: 'a', groups: ['a', undefined], named: { first: 'a' } });
    expect(matcherOf('(a)', { regex: true }).matches('a')[0].named).toBeNull();
  });

  it.each([
    ['a caret at a text that starts mid-line', '^a', 'ab', { midLine: true }, []],
    ['a caret at a text that starts a line', '^a', 'ab', {}, [[0, 1]]],
    ['a dollar at a text that ends mid-line', 'a$', 'ba', { endsMidLine: true }, []],
    ['a dollar at a text that ends a line', 'a$', 'ba', {}, [[1, 2]]],
    ['a dollar before a later line break', 'a$', 'ba\nca', { endsMidLine: true }, [[1, 2]]],
    ['the marks of a mid-line text, line by line', '.', 'ab', { midLine: true, endsMidLine: true }, [[0, 1], [1, 2]]],
    ['the marks of a mid-line text, over the whole text', '[^x]', 'ab', { midLine: true, endsMidLine: true }, [[0, 1], [1, 2]]],
  ])('%s', (_, pattern, text, options, expected) => {
    expect(spans(pattern, text, { regex: true }, options)).toEqual(expected);
  });

  it.each([
    [3, 'aaaaa', 3],
    [2, 'a\na\na', 2],
    [0, 'aaa', 0],
    [-1, 'aaa', 0],
  ])('returns at most a limit of %i', (limit, text, count) => {
    expect(matcherOf('a').matches(text, { limit })).toHaveLength(count);
  });
});

describe('whole words', () => {
  it.each([
    ['a cat.', [[2, 5]]],
    ['cat', [[0, 3]]],
    ['concat cats my_cat 1cat écat', []],
    ['😀cat', [[2, 5]]],
    ['(cat)', [[1, 4]]],
  ])('cat in %j', (text, expected) => {
    expect(spans('cat', text, { wholeWord: true })).toEqual(expected);
  });

  it('looks on past a rejected match for a whole word', () => {
    expect(spans('a+', 'ba a', { regex: true, wholeWord: true })).toEqual([[3, 4]]);
  });

  it('tests single code units, so half a surrogate pair is no word character', () => {
    expect(isWholeWord('x😀', 1, 3)).toBe(true);
    expect(isWholeWord('x_y', 0, 1)).toBe(false);
  });
});
