import { TextSelection } from '@milkdown/kit/prose/state';
import { describe, expect, it } from 'vitest';
import { makeEditor, topNodeView } from '../../test-editor';
import { CodeBlockView, loadCodeEditor } from './view';

// A file of its own: the code editor module must not have been loaded yet in this test run.
describe('a code block left before the code editor module arrives', () => {
  it('mounts without taking the focus from where the caret went', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('Intro\n\n```js\nlet a = 1;\n```\n');
    const view = editor.view();
    const block = topNodeView(editor, 1) as CodeBlockView;
    expect(block).toBeInstanceOf(CodeBlockView);
    const start = view.state.doc.child(0).nodeSize + 1;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, start + 2)));
    block.setSelection(2, 2);
    expect(block.code).toBeNull();
    // The caret goes back after "Intro" before the module is there.
    view.focus();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 6)));
    await loadCodeEditor();
    await Promise.resolve();
    expect(block.code).not.toBeNull();
    expect(block.code!.dom.contains(document.activeElement)).toBe(false);
    expect(view.state.selection.from).toBe(6);
    editor.view().destroy();
  });
});
