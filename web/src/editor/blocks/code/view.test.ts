import { TextSelection } from '@milkdown/kit/prose/state';
import { undo } from '@milkdown/kit/prose/history';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeEditor as makeTestEditor, topNodeView } from '../../test-editor';
import { planText } from '../../test-save';
import type { Editor } from '../../editor';
import { adjacentBlockPosition, selectionBlockPositions } from '../../core/block-edges';
import { CodeBlockView, loadCodeEditor } from './view';

// Each test's editor goes at its end, so that code languages still loading find no view to update.
const made: Editor[] = [];
async function makeEditor(): Promise<Editor> {
  const editor = await makeTestEditor();
  made.push(editor);
  return editor;
}
afterEach(() => {
  for (const editor of made.splice(0)) editor.view().destroy();
});

/** The node view of the n-th top-level block. */
function blockView(editor: Editor, index: number): CodeBlockView {
  const view = editor.view();
  let pos = 0;
  for (let i = 0; i < index; i++) pos += view.state.doc.child(i).nodeSize;
  const shown = topNodeView(editor, index);
  if (!(shown instanceof CodeBlockView)) throw new Error(`block ${index} at ${pos} is not a code block view`);
  return shown;
}

function blockPos(editor: Editor, index: number): number {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += editor.view().state.doc.child(i).nodeSize;
  return pos;
}

/** Puts the caret into the n-th block's text at the offset and waits for its code editor. */
async function mountAt(editor: Editor, index: number, offset: number): Promise<CodeBlockView> {
  const view = editor.view();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, blockPos(editor, index) + 1 + offset)));
  // What the view does when the selection reaches the block while it has the focus.
  blockView(editor, index).setSelection(offset, offset);
  await loadCodeEditor();
  await Promise.resolve();
  const block = blockView(editor, index);
  expect(block.code).not.toBeNull();
  return block;
}

describe('code block node', () => {
  it('keeps the info string byte for byte through a save, with and without an edit in the code', async () => {
    const editor = await makeEditor();
    const text = 'Intro\n\n```js   title="a b.js" {1,3}\nlet x = 1;\n```\n\nEnd\n';
    await editor.setMarkdown(text);
    const node = editor.view().state.doc.child(1);
    expect(node.attrs).toMatchObject({ language: 'js', meta: 'title="a b.js" {1,3}' });
    expect(planText(editor, editor.prepareSave())).toBe(text);
    const block = await mountAt(editor, 1, 9);
    block.code!.code.dispatch({ changes: { from: 8, to: 9, insert: '2' } });
    const saved = planText(editor, editor.prepareSave());
    expect(saved).toBe(text.replace('x = 1', 'x = 2'));
    const full = editor.prepareSave({ fullReason: 'whole document' });
    expect(full.kind === 'full' && full.markdown).toContain('```js title="a b.js" {1,3}\nlet x = 2;\n```');
  });
});

describe('code editor inside a block', () => {
  it('sends one transaction per typed change, undoes through the document and never echoes', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('```\na😀b\n```\n');
    const block = await mountAt(editor, 0, 0);
    const view = editor.view();
    const dispatch = vi.spyOn(view, 'dispatch');
    const code = block.code!.code;
    // After the emoji: UTF-16 offset 3 on both sides.
    code.dispatch({ changes: { from: 3, insert: '🎉' } });
    expect(dispatch).toHaveBeenCalledTimes(1);
    const tr = dispatch.mock.calls[0]![0];
    expect(tr.steps).toHaveLength(1);
    expect(view.state.doc.child(0).textContent).toBe('a😀🎉b');
    expect(code.state.doc.toString()).toBe('a😀🎉b');
    dispatch.mockClear();
    // The document's undo comes back into the code editor without being sent again.
    undo(view.state, view.dispatch);
    expect(dispatch).toHaveBeenCalledTimes(1);
    expect(code.state.doc.toString()).toBe('a😀b');
    expect(view.state.doc.child(0).textContent).toBe('a😀b');
    // A change from the document equal to the editor's text changes nothing.
    dispatch.mockClear();
    block.code!.setText('a😀b');
    expect(dispatch).not.toHaveBeenCalled();
    // A change from the document with emoji on both sides of it lands at the same offsets.
    view.dispatch(view.state.tr.insertText('✨', 1 + 3));
    expect(code.state.doc.toString()).toBe('a😀✨b');
    expect(dispatch).toHaveBeenCalledTimes(1);
  });

  it('indents with a tab while the text has tab-led lines, with four spaces after that changes', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('```\n\tindented\n```\n');
    const block = await mountAt(editor, 0, 0);
    expect(block.code!.unit).toBe('\t');
    const view = editor.view();
    view.dispatch(view.state.tr.insertText('plain', 1, 1 + '\tindented'.length));
    expect(block.code!.unit).toBe('    ');
  });

  it('Backspace in an empty block makes it an empty paragraph, one undo step', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('Text\n\n```js\n```\n');
    const block = await mountAt(editor, 1, 0);
    const code = block.code!.code;
    const event = new KeyboardEvent('keydown', { key: 'Backspace', keyCode: 8, bubbles: true, cancelable: true });
    code.contentDOM.dispatchEvent(event);
    const view = editor.view();
    expect(view.state.doc.child(1).type.name).toBe('paragraph');
    expect(view.state.selection.from).toBe(blockPos(editor, 1) + 1);
    undo(view.state, view.dispatch);
    expect(view.state.doc.child(1).type.name).toBe('code_block');
  });

  it('sets the language from the field as one step; clearing it clears the meta too', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('```js title=x\nlet a;\n```\n');
    const block = await mountAt(editor, 0, 0);
    expect(block.dom.getAttribute('data-language')).toBe('js');
    const input = block.field.input!;
    expect(input.value).toBe('js');
    input.value = 'ty pe`script';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(editor.view().state.doc.child(0).attrs).toMatchObject({ language: 'typescript', meta: 'title=x' });
    expect(block.dom.getAttribute('data-language')).toBe('typescript');
    block.field.input!.value = ' ';
    block.field.input!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(editor.view().state.doc.child(0).attrs).toMatchObject({ language: '', meta: '' });
    expect(block.dom.hasAttribute('data-language')).toBe(false);
    expect(editor.getMarkdown()).toBe('```\nlet a;\n```\n');
  });
});

describe('block selection helpers', () => {
  it('finds the code blocks at the selection ends and the one beside the caret block', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('```\none\n```\n\npara\n\n```\ntwo\n```\n\n- item\n\n```\nthree\n```\n');
    const view = editor.view();
    const doc = view.state.doc;
    const [first, para, second, list] = [0, 1, 2, 3].map((i) => blockPos(editor, i)) as [number, number, number, number];
    const state = view.state.apply(view.state.tr.setSelection(TextSelection.create(doc, first + 2, second + 2)));
    expect(selectionBlockPositions(state, 'code_block')).toEqual([first, second]);
    const caret = view.state.apply(view.state.tr.setSelection(TextSelection.create(doc, para + 2)));
    expect(adjacentBlockPosition(caret, 'after', 'code_block')).toBe(second);
    expect(adjacentBlockPosition(caret, 'before', 'code_block')).toBe(first);
    // Inside the list item the paragraph has no sibling; the search goes up to the list, whose next sibling is the block.
    const inItem = view.state.apply(view.state.tr.setSelection(TextSelection.create(doc, list + 3)));
    expect(adjacentBlockPosition(inItem, 'after', 'code_block')).toBe(blockPos(editor, 4));
    expect(adjacentBlockPosition(inItem, 'before', 'code_block')).toBe(second);
  });
});
