import { beforeAll, describe, expect, it } from 'vitest';
import { NodeSelection, TextSelection } from '@milkdown/kit/prose/state';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { blockStart } from '../test-save';
import { nearCaretKey } from './near-caret';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

const TEN = Array.from({ length: 10 }, (_, i) => `Block ${i}`).join('\n\n') + '\n';

function marked(): number[] {
  const dom = editor.view().dom;
  return [...dom.children].flatMap((child, i) => (child.classList.contains('md-near') ? [i] : []));
}

function select(from: number, to = from): void {
  const view = editor.view();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, blockStart(editor, from), blockStart(editor, to))));
}

describe('blocks near the caret', () => {
  it.each([
    ['in the first block', 0, 0, [0, 1, 2]],
    ['in the last block', 9, 9, [7, 8, 9]],
    ['across blocks 3 to 8', 3, 8, [1, 2, 3, 4, 5, 6, 7, 8, 9]],
  ])('a selection %s', async (_name, from, to, expected) => {
    await editor.setMarkdown(TEN);
    select(from, to);
    expect(marked()).toEqual(expected);
  });

  it('keeps its state while the caret stays in one block, and shifts with the next block', async () => {
    await editor.setMarkdown(TEN);
    select(4);
    const before = nearCaretKey.getState(editor.view().state);
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, blockStart(editor, 4) + 3)));
    expect(nearCaretKey.getState(view.state)).toBe(before);
    select(5);
    expect(marked()).toEqual([3, 4, 5, 6, 7]);
  });

  it('a node selection of a block reaches two past the block after it', async () => {
    await editor.setMarkdown(TEN);
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, blockStart(editor, 4) - 1)));
    expect(marked()).toEqual([2, 3, 4, 5, 6, 7]);
  });
});
