import { beforeAll, describe, expect, it } from 'vitest';
import { AllSelection, NodeSelection, TextSelection } from '@milkdown/kit/prose/state';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** The classes of the marked elements, outermost first, as tag:class. */
function marked(): string[] {
  const dom = editor.view().dom;
  return [...dom.querySelectorAll('.md-focus, .md-focus-path')].map((element) => `${element.tagName.toLowerCase()}:${element.className.match(/md-focus(-path)?/)![0]}`);
}

describe('the md-focus plugin', () => {
  it('marks the quote and the list item on the way to the paragraph that holds the caret', async () => {
    await editor.setMarkdown('Before\n\n> - item text\n');
    const view = editor.view();
    // Inside "item text", the last textblock.
    const at = view.state.doc.content.size - 4;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    expect(marked()).toEqual(['blockquote:md-focus-path', 'ul:md-focus-path', 'li:md-focus-path', 'p:md-focus']);
    expect(view.dom.classList.contains('md-focus-root')).toBe(true);
  });

  it('marks a selected horizontal rule as the focused block; a selection of everything has no target', async () => {
    await editor.setMarkdown('Text\n\n---\n\nMore\n');
    const view = editor.view();
    let rule = -1;
    view.state.doc.forEach((node, offset) => {
      if (node.type.name === 'hr') rule = offset;
    });
    view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, rule)));
    expect(marked()).toEqual(['hr:md-focus']);
    view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc)));
    expect(marked()).toEqual([]);
    expect(view.dom.classList.contains('md-focus-root')).toBe(false);
  });
});
