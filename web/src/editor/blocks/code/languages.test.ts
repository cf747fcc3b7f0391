import { describe, expect, it } from 'vitest';
import { findLanguage, languageNames, suggestLanguages } from './languages';
import { minimalChange } from './text-change';

describe('code languages', () => {
  it('finds a language by name or alias in any letter case, and none for a blank name', () => {
    expect(findLanguage('')).toBeNull();
    expect(findLanguage('   ')).toBeNull();
    expect(findLanguage('JavaScript')?.name).toBe('JavaScript');
    expect(findLanguage('  js ')?.name).toBe('JavaScript');
    expect(findLanguage('PYTHON')?.name).toBe('Python');
    expect(findLanguage('no-such-language-here')).toBeNull();
  });

  it('suggests at most the limit of sorted names that start with the prefix', () => {
    const names = languageNames();
    expect([...names]).toEqual([...new Set(names)].sort());
    expect(names.every((name) => name === name.toLowerCase())).toBe(true);
    const two = suggestLanguages(' Ja');
    expect(two.length).toBeGreaterThan(0);
    expect(two.length).toBeLessThanOrEqual(8);
    expect(two).toEqual([...two].sort());
    expect(two.every((name) => name.startsWith('ja'))).toBe(true);
    expect(two).toEqual(names.filter((name) => name.startsWith('ja')).slice(0, 8));
    expect(suggestLanguages('c', 3)).toHaveLength(3);
    expect(suggestLanguages('zzzz')).toEqual([]);
  });
});

describe('minimalChange', () => {
  it.each([
    ['abcabc', 'abc', { from: 3, to: 6, insert: '' }],
    ['abc', 'abcabc', { from: 3, to: 3, insert: 'abc' }],
    ['same', 'same', { from: 4, to: 4, insert: '' }],
    ['', 'new', { from: 0, to: 0, insert: 'new' }],
    ['a😀b', 'a😃b', { from: 2, to: 3, insert: '\u{1F603}'.slice(1) }],
    ['aXb', 'aYYb', { from: 1, to: 2, insert: 'YY' }],
  ])('from %j to %j', (before, after, change) => {
    expect(minimalChange(before, after)).toEqual(change);
    const applied = before.slice(0, change.from) + change.insert + before.slice(change.to);
    expect(applied).toBe(after);
  });
});
