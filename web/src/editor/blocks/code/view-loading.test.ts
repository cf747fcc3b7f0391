import { describe, expect, it } from 'vitest';
import { makeEditor, topNodeView } from '../../test-editor';
import { CodeBlockView, loadCodeEditor } from './view';

// A file of its own: the code editor module must not have been loaded yet in this test run.
describe('a code block while the code editor module loads', () => {
  it('takes typing in its static copy into the document, then mounts from the document and drops the copy', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('```js\nlet a;\n```\n');
    const view = editor.view();
    const block = topNodeView(editor, 0) as CodeBlockView;
    expect(block).toBeInstanceOf(CodeBlockView);
    block.setSelection(4, 4);
    const copy = block.placeholder;
    expect(copy.getAttribute('contenteditable')).toBe('plaintext-only');
    expect(document.activeElement).toBe(copy);
    // The web view's own form of an Enter typed at offset 4: a line break element.
    copy.innerHTML = 'let <br>a;';
    document.getSelection()!.collapse(copy, 2);
    copy.dispatchEvent(new Event('input', { bubbles: true }));
    expect(view.state.doc.child(0).textContent).toBe('let \na;');
    expect(view.state.selection.from).toBe(1 + 5);
    await loadCodeEditor();
    await Promise.resolve();
    expect(block.code).not.toBeNull();
    expect(copy.isConnected).toBe(false);
    expect(block.dom.querySelector('.md-code-static')).toBeNull();
    expect(block.code!.code.state.doc.toString()).toBe('let \na;');
    // The caret stays where typing left it, not where the block was entered.
    expect(block.code!.code.state.selection.main.head).toBe(5);
    // Input reaching the dropped copy changes nothing.
    copy.textContent = 'stale';
    copy.dispatchEvent(new Event('input', { bubbles: true }));
    expect(view.state.doc.child(0).textContent).toBe('let \na;');
    editor.view().destroy();
  });
});
