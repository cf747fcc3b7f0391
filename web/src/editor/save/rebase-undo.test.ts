import { closeHistory, undoDepth } from '@milkdown/kit/prose/history';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { planText } from '../test-save';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** Types one character at the end of the first block as an undo step of its own. */
function type(ch = 'x'): void {
  const view = editor.view();
  const end = view.state.doc.child(0).nodeSize - 1;
  view.dispatch(closeHistory(view.state.tr.insertText(ch, end)));
}

type Step = ['rebase', string] | ['type'] | ['undo'] | ['redo'] | ['load', string];

async function run(step: Step): Promise<void> {
  switch (step[0]) {
    case 'rebase':
      await editor.rebase(step[1]);
      break;
    case 'load':
      await editor.setMarkdown(step[1]);
      break;
    case 'type':
      type();
      break;
    case 'undo':
      expect(editor.runCommand('edit.undo')).toBe(true);
      break;
    case 'redo':
      expect(editor.runCommand('edit.redo')).toBe(true);
      break;
  }
}

const A = 'Alpha\n';
const B = '* Beta\n';
const C = 'Gamma\n\nmore\n';

// Each step: the action, then the rebase level and the save base text expected after it.
const scenarios: Array<[string, Array<[Step, number, string]>]> = [
  [
    'rebase, undo, redo',
    [
      [['rebase', B], 1, B],
      [['undo'], 0, A],
      [['redo'], 1, B],
    ],
  ],
  [
    'two rebases with edits between, undone one by one',
    [
      [['rebase', B], 1, B],
      [['type'], 1, B],
      [['rebase', C], 2, C],
      [['type'], 2, C],
      [['undo'], 2, C],
      [['undo'], 1, B],
      [['undo'], 1, B],
      [['undo'], 0, A],
      [['redo'], 1, B],
      [['redo'], 1, B],
      [['redo'], 2, C],
    ],
  ],
  [
    'an edit after undoing a rebase forgets it',
    [
      [['rebase', B], 1, B],
      [['undo'], 0, A],
      [['type'], 0, A],
      [['rebase', C], 1, C],
      [['undo'], 0, A],
    ],
  ],
  ['loading another document resets the level', [
    [['rebase', B], 1, B],
    [['load', C], 0, C],
  ]],
  ['a rebase to a text that reads as the same document is undone with the step before it', [
    [['rebase', '- Beta\n'], 1, '- Beta\n'],
    [['rebase', '+ Beta\n'], 2, '+ Beta\n'],
    [['undo'], 0, A],
    [['redo'], 2, '+ Beta\n'],
  ]],
];

describe('undo and redo across rebases', () => {
  it.each(scenarios)('%s', async (_name, steps) => {
    await editor.setMarkdown(A);
    for (const [step, level, text] of steps) {
      await run(step);
      expect(editor.rebaseLevel(), JSON.stringify(step)).toBe(level);
      expect(editor.saveBaseText(), JSON.stringify(step)).toBe(text);
    }
  });

  it('a rebase to a text that reads as the same document dispatches nothing and adds no undo step', async () => {
    await editor.setMarkdown(A);
    type();
    const state = editor.view().state;
    const depth = undoDepth(state);
    await editor.rebase('Alphax\n\n[unused]: https://example.com\n');
    expect(editor.view().state).toBe(state);
    expect(undoDepth(editor.view().state)).toBe(depth);
    expect(editor.rebaseLevel()).toBe(1);
    expect(editor.saveBaseText()).toBe('Alphax\n\n[unused]: https://example.com\n');
    // The one undo takes back the typing and, with it, the rebase that came after it.
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(editor.rebaseLevel()).toBe(0);
    expect(editor.saveBaseText()).toBe(A);
    expect(editor.view().state.doc.textContent).toBe('Alpha');
  });

  it('after undoing a rebase a save splices against the text loaded before it', async () => {
    await editor.setMarkdown('One\n\nTwo   words\n');
    await editor.rebase('Changed\n\nTwo   words\n');
    editor.runCommand('edit.undo');
    type('!');
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(planText(editor, plan)).toBe('One!\n\nTwo   words\n');
  });

  it('when the history drops its oldest events, a later undo still swaps at the rebase', async () => {
    await editor.setMarkdown(A);
    for (let i = 0; i < 25; i++) type();
    await editor.rebase(B);
    // Enough edits that the history cuts its oldest events.
    for (let i = 0; i < 110; i++) type();
    let undos = 0;
    while (editor.rebaseLevel() === 1) {
      expect(editor.runCommand('edit.undo')).toBe(true);
      undos++;
    }
    expect(undos).toBe(111);
    expect(editor.saveBaseText()).toBe(A);
    // Some hundred edits and undos: more than the default limit on a busy machine.
  });
});
