import { describe, expect, it } from 'vitest';
import { readStaticCopy, writeStaticCopy } from './static-copy';

function copyOf(html: string): HTMLPreElement {
  const pre = document.createElement('pre');
  pre.innerHTML = html;
  return pre;
}

describe('reading the typed-into static copy', () => {
  // The forms a web view leaves after Enter in a plain-text editable element.
  it.each([
    ['ab\ncd', 'ab\ncd'],
    ['ab\ncd\n\n', 'ab\ncd\n'],
    ['ab\n', 'ab'],
    ['\n\n', '\n'],
    ['ab<br>cd', 'ab\ncd'],
    ['ab\n<br>', 'ab\n'],
    ['ab<br><br>', 'ab\n'],
    ['<br>', ''],
    ['', ''],
    ['ab<div>cd</div>', 'ab\ncd'],
    ['<div>ab</div><div>cd</div>', 'ab\ncd'],
    ['<div>ab</div><div><br></div>', 'ab\n'],
    ['ab<div><br></div><div>cd</div>', 'ab\n\ncd'],
  ])('%j reads as %j', (html, text) => {
    expect(readStaticCopy(copyOf(html)).text).toBe(text);
  });

  it.each([['plain'], ['ends with a break\n'], ['\n'], ['']])('writes %j so that it reads back the same', (text) => {
    const pre = document.createElement('pre');
    writeStaticCopy(pre, text);
    expect(readStaticCopy(pre).text).toBe(text);
  });

  it('gives the caret offset of a point in a text node, between children and after a break', () => {
    const pre = copyOf('ab<div>cd</div>');
    const cd = pre.querySelector('div')!.firstChild!;
    expect(readStaticCopy(pre, { node: cd, offset: 1 }).at).toBe(4);
    expect(readStaticCopy(pre, { node: pre, offset: 1 }).at).toBe(2);
    expect(readStaticCopy(pre, { node: pre, offset: 2 }).at).toBe(5);
    const broken = copyOf('ab<br>cd');
    expect(readStaticCopy(broken, { node: broken, offset: 2 }).at).toBe(3);
    expect(readStaticCopy(broken, { node: document.body, offset: 0 }).at).toBeNull();
  });
});
