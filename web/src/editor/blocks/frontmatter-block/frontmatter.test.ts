import { redo, undo } from '@milkdown/kit/prose/history';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { describe, expect, it } from 'vitest';
import { makeEditor } from '../../test-editor';
import { dispatchChecked, frontmatterRefusal } from './guard';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function press(view: EditorView, key: string): boolean {
  const event = new KeyboardEvent('keydown', { key, cancelable: true });
  return view.someProp('handleKeyDown', (f) => f(view, event)) ?? false;
}

async function withFrontmatter(text: string, body = 'body\n', fence: '---' | '+++' = '---') {
  const editor = await makeEditor();
  await editor.setMarkdown(body, { fence, text });
  return { editor, view: editor.view() };
}

describe('front matter guard', () => {
  it.each([
    ['a fence line typed on a new line', 'a: 1', (v: EditorView) => v.state.tr.insertText('\n---', 5), 'A line "---" would end the front matter.'],
    ['pasted text holding "..."', 'a: 1', (v: EditorView) => v.state.tr.insertText('\nx\n...  \ny', 5), 'A line "..." would end the front matter.'],
    ['a line break at the very start', 'a: 1', (v: EditorView) => v.state.tr.insertText('\n', 1), 'The front matter cannot start with a blank line.'],
  ])('refuses %s and says why', async (_name, text, edit, notice) => {
    const { editor, view } = await withFrontmatter(text);
    const before = view.state.doc;
    expect(dispatchChecked(view, edit(view))).toBe(false);
    expect(view.state.doc).toBe(before);
    await settle();
    expect(view.dom.querySelector('.frontmatter')!.getAttribute('data-notice')).toBe(notice);
    // The next change clears the notice.
    view.dispatch(view.state.tr.insertText('!', view.state.doc.content.size - 1));
    expect(view.dom.querySelector('.frontmatter')!.hasAttribute('data-notice')).toBe(false);
    expect(editor.frontmatter()!.text).toBe(text);
  });

  it('accepts edits elsewhere in a front matter that already holds a fence line, and breaks in the middle', async () => {
    const { editor, view } = await withFrontmatter('a: 1\n...\nb: 2');
    expect(dispatchChecked(view, view.state.tr.insertText('x', 2))).toBe(true);
    expect(dispatchChecked(view, view.state.tr.insertText('\n', 4))).toBe(true);
    expect(editor.frontmatter()!.text).toBe('ax:\n 1\n...\nb: 2');
  });

  it('lets undo and redo restore a fence line', async () => {
    const { editor, view } = await withFrontmatter('a\n---\nb');
    // Removing the fence line is accepted, and undo brings it back past the guard.
    view.dispatch(view.state.tr.delete(3, 7));
    expect(editor.frontmatter()!.text).toBe('a\nb');
    expect(undo(view.state, view.dispatch)).toBe(true);
    expect(editor.frontmatter()!.text).toBe('a\n---\nb');
    expect(redo(view.state, view.dispatch)).toBe(true);
    expect(editor.frontmatter()!.text).toBe('a\nb');
    expect(undo(view.state, view.dispatch)).toBe(true);
    // Typing the same line again is refused.
    view.dispatch(view.state.tr.delete(3, 7));
    expect(dispatchChecked(view, view.state.tr.insertText('---\n', 3))).toBe(false);
  });

  it('keeps a paragraph after the front matter when everything after it goes', async () => {
    const { view } = await withFrontmatter('a: 1', 'one\n\ntwo\n');
    const front = view.state.doc.firstChild!;
    view.dispatch(view.state.tr.delete(front.nodeSize, view.state.doc.content.size));
    expect(view.state.doc.childCount).toBe(2);
    expect(view.state.doc.child(1).type.name).toBe('paragraph');
  });

  it('refuses a second front matter without a word', () => {
    const schemaDoc = (async () => (await withFrontmatter('a')).view.state)();
    return schemaDoc.then((state) => {
      const second = state.doc.firstChild!;
      const next = state.doc.copy(state.doc.content.append(state.doc.content.cut(0, second.nodeSize)));
      expect(frontmatterRefusal(state.doc, next, [])).toBe('silent');
    });
  });

  it('refuses a block put before the front matter, and a front matter moved down a long document', async () => {
    const body = Array.from({ length: 150 }, (_, i) => `para ${i}`).join('\n\n');
    const { view } = await withFrontmatter('a: 1', body);
    const front = view.state.doc.firstChild!;
    // A typed letter is checked against the blocks it changed only.
    const typed = view.state.tr.insertText('x', front.nodeSize + 1);
    expect(dispatchChecked(view, typed)).toBe(true);
    const doc = view.state.doc;
    const paragraph = doc.child(1);
    expect(dispatchChecked(view, view.state.tr.insert(0, paragraph))).toBe(false);
    // The front matter taken out and put back far down, in two steps of one transaction.
    const moved = view.state.tr.delete(0, front.nodeSize);
    moved.insert(moved.doc.content.size - moved.doc.lastChild!.nodeSize, front);
    expect(dispatchChecked(view, moved)).toBe(false);
    expect(view.state.doc).toBe(doc);
  });
});

