import { undo } from '@milkdown/kit/prose/history';
import { TextSelection } from '@milkdown/kit/prose/state';
import { splitBlock } from '@milkdown/kit/prose/commands';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { classifyKey, markEditStep, selectAll, startsNewGroup } from './undo-grouping';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

describe('key kinds and group starts', () => {
  it.each([
    [{ key: 'a' }, { kind: 'insert', text: 'a' }],
    [{ key: 'Backspace', ctrlKey: true }, { kind: 'delete' }],
    [{ key: 'Delete' }, { kind: 'delete' }],
    [{ key: 'Enter' }, { kind: 'enter' }],
    [{ key: 'Enter', ctrlKey: true }, null],
    [{ key: 'Enter', metaKey: true }, null],
    [{ key: 'a', ctrlKey: true }, null],
    [{ key: '@', ctrlKey: true, altKey: true }, { kind: 'insert', text: '@' }],
    [{ key: 'a', isComposing: true }, null],
    [{ key: 'Process', keyCode: 229 }, null],
    [{ key: 'ArrowLeft' }, null],
  ])('%j is %j', (event, kind) => {
    expect(classifyKey(event)).toEqual(kind);
  });

  it.each([
    [null, { kind: 'insert', text: 'a' }, false],
    [{ kind: 'insert', text: 'a' }, { kind: 'insert', text: 'b' }, false],
    [{ kind: 'insert', text: ' ' }, { kind: 'insert', text: 'b' }, true],
    [{ kind: 'insert', text: ' ' }, { kind: 'insert', text: ' ' }, false],
    [{ kind: 'insert', text: 'a' }, { kind: 'delete' }, true],
    [{ kind: 'delete' }, { kind: 'delete' }, false],
    [{ kind: 'insert', text: 'a' }, { kind: 'enter' }, true],
    [{ kind: 'enter' }, { kind: 'insert', text: 'a' }, true],
    [{ kind: 'other' }, { kind: 'insert', text: 'a' }, true],
  ] as const)('after %j, %j starts a group: %s', (previous, next, starts) => {
    expect(startsNewGroup(previous, next)).toBe(starts);
  });
});

/** Presses keys the way the view sees them: the DOM key handlers, the key handlers, then the key's own change. */
function press(keys: string[]): void {
  const view = editor.view();
  for (const key of keys) {
    const event = new KeyboardEvent('keydown', { key });
    const taken = view.someProp('handleDOMEvents', (handlers) => handlers.keydown?.(view, event));
    if (!taken) view.someProp('handleKeyDown', (handle) => handle(view, event));
    if (key === 'Backspace') {
      const { from } = view.state.selection;
      view.dispatch(view.state.tr.delete(from - 1, from));
    } else if (key === 'Enter') {
      splitBlock(view.state, view.dispatch);
    } else {
      view.dispatch(view.state.tr.insertText(key));
    }
  }
}

/** The texts seen after each undo until nothing is left to undo (empty blocks at the end left out). */
function undoTexts(): string[] {
  const view = editor.view();
  const texts: string[] = [];
  while (undo(view.state, view.dispatch)) texts.push(view.state.doc.textBetween(0, view.state.doc.content.size, '|').replace(/\|+$/, ''));
  return texts;
}

describe('undo steps', () => {
  it.each([
    ['two words', [...'ab cd'], ['ab ', '']],
    ['typing, deleting, typing', ['a', 'b', 'Backspace', 'c'], ['a', 'ab', '']],
    ['Enter between words', ['a', 'b', 'Enter', 'c', 'd'], ['ab', 'ab', '']],
  ])('%s', async (_name, keys, texts) => {
    await editor.setMarkdown('');
    press(keys);
    expect(undoTexts()).toEqual(texts);
  });

  it('starts a new step after a command marked as a step of its own', async () => {
    await editor.setMarkdown('');
    press(['a']);
    const view = editor.view();
    view.dispatch(markEditStep(view.state.tr.insertText('X')));
    press(['b']);
    expect(undoTexts()).toEqual(['aX', 'a', '']);
  });

  it('lets the edit after an undo join nothing on its own account', async () => {
    await editor.setMarkdown('');
    press(['a', 'b']);
    undo(editor.view().state, editor.view().dispatch);
    press(['c']);
    expect(undoTexts()).toEqual(['']);
  });
});

describe('select all', () => {
  it('takes the code block first, then the document', async () => {
    await editor.setMarkdown('para\n\n```\ncode\n```\n');
    const view = editor.view();
    const codeStart = view.state.doc.firstChild!.nodeSize + 1;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, codeStart + 2)));
    selectAll(view.state, view.dispatch);
    expect([view.state.selection.from, view.state.selection.to]).toEqual([codeStart, codeStart + 4]);
    selectAll(view.state, view.dispatch);
    expect(view.state.selection.from).toBe(0);
    expect(view.state.selection.to).toBe(view.state.doc.content.size);
  });

  it('takes the whole document from a paragraph', async () => {
    await editor.setMarkdown('para\n\nmore\n');
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2)));
    selectAll(view.state, view.dispatch);
    expect(view.state.selection.to - view.state.selection.from).toBe(view.state.doc.content.size);
  });
});
