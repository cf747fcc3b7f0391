import { undo } from '@milkdown/kit/prose/history';
import { TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../../editor';
import { nodesEqual } from '../../core/equality';
import { planText } from '../../test-save';
import { makeEditor } from '../../test-editor';
import { caretAfter, loaded, pressKey, typeText } from '../../test-typing';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

function boxes(): string[] {
  return [...editor.view().dom.querySelectorAll('.md-task-box')].map((box) => box.getAttribute('aria-checked') ?? '');
}

describe('task boxes', () => {
  it('draws one box per task item and follows edits', async () => {
    const view = await loaded(editor, '- [ ] a\n- [x] b\n- c\n\n1. [ ] d\n');
    expect(boxes()).toEqual(['false', 'true', 'false']);
    caretAfter(view, 'c');
    editor.runCommand('paragraph.taskList');
    expect(boxes()).toEqual(['false', 'true', 'false', 'false']);
  });

  it('toggles on a primary click as one undo step; other buttons change nothing', async () => {
    const view = await loaded(editor, 'x\n\n- [ ] a\n');
    const box = (): Element => view.dom.querySelector('.md-task-box')!;
    const head = view.state.selection.head;
    for (const button of [1, 2]) {
      const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button });
      box().dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    expect(boxes()).toEqual(['false']);
    expect(view.state.selection.head).toBe(head);
    box().dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));
    expect(editor.getMarkdown()).toBe('x\n\n* [x] a\n');
    expect(undo(view.state, view.dispatch)).toBe(true);
    expect(editor.getMarkdown()).toBe('x\n\n* [ ] a\n');
  });
});

describe('task commands', () => {
  it.each([
    ['- a\n- b', 'a', '* [ ] a\n* [ ] b\n'],
    ['- [ ] a\n- [x] b', 'a', '* a\n* b\n'],
    ['- [x] a\n- b', 'b', '* [x] a\n* [ ] b\n'],
    ['plain', 'plain', '* [ ] plain\n'],
    ['1. a', 'a', '1. [ ] a\n'],
  ])('Task List in %j', async (markdown, at, written) => {
    const view = await loaded(editor, markdown);
    caretAfter(view, at);
    expect(editor.runCommand('paragraph.taskList')).toBe(true);
    expect(editor.getMarkdown()).toBe(written);
    expect(nodesEqual(editor.parse(written), bodyDoc())).toBe(true);
  });

  it('Toggle Task flips the innermost item only', async () => {
    const view = await loaded(editor, '- [ ] outer\n  - inner\n');
    caretAfter(view, 'inner');
    expect(editor.runCommand('paragraph.toggleTask')).toBe(false);
    caretAfter(view, 'outer');
    expect(editor.runCommand('paragraph.toggleTask')).toBe(true);
    expect(editor.getMarkdown()).toBe('* [x] outer\n  * inner\n');
  });
});

function bodyDoc() {
  return editor.view().state.doc;
}

describe('typing at task items', () => {
  it.each([
    ['- ', '[ ] a', '* [ ] a\n'],
    ['- ', '[x] a', '* [x] a\n'],
    ['- ', '[X] a', '* [x] a\n'],
    ['- b', ' [ ] a', '* b \\[ ] a\n'],
    ['', '[ ] a', '\\[ ] a\n'],
  ])('typing %j then %j', async (start, text, written) => {
    const view = await loaded(editor, start);
    typeText(view, text);
    expect(editor.getMarkdown()).toBe(written);
  });

  it('keeps "[x] " in an item\'s second paragraph as text', async () => {
    const view = await loaded(editor, '- a\n\n  b');
    caretAfter(view, '');
    view.dispatch(view.state.tr.delete(view.state.selection.head - 1, view.state.selection.head));
    typeText(view, '[x] ');
    expect(editor.view().state.doc.firstChild!.firstChild!.attrs['checked']).toBeNull();
  });

  it.each([
    ['- [x] ab', 'a', [[true, 'a'], [false, 'b']]],
    ['- [x] ab', '', [[false, ''], [true, 'ab']]],
    ['- [ ] ab', 'ab', [[false, 'ab'], [false, '']]],
  ])('Enter in %j after %j', async (markdown, at, items) => {
    const view = await loaded(editor, markdown);
    if (at) caretAfter(view, at);
    else view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    expect(pressKey(view, 'Enter')).toBe(true);
    const found: Array<[unknown, string]> = [];
    view.state.doc.firstChild!.forEach((item) => void found.push([item.attrs['checked'], item.textContent]));
    expect(found).toEqual(items);
  });

  it('leaves Enter in an empty task to the list keymap, and Backspace at its start makes a plain item', async () => {
    let view = await loaded(editor, '- [ ] a\n- [ ] ');
    caretAfter(view, '');
    const keysBefore = editor.getMarkdown();
    pressKey(view, 'Enter');
    expect(editor.getMarkdown()).not.toBe(keysBefore);
    view = await loaded(editor, '- [x] a');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    expect(pressKey(view, 'Backspace')).toBe(true);
    expect(editor.getMarkdown()).toBe('* a\n');
  });
});

describe('writing task items', () => {
  it('writes the box after a number and ")"', async () => {
    const text = '1) a\n2) b\n';
    const view = await loaded(editor, text);
    caretAfter(view, 'a');
    editor.runCommand('paragraph.taskList');
    const plan = editor.prepareSave();
    expect(planText(editor, plan)).toBe('1) [ ] a\n2) [ ] b\n');
  });

  it('writes an empty first line for a plain item holding a nested list', async () => {
    const view = await loaded(editor, '- x\n  - y\n');
    const item = view.state.doc.firstChild!.firstChild!;
    view.dispatch(view.state.tr.delete(3, 3 + item.firstChild!.content.size));
    expect(editor.getMarkdown()).toBe('*\n  * y\n');
  });

  // An item whose first block is not a paragraph holds an empty paragraph before it; written whole,
  // the item starts that block on the line after its marker, and the text reads back as the item.
  it.each<[string, string, string]>([
    ['a quote in a quoted item', '> 1. > Blockquote\ncontinued here.\n', '> 1.\n>    > Blockquote\n>    > continued here.'],
    ['a fence in a tight item', '- a\n-\n  ```\n  bar\n  ```\n', '* a\n*\n  ```\n  bar\n  ```'],
    ['indented code in a loose item', '1.     code\n\n   paragraph\n', '1.\n   ```\n   code\n   ```\n\n   paragraph'],
    ['a heading', '- # Title\n- b\n', '*\n  # Title\n* b'],
    ['a quote in a loose list', '- > a\n\n- b\n', '*\n  > a\n\n* b'],
    ['a list starting at 2', '- 2. a\n- b\n', '*\n  2. a\n* b'],
    ['a table', '- | a |\n  | - |\n  | 1 |\n', '*\n  | a   |\n  | --- |\n  | 1   |'],
    ['a fence in a loose list', '- a\n\n- ```\n  x\n  ```\n', '* a\n\n*\n  ```\n  x\n  ```'],
  ])('writes %s after an empty first line', async (_name, text, expected) => {
    await loaded(editor, text);
    const plan = editor.prepareSave({ fullReason: 'written whole' });
    expect(plan.kind === 'full' && plan.markdown).toBe(expected);
    expect(plan.kind === 'full' && plan.mismatch).toBeNull();
  });

  it('keeps a "<br />" first line byte for byte through an unrelated edit', async () => {
    const text = '- <br />\n  - x\n\npara\n';
    const view = await loaded(editor, text);
    typeText(view, '!');
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(planText(editor, plan)).toBe('- <br />\n  - x\n\npara!\n');
  });
});