describe('front matter keys and commands', () => {
  it('Backspace in an empty front matter removes it; Backspace after it moves into it', async () => {
    const { editor, view } = await withFrontmatter('a: 1', 'text\n');
    const front = view.state.doc.firstChild!;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, front.nodeSize + 1)));
    expect(press(view, 'Backspace')).toBe(true);
    expect(view.state.selection.head).toBe(front.nodeSize - 1);
    view.dispatch(view.state.tr.delete(1, front.nodeSize - 1));
    expect(press(view, 'Backspace')).toBe(true);
    expect(editor.frontmatter()).toBeNull();
    expect(view.state.selection.head).toBe(1);
  });

  it('Delete at the end of the front matter is swallowed', async () => {
    const { view } = await withFrontmatter('a: 1', 'text\n');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 5)));
    const before = view.state.doc;
    expect(press(view, 'Delete')).toBe(true);
    expect(view.state.doc).toBe(before);
  });

  /** An editor whose first paragraph, "x" before, now holds `line`, with Enter pressed at its end. */
  async function enterAfterFirstLine(line: string) {
    const editor = await makeEditor();
    await editor.setMarkdown('x\n\nnext\n');
    const view = editor.view();
    view.dispatch(view.state.tr.replaceWith(1, view.state.doc.firstChild!.nodeSize - 1, view.state.schema.text(line)));
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1 + line.length)));
    return { editor, view, handled: press(view, 'Enter') };
  }

  it('"---" and Enter on the first line makes a YAML front matter', async () => {
    const { editor, view, handled } = await enterAfterFirstLine('---');
    expect(handled).toBe(true);
    expect(editor.frontmatter()).toEqual({ fence: '---', text: '' });
    expect(view.state.selection.$head.parent.type.name).toBe('frontmatter');
    view.dispatch(view.state.tr.insertText('a: 1'));
    expect(editor.frontmatter()).toEqual({ fence: '---', text: 'a: 1' });
    expect(editor.getMarkdown()).toBe('next\n');
  });

  it('"---" and a no-break space on the first line is no rule: Enter makes no front matter of it', async () => {
    const { editor, view } = await enterAfterFirstLine('---\u00a0');
    expect(editor.frontmatter()).toBeNull();
    expect(view.state.doc.firstChild!.type.name).toBe('paragraph');
    expect(view.state.doc.firstChild!.textContent).toBe('---\u00a0');
  });

  it('"YAML Front Matter" makes one, or moves to the end of the one there', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('text\n');
    expect(editor.runCommand('paragraph.frontmatter')).toBe(true);
    expect(editor.frontmatter()).toEqual({ fence: '---', text: '' });
    editor.view().dispatch(editor.view().state.tr.insertText('k: v'));
    editor.view().dispatch(editor.view().state.tr.setSelection(TextSelection.create(editor.view().state.doc, 9)));
    expect(editor.runCommand('paragraph.frontmatter')).toBe(true);
    expect(editor.view().state.selection.head).toBe(5);
  });
});
