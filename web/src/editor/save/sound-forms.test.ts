import { TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { SOUND_FORM_CASES, SOUND_FORMS, caretAt, type EngineCaret } from '../../../../e2e/save-forms.mjs';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { planText } from '../test-save';
import { caretAfter, typeText } from '../test-typing';
import { WRITTEN_FORMS } from './forms';
import { BLOCK_STRATEGIES } from './strategies';

// The sound forms a save may write for a typed letter (e2e/save-forms.mjs), on the engine's side:
// each case's letter typed in the editor is saved as the case says, by the strategy of the form's
// name where a strategy writes it. The save trial's judge is tested on the same cases.

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** Types "X" where the case says. */
function typeAt(caret: EngineCaret): void {
  const view = editor.view();
  view.dom.dispatchEvent(new FocusEvent('focus'));
  if ('after' in caret) {
    if (caret.open !== undefined) caretAfter(view, caret.open);
    caretAfter(view, caret.after);
    typeText(view, 'X');
    return;
  }
  let seen = 0;
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at >= 0 || !node.isTextblock) return at < 0;
    if (seen++ === caret.textblock) at = pos + 1 + (caret.offset ?? node.content.size);
    return false;
  });
  if (at < 0) throw new Error(`No text block ${caret.textblock}.`);
  if (caret.unmarked) {
    view.dispatch(view.state.tr.insert(at, view.state.schema.text('X')));
    return;
  }
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
  typeText(view, 'X');
}

describe('the sound forms of a save', () => {
  it('name one strategy each where a strategy writes them, and each has a case', () => {
    const strategies = BLOCK_STRATEGIES.map((strategy) => strategy.name);
    for (const form of SOUND_FORMS) {
      expect(form.writer === 'strategy', form.name).toBe(strategies.includes(form.name));
      expect(SOUND_FORM_CASES.filter((c) => c.form === form.name), form.name).toHaveLength(1);
    }
  });

  it('are the strategies and written forms of unique names, each with its reason in the order', () => {
    const names = [...BLOCK_STRATEGIES.map((strategy) => strategy.name), ...WRITTEN_FORMS.map((form) => form.name)];
    expect(new Set(names).size).toBe(names.length);
    for (const form of WRITTEN_FORMS) expect(form.why, form.name).toMatch(/\w{3}/);
  });

  it.each(SOUND_FORM_CASES.map((c) => [c.form, c] as const))('%s: written by the engine as the case says', async (name, soundCase) => {
    const { file } = caretAt(soundCase.marked, soundCase.kind);
    await editor.setMarkdown(file);
    const strategy = BLOCK_STRATEGIES.find((s) => s.name === name);
    const writes = strategy ? vi.spyOn(strategy, 'write') : null;
    try {
      typeAt(soundCase.engine);
      const plan = editor.prepareSave();
      expect(plan).toMatchObject({ kind: 'spliced', fallbacks: [] });
      expect(plan.kind === 'spliced' && plan.mismatch).toBeFalsy();
      expect(planText(editor, plan)).toBe(soundCase.saved);
      if (writes) expect(writes.mock.results.some((result) => result.value !== null)).toBe(true);
    } finally {
      writes?.mockRestore();
    }
  });
});
