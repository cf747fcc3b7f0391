import { describe, expect, it } from 'vitest';
import { compileQuery, type TextMatch } from './query';
import { expandReplacement } from './template';

const match = (groups: Array<string | undefined>, named: TextMatch['named'] = null): TextMatch => ({
  from: 0,
  to: 2,
  text: 'ab',
  groups,
  named,
});

describe('replacement templates', () => {
  it.each([
    ['$2-$1', match(['a', 'b']), 'b-a'],
    ['$$1', match(['a', 'b']), '$1'],
    ['[$&]', match([]), '[ab]'],
    ['$<word>!', match(['a'], { word: 'a' }), 'a!'],
    ['<$<none>>', match([undefined], { none: undefined }), '<>'],
    ['$<other>', match(['a'], { word: 'a' }), ''],
    ['$<constructor>', match(['a'], { word: 'a' }), ''],
    ['$<word>', match(['a']), '$<word>'],
    ['$<word', match(['a'], { word: 'a' }), '$<word'],
    ['$3', match(['a', 'b']), '$3'],
    ['$10', match(['a']), 'a0'],
    ['$10', match(['1', '2', '3', '4', '5', '6', '7', '8', '9', 'ten']), 'ten'],
    ['$1', match([undefined]), ''],
    ['$0$x$', match(['a']), '$0$x$'],
    ["$`$'", match(['a']), "$`$'"],
  ])('%j gives %j', (template, m, expected) => {
    expect(expandReplacement(m, template)).toBe(expected);
  });

  it('are expanded for expressions and copied for plain text', () => {
    for (const [regex, expected] of [
      [true, 'b-a'],
      [false, '$2-$1'],
    ] as const) {
      const matcher = compileQuery({ text: regex ? '(a)(b)' : 'ab', regex, caseSensitive: false, wholeWord: false })!.matcher!;
      const [found] = matcher.matches('ab');
      expect(matcher.replacement(found, '$2-$1')).toBe(expected);
    }
  });
});
