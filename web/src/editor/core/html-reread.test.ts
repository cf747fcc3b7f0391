import { undo } from '@milkdown/kit/prose/history';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { afterEach, describe, expect, it } from 'vitest';
import { makeEditor } from '../test-editor';
import { isOpenHtmlBlock } from '../syntax/open-html-block';
import { HtmlBlockReader, htmlReadPlugin, rereadGroupAt } from './html-reread';

const blocks = (view: EditorView) => {
  const found: Array<[string, string]> = [];
  view.state.doc.forEach((node) => found.push([node.type.name, node.textContent]));
  return found;
};

const caretAt = (view: EditorView, pos: number) =>
  view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(pos))));

const views: EditorView[] = [];

// Destroying the views stops the HTML previews' timers, which would otherwise fire after the run.
afterEach(() => {
  for (const view of views.splice(0)) view.destroy();
});

async function editorWith(markdown: string) {
  const editor = await makeEditor();
  views.push(editor.view());
  await editor.setMarkdown(markdown);
  return { editor, view: editor.view() };
}

describe('HTML blocks read again', () => {
  it.each([
    ['<pre class="x">\ncode', true],
    ['<pre>\ncode\n</PRE>', false],
    ['<!-- note', true],
    ['  <?php', true],
    ['<!DOCTYPE html', true],
    ['<![CDATA[ x', true],
    ['<div>', false],
  ])('isOpenHtmlBlock(%j) is %s', (text, open) => {
    expect(isOpenHtmlBlock(text)).toBe(open);
  });

  it('a block split by a blank line becomes the blocks it reads as once the caret leaves', async () => {
    const { editor, view } = await editorWith('<div>\n**bold**\n</div>\n\nafter\n');
    view.dispatch(view.state.tr.insertText('\n', 6));
    expect(blocks(view)[0]).toEqual(['html_block', '<div>\n\n**bold**\n</div>']);
    caretAt(view, view.state.doc.content.size - 1);
    expect(blocks(view)).toEqual([
      ['html_block', '<div>'],
      ['paragraph', 'bold'],
      ['html_block', '</div>'],
      ['paragraph', 'after'],
    ]);
    // Undo restores the edited block, and it is not read again at once.
    expect(undo(view.state, view.dispatch)).toBe(true);
    expect(blocks(view)[0]).toEqual(['html_block', '<div>\n\n**bold**\n</div>']);
    expect(blocks(view)).toHaveLength(2);
    void editor;
  });

  it('an unclosed comment takes in the paragraphs after it, up to its end', async () => {
    const { view } = await editorWith('top\n\n<p>x</p>\n\none\n\ntwo -->\n\nthree\n');
    const typed = view.state.tr.insertText('<!-- c', 6, 14);
    view.dispatch(typed.setSelection(TextSelection.create(typed.doc, 12)));
    expect(blocks(view)[1]).toEqual(['html_block', '<!-- c']);
    caretAt(view, view.state.doc.content.size - 1);
    expect(blocks(view)).toHaveLength(5);
    caretAt(view, 1);
    expect(blocks(view)).toEqual([
      ['paragraph', 'top'],
      ['html_block', '<!-- c\n\none\n\ntwo -->'],
      ['paragraph', 'three'],
    ]);
  });

  it('records the run a re-read made from several blocks', async () => {
    const { view } = await editorWith('top\n\n<p>x</p>\n\none\n\ntwo -->\n\nthree\n');
    const typed = view.state.tr.insertText('<!-- c', 6, 14);
    view.dispatch(typed.setSelection(TextSelection.create(typed.doc, 12)));
    caretAt(view, 1);
    const children: import('@milkdown/kit/prose/model').Node[] = [];
    view.state.doc.forEach((node) => children.push(node));
    expect(children.map((n) => n.type.name)).toEqual(['paragraph', 'html_block', 'paragraph']);
    expect(rereadGroupAt(children)?.at).toBe(1);
    expect(rereadGroupAt(children)?.markdown).toMatch(/^<!-- c\n\none\n\ntwo --\\?>\n\nthree\n?$/);
    expect(rereadGroupAt(children.slice(0, 2))).toBeNull();
  });

  it('Enter after a typed block start makes an HTML block with the caret on a new line', async () => {
    const { view } = await editorWith('x\n');
    view.dispatch(view.state.tr.insertText('<details>', 1, 2));
    caretAt(view, 10);
    const handled = view.someProp('handleKeyDown', (f) => f(view, new KeyboardEvent('keydown', { key: 'Enter' })));
    expect(handled).toBe(true);
    expect(blocks(view)).toEqual([['html_block', '<details>\n']]);
    expect(view.state.selection.head).toBe(11);
  });

  it('a block typed line by line reads back as one block', async () => {
    const { editor, view } = await editorWith('x\n\nafter\n');
    view.dispatch(view.state.tr.insertText('<div class="note">', 1, 2));
    caretAt(view, 19);
    expect(view.someProp('handleKeyDown', (f) => f(view, new KeyboardEvent('keydown', { key: 'Enter' })))).toBe(true);
    for (const line of ['Some *text*', '\n', '</div>']) view.dispatch(view.state.tr.insertText(line));
    caretAt(view, view.state.doc.content.size - 1);
    expect(blocks(view)).toEqual([
      ['html_block', '<div class="note">\nSome *text*\n</div>'],
      ['paragraph', 'after'],
    ]);
    expect(editor.getMarkdown()).toBe('<div class="note">\nSome *text*\n</div>\n\nafter\n');
  });

  it('reads a block at most once per change, even when its text never reads back the same', async () => {
    const { view } = await editorWith('<div>a</div>\n\nafter\n');
    const schema = view.state.schema;
    let parses = 0;
    const reader = new HtmlBlockReader({
      parse: (markdown) => {
        parses++;
        return schema.topNodeType.create(null, schema.nodes['html_block']!.create(null, schema.text(`${markdown}!`)));
      },
      serialize: () => '',
      source: () => null,
    });
    let state = EditorState.create({ doc: view.state.doc, plugins: [htmlReadPlugin(reader)] });
    const typed = state.tr.insertText('b', 6);
    state = state.apply(typed.setSelection(TextSelection.create(typed.doc, typed.doc.content.size - 1)));
    expect(state.doc.firstChild!.textContent).toBe('<div>ba</div>!');
    expect(parses).toBeLessThan(5);
  });
});
