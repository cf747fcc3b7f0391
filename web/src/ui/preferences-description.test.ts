// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { describeWithCode } from './preferences';

/** The description as markup: code spans as <code>, text as it is. */
function shown(text: string): string {
  const element = document.createElement('p');
  describeWithCode(element, text);
  return element.innerHTML;
}

describe('setting descriptions', () => {
  it.each([
    ['`$…$` is shown as math. Applies to new windows.', '<code>$…$</code> is shown as math. Applies to new windows.'],
    ['`[toc]` is shown as a table of contents.', '<code>[toc]</code> is shown as a table of contents.'],
    ['Plain text only.', 'Plain text only.'],
    ['Two `a` and `b` spans.', 'Two <code>a</code> and <code>b</code> spans.'],
    ['An unpaired ` backquote stays.', 'An unpaired ` backquote stays.'],
    ['Text <b>is</b> not markup.', 'Text &lt;b&gt;is&lt;/b&gt; not markup.'],
  ])('%s', (text, markup) => {
    expect(shown(text)).toBe(markup);
  });
});
