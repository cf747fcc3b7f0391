import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { describe, expect, it } from 'vitest';
import { makeEditor } from '../../test-editor';
import { hasUnderlineHtml } from './tag-input';

function type(view: EditorView, text: string): void {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const handled = view.someProp('handleTextInput', (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

async function typedInto(markdown: string, at: number, text: string) {
  const editor = await makeEditor();
  await editor.setMarkdown(markdown);
  const view = editor.view();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
  type(view, text);
  return { editor, view, first: view.state.doc.firstChild! };
}

const inline = (node: import('@milkdown/kit/prose/model').Node) => {
  const parts: string[] = [];
  node.forEach((child) => {
    if (child.type.name === 'html') parts.push(`html(${child.attrs['value']})`);
    else parts.push(`${child.marks.map((m) => (m.type.name === 'html_inline' ? `${m.attrs['open']}${m.attrs['close']}` : m.type.name)).join('+') || 'text'}:${child.text}`);
  });
  return parts;
};

describe('typed inline HTML', () => {
  it('a tag after a word becomes an inline HTML node, and its closing tag pairs it into a mark', async () => {
    const { editor, view } = await typedInto('word\n', 5, ' <b>');
    expect(inline(view.state.doc.firstChild!)).toEqual(['text:word ', 'html(<b>)']);
    type(view, 'bold</b>');
    expect(inline(view.state.doc.firstChild!)).toEqual(['text:word ', '<b></b>:bold']);
    expect(editor.getMarkdown()).toBe('word <b>bold</b>\n');
  });

  it('<u> and </u> give the underline mark', async () => {
    const { view } = await typedInto('word\n', 5, ' <u>under</u>');
    expect(inline(view.state.doc.firstChild!)).toEqual(['text:word ', 'underline:under']);
  });

  it.each([
    ['at the very start of a paragraph', '\n', 1, '<b>'],
    ['behind a backslash', 'a\\\\\n', 3, '<b>'],
    ['inside an open code span', 'a `x\n', 5, '<b>'],
  ])('stays text %s', async (_name, markdown, at, text) => {
    const { view } = await typedInto(markdown || 'x\n', at, text);
    view.state.doc.firstChild!.forEach((child) => expect(child.type.name).toBe('text'));
  });

  it('hasUnderlineHtml finds an underline written with attributes', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('a <u class="x">b</u> c\n');
    const doc = editor.view().state.doc;
    expect(hasUnderlineHtml(doc, 1, doc.content.size)).toBe(true);
    expect(hasUnderlineHtml(doc, 1, 3)).toBe(false);
  });
});
