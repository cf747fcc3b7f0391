import { TextSelection, type Command } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it } from 'vitest';
import { blockCommand } from './block-commands';
import type { Editor } from '../editor';
import { nodesEqual } from '../core/equality';
import { makeEditor, posOf } from '../test-editor';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: { inlineMath: true, emoji: true } });
});

/** Loads a text, selects from the start of `from` to the end of `to` (the caret before `from` without `to`). */
async function load(markdown: string, from: string, to?: string): Promise<void> {
  await editor.setMarkdown(markdown);
  const view = editor.view();
  const doc = view.state.doc;
  const anchor = posOf(doc, from);
  const head = to === undefined ? anchor : posOf(doc, to, to.length);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, anchor, head)));
}

function run(id: string): boolean {
  const view = editor.view();
  const command = blockCommand(view.state.schema, id) as Command;
  return command(view.state, view.dispatch);
}

function written(): string {
  const text = editor.getMarkdown();
  expect(nodesEqual(editor.parse(text), editor.view().state.doc), `written as ${JSON.stringify(text)}`).toBe(true);
  return text;
}

describe('heading commands', () => {
  it.each([
    ['Heading 2 on a level 2 heading makes a paragraph', '## a\n', 'a', undefined, 'paragraph.heading2', true, 'a\n'],
    ['Heading 2 on a level 2 heading and a paragraph makes both level 2', '## a\n\nb\n', 'a', 'b', 'paragraph.heading2', true, '## a\n\n## b\n'],
    ['Heading 1 on a paragraph', 'a\n', 'a', undefined, 'paragraph.heading1', true, '# a\n'],
    ['Paragraph on a heading', '### a\n', 'a', undefined, 'paragraph.paragraph', true, 'a\n'],
    ['Paragraph on a paragraph does nothing', 'a\n', 'a', undefined, 'paragraph.paragraph', false, 'a\n'],
    ['Increase Heading Level on level 1 does nothing', '# a\n', 'a', undefined, 'paragraph.headingUp', false, '# a\n'],
    ['Increase Heading Level on a paragraph makes level 6', 'a\n', 'a', undefined, 'paragraph.headingUp', true, '###### a\n'],
    ['Increase Heading Level on level 3 makes level 2', '### a\n', 'a', undefined, 'paragraph.headingUp', true, '## a\n'],
    ['Decrease Heading Level on level 6 makes a paragraph', '###### a\n', 'a', undefined, 'paragraph.headingDown', true, 'a\n'],
    ['Decrease Heading Level on a paragraph does nothing', 'a\n', 'a', undefined, 'paragraph.headingDown', false, 'a\n'],
    ['a heading as the first block of a list item is refused', '* a\n', 'a', undefined, 'paragraph.heading3', false, '* a\n'],
    ['a heading as a later block of a list item', '* a\n\n  b\n', 'b', undefined, 'paragraph.heading3', true, '* a\n\n  ### b\n'],
  ])('%s', async (_name, markdown, from, to, id, result, expected) => {
    await load(markdown, from, to);
    expect(run(id)).toBe(result);
    expect(written()).toBe(expected);
  });
});

describe('code and math blocks', () => {
  it('turns three paragraphs into one code block and back, keeping empty lines as empty paragraphs', async () => {
    await load('a\n\nb\n\nc\n', 'a', 'c');
    expect(run('paragraph.codeBlock')).toBe(true);
    const block = editor.view().state.doc.firstChild!;
    expect(block.type.name).toBe('code_block');
    expect(block.attrs['language']).toBe('');
    expect(block.textContent).toBe('a\nb\nc');
    expect(written()).toBe('```\na\nb\nc\n```\n');

    await load('```\na\n\nb\n```\n', 'b', undefined);
    expect(run('paragraph.codeBlock')).toBe(true);
    const doc = editor.view().state.doc;
    expect(doc.childCount).toBe(3);
    expect([0, 1, 2].map((i) => doc.child(i).textContent)).toEqual(['a', '', 'b']);
    // The caret ends up at the end of the paragraph of its line.
    expect(editor.view().state.selection.head).toBe(posOf(doc, 'b', 1));
  });

  it('keeps the Markdown source of images, math, emoji and links as the code text', async () => {
    await load('see ![alt](a.png) $x^2$ :smile: [site](https://e.com "t") **bold**\n', 'see');
    expect(run('paragraph.codeBlock')).toBe(true);
    expect(editor.view().state.doc.firstChild!.textContent).toBe('see ![alt](a.png) $x^2$ :smile: [site](https://e.com "t") bold');
  });

  it('keeps the caret at its place in the joined text', async () => {
    await load('one\n\ntwo\n', 'one', 'two');
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, posOf(view.state.doc, 'two', 2))));
    // A caret alone converts only its block.
    expect(run('paragraph.codeBlock')).toBe(true);
    expect(view.state.doc.child(1).type.name).toBe('code_block');
    expect(view.state.selection.head).toBe(posOf(view.state.doc, 'two', 2));
  });

  it('converts only the paragraph of a list item', async () => {
    await load('* item\n\n  more\n\n  last\n', 'more');
    expect(run('paragraph.codeBlock')).toBe(true);
    expect(written()).toBe('* item\n\n  ```\n  more\n  ```\n\n  last\n');
  });

  it('turns a code block into a math block holding the same text', async () => {
    await load('```js\nx + y\n```\n', 'x');
    expect(run('paragraph.mathBlock')).toBe(true);
    const block = editor.view().state.doc.firstChild!;
    expect(block.type.name).toBe('math_block');
    expect(block.textContent).toBe('x + y');
  });
});

describe('quotes and lists', () => {
  it.each([
    ['Quote outside any quote wraps', 'a\n', 'a', 'paragraph.quote', '> a\n'],
    ['Quote inside a quote lifts out of the innermost', '> > a\n', 'a', 'paragraph.quote', '> a\n'],
    ['Quote inside a quote lifts the paragraph only', '> a\n>\n> b\n', 'b', 'paragraph.quote', '> a\n\nb\n'],
    ['Unordered List inside an ordered list converts the list', '1. a\n2. b\n', 'a', 'paragraph.bulletList', '* a\n* b\n'],
    ['Unordered List inside a bullet list lifts the item out', '* a\n', 'a', 'paragraph.bulletList', 'a\n'],
    ['Ordered List on a paragraph wraps it', 'a\n', 'a', 'paragraph.orderedList', '1. a\n'],
    ['Indent sinks the item into the previous one', '* a\n* b\n', 'b', 'paragraph.indent', '* a\n  * b\n'],
    ['Outdent lifts a nested item', '* a\n  * b\n', 'b', 'paragraph.outdent', '* a\n* b\n'],
  ])('%s', async (_name, markdown, at, id, expected) => {
    await load(markdown, at);
    expect(run(id)).toBe(true);
    expect(written()).toBe(expected);
  });

  it('Indent outside a list does nothing', async () => {
    await load('a\n', 'a');
    expect(run('paragraph.indent')).toBe(false);
  });
});
