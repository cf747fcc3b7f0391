import { describe, expect, it } from 'vitest';
import { boundedMemo, filterStyle, hasVisibleContent, sanitizeHtml } from './sanitize';
import { htmlTagInfo } from './tag-info';

function html(text: string, mode: 'inline' | 'block' = 'block'): string {
  const holder = document.createElement('div');
  holder.append(sanitizeHtml(text, mode));
  return holder.innerHTML;
}

describe('sanitizeHtml', () => {
  it.each([
    ['<span style="color: red; font-family: x, url(a.woff)">t</span>', '<span style="color: red">t</span>'],
    ['<span style="color: red; /* x */ font-weight: bold">t</span>', '<span style="color: red">t</span>'],
    ['<span style="color: @x">t</span>', '<span>t</span>'],
    ['<span style="display: flex; display: none !important">t</span>', '<span style="display: none !important">t</span>'],
    ['<span style="background-color: \\75 rl(x)">t</span>', '<span>t</span>'],
    ['<table><tbody><tr><td colspan="007">a</td><td colspan="101">b</td></tr></tbody></table>', '<table><tbody><tr><td colspan="7">a</td><td>b</td></tr></tbody></table>'],
    ['<a href="data:text/html,x">a</a><a href="notes/b.md">b</a><a href="mailto:a@b.c">c</a>', '<a>a</a><a href="notes/b.md">b</a><a href="mailto:a@b.c">c</a>'],
    ['<a href="jav&#x61;script:x">a</a><a href=" javascript:x">b</a>', '<a>a</a><a>b</a>'],
    ['<img src="pics/a.png" onerror="x()">', '<img referrerpolicy="no-referrer" data-md-src="pics/a.png">'],
    ['<video src="https://x.org/v.mp4"></video>', '<video src="https://x.org/v.mp4" controls="" preload="metadata"></video>'],
    ['<img src="//x.org/a.png">', '<img src="https://x.org/a.png" referrerpolicy="no-referrer">'],
    ['<script>alert(1)</script><svg onload="x()"><text>s</text></svg>ok', 'ok'],
    ['<iframe src="https://x.org"></iframe><object data="x"></object><form action="x"><b>f</b></form>', '<b>f</b>'],
    ['<meta http-equiv="refresh" content="0;url=https://x.org"><base href="https://x.org/">x', 'x'],
    ['<p id="a" class="c" data-x="1" aria-label="l">p</p>', '<p id="user-content-a">p</p>'],
    ['<ol start="-3" type="i" reversed="x"><li>a</li></ol>', '<ol start="-3" type="i"><li>a</li></ol>'],
  ])('block: %s', (input, expected) => {
    expect(html(input)).toBe(expected);
  });

  it('drops block tags in inline mode and keeps their text; scripts and drawings go whole', () => {
    expect(html('<div>a<b>b</b></div>', 'inline')).toBe('a<b>b</b>');
    expect(html('<script>x</script><svg><text>y</text></svg>z', 'inline')).toBe('z');
  });

  it('styles keep only allowed properties', () => {
    expect(filterStyle('position: fixed; COLOR: blue; border-inline-start-width: 2px; margin: 0')).toBe(
      'color: blue; border-inline-start-width: 2px; margin: 0',
    );
  });

  it.each([['inline'], ['block']] as const)('answers a text asked again in either mode with a fragment of its own, after a %s one was changed', (mode) => {
    const text = '<div>a</div><kbd>K</kbd>';
    const first = sanitizeHtml(text, mode);
    first.querySelector('kbd')!.textContent = 'changed';
    document.createElement('div').append(first);
    expect(html(text, 'inline')).toBe('a<kbd>K</kbd>');
    expect(html(text, 'block')).toBe('<div>a</div><kbd>K</kbd>');
  });

  it('visible content', () => {
    expect(hasVisibleContent(sanitizeHtml('<!-- c -->', 'block'))).toBe(false);
    expect(hasVisibleContent(sanitizeHtml('<hr>', 'block'))).toBe(true);
  });
});

describe('htmlTagInfo', () => {
  it.each([
    ['<u>', { tag: 'u', attrs: {} }],
    ['<b>', { tag: 'b', attrs: {} }],
    ['<div class="note" title="t">', { tag: 'span', attrs: { title: 't' } }],
    ['<font color="red" onclick="x()">', { tag: 'font', attrs: { color: 'red' } }],
    ['<img src="a.png">', null],
    ['<br>', null],
    ['<video>', null],
    ['<script>', null],
  ])('%s', (text, expected) => {
    expect(htmlTagInfo(text)).toEqual(expected);
  });

  it('remembers a bounded number of answers, dropping the least recently used', () => {
    const asked: string[] = [];
    const memo = boundedMemo((input) => (asked.push(input), input.length), 2);
    for (const input of ['a', 'bb', 'a', 'ccc', 'a', 'bb']) memo.get(input);
    expect(asked).toEqual(['a', 'bb', 'ccc', 'bb']);
    expect(memo.size()).toBe(2);
  });

  it('answers copies that a caller may change', () => {
    htmlTagInfo('<font color="red">')!.attrs['color'] = 'x';
    expect(htmlTagInfo('<font color="red">')).toEqual({ tag: 'font', attrs: { color: 'red' } });
  });
});
