import { describe, expect, it } from 'vitest';
import { countText, joinedStats, readingTimeText, recountedStats, wordCountText } from './count-text';

describe('countText', () => {
  // [text, words, characters, without spaces, lines, paragraphs]
  const cases: [string, string, number, number, number, number, number][] = [
    ['empty', '', 0, 0, 0, 0, 0],
    ['an apostrophe inside a word', "don't stop", 2, 10, 9, 1, 1],
    ['punctuation alone', '-- ...', 0, 6, 5, 1, 1],
    ['CR LF line breaks are no characters', 'a\r\n\r\nb', 2, 2, 2, 2, 2],
    ['lone CR and lone LF break lines', 'a\rb\nc', 3, 3, 3, 3, 1],
    ['a blank line between two lines', 'one\n \t \ntwo', 2, 9, 6, 2, 2],
    ['consecutive lines are one paragraph', 'one\ntwo\n\nthree', 3, 11, 11, 3, 2],
    ['Han characters are words each', '漢字語', 3, 3, 3, 1, 1],
    ['Han between Latin ends the run', 'abc漢def', 3, 7, 7, 1, 1],
    ['kana count one by one', 'ひらカタ', 4, 4, 4, 1, 1],
    ['an emoji outside the BMP is one character', 'hi 😀', 1, 4, 3, 1, 1],
    ['letters and digits of other scripts', 'Über straße ١٢٣', 3, 15, 13, 1, 1],
    ['Unicode spaces end words', 'a\u00a0b\u3000c\u2028d\ufeffe', 5, 9, 5, 1, 1],
    ['U+000B and U+000C are white space, not line breaks', 'a\u000bb\u000cc', 3, 5, 3, 1, 1],
  ];
  it.each(cases)('%s', (_, text, words, characters, charactersWithoutSpaces, lines, paragraphs) => {
    expect(countText(text)).toEqual({
      words,
      characters,
      charactersWithoutSpaces,
      lines,
      paragraphs,
      readingMinutes: Math.ceil(words / 200),
    });
  });

  it.each([
    [0, 0],
    [200, 1],
    [201, 2],
    [12345, 62],
  ])('%i words take %i minutes to read', (words, minutes) => {
    expect(countText(Array(words).fill('w').join(' ')).readingMinutes).toBe(minutes);
  });
});

describe('status texts', () => {
  it.each([
    [1, false, '1 word'],
    [0, false, '0 words'],
    [3, true, '3 words selected'],
    [1234, true, '1,234 words selected'],
    [12345, false, '12,345 words'],
  ])('%i words, selection %s: %s', (words, selection, text) => {
    expect(wordCountText(words, selection)).toBe(text);
  });

  it.each([
    [0, '0 min'],
    [59, '59 min'],
    [62, '1 h 2 min'],
    [65, '1 h 5 min'],
    [120, '2 h 0 min'],
  ])('%i minutes read as %s', (minutes, text) => {
    expect(readingTimeText(minutes)).toBe(text);
  });
});

describe('joinedStats', () => {
  it.each([
    [['one two', 'three']],
    [['a\nb', '', 'c\r', 'd e f']],
    [['漢字', 'abc漢def', '  ', 'x\n\ny']],
    [['-- ...', 'word']],
  ])('the figures of %j joined by blank lines add up', (parts) => {
    expect(joinedStats(parts.map(countText))).toEqual(countText(parts.join('\n\n')));
  });

  it('rounds the reading time of the sum, not of each part', () => {
    // 50 words read in a minute each; 100 and 150 still do.
    const part = countText(Array(50).fill('w').join(' '));
    expect(part.readingMinutes).toBe(1);
    expect(joinedStats([part, part]).readingMinutes).toBe(1);
    expect(joinedStats([part, part, part, part, part]).readingMinutes).toBe(2);
  });
});

describe('recountedStats', () => {
  // Parts are objects, as blocks are: an edit makes new ones only for the parts it touches.
  type Part = { text: string };
  const part = (text: string): Part => ({ text });
  const counts: string[] = [];
  const statsOf = (p: Part) => {
    counts.push(p.text);
    return countText(p.text);
  };
  const [a, b, c, d] = ['one two', 'three four five', '漢字 six', 'seven\neight'].map(part) as [Part, Part, Part, Part];
  it.each([
    ['a middle part edited', [a, part('three four'), c, d], ['three four five', 'three four']],
    ['the first part edited', [part('one'), b, c, d], ['one two', 'one']],
    ['the last part edited', [a, b, c, part('seven')], ['seven\neight', 'seven']],
    ['a part inserted', [a, b, part('new words here'), c, d], ['new words here']],
    ['a part deleted', [a, c, d], ['three four five']],
    ['two parts swapped', [b, a, c, d], ['one two', 'three four five', 'three four five', 'one two']],
    ['nothing changed', [a, b, c, d], []],
    ['every part new', [part('x'), part('y z')], ['one two', 'three four five', '漢字 six', 'seven\neight', 'x', 'y z']],
  ] as Array<[string, Part[], string[]]>)('%s: the figures of the whole, counting only the changed parts', (_name, after, counted) => {
    const before = [a, b, c, d];
    const earlier = { parts: before, stats: joinedStats(before.map((p) => countText(p.text))) };
    counts.length = 0;
    const stats = recountedStats(earlier, after, statsOf);
    expect(stats).toEqual(joinedStats(after.map((p) => countText(p.text))));
    expect(counts).toEqual(counted);
  });

  it('keeps the reading time of the sum', () => {
    const fifty = part(Array(50).fill('w').join(' '));
    const many = [fifty, fifty, fifty, fifty];
    const earlier = { parts: many, stats: joinedStats(many.map((p) => countText(p.text))) };
    expect(earlier.stats.readingMinutes).toBe(1);
    expect(recountedStats(earlier, [...many, part('w')], statsOf).readingMinutes).toBe(2);
  });
});
