import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Editor } from '../editor';
import { markEditStep } from '../core/edit-step';
import { finishStagedEdit, stagedEditRunning } from '../read/long-edit';
import { makeEditor } from '../test-editor';
import { FILLING_CLASS, FILLING_NOTE_CLASS } from '../read/filling-table';
import { pasteInSteps } from './staged-paste';
import { waitFor } from '../../test-wait';

// A long table's paste whose later rows cannot be read: the document goes back to what it was
// before the paste, whether the failing step runs on its own frame or is forced by a reader.

/** Starts a paste after "keep" of a table of three rows, with `later` more rows to come. */
async function startRowsPaste(editor: Editor, later: number): Promise<{ view: ReturnType<Editor['view']>; left: () => number }> {
  await editor.setMarkdown('| a | b |\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n');
  const table = editor.view().state.doc.child(0);
  await editor.setMarkdown('keep\n');
  const view = editor.view();
  const pos = view.state.doc.content.size;
  let left = later;
  pasteInSteps(view, markEditStep(view.state.tr.insert(pos, table)), {
    pos,
    remaining: () => left,
    read: (count) => {
      const taken = Math.min(count, left);
      left -= taken;
      return Array.from({ length: taken }, () => table.child(1));
    },
  }, () => editor.runCommand('edit.undo'));
  return { view, left: () => left };
}

describe('a staged paste whose later step fails', () => {
  let editor: Editor;
  beforeAll(async () => {
    editor = await makeEditor();
  });
  afterEach(() => vi.restoreAllMocks());

  async function startFailingPaste(): Promise<string> {
    await editor.setMarkdown('| a | b |\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n');
    const table = editor.view().state.doc.child(0);
    await editor.setMarkdown('keep\n\nmore\n');
    const before = editor.getMarkdown();
    const view = editor.view();
    const pos = view.state.doc.content.size;
    const first = markEditStep(view.state.tr.insert(pos, table));
    const pasted = pasteInSteps(view, first, {
      pos,
      remaining: () => 5,
      read: () => {
        throw new Error('unreadable rows');
      },
    }, () => editor.runCommand('edit.undo'));
    expect(pasted).toBe(true);
    expect(stagedEditRunning(view)).toBe(true);
    return before;
  }

  it.each([
    ['on its own frame', async () => waitFor(() => expect(stagedEditRunning(editor.view())).toBe(false))],
    ['when a reader finishes it', async () => finishStagedEdit(editor.view())],
  ])('takes the whole paste back %s', async (_name, settle) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const before = await startFailingPaste();
    await settle();
    expect(stagedEditRunning(editor.view())).toBe(false);
    expect(editor.getMarkdown()).toBe(before);
    expect(errors).toHaveBeenCalledOnce();
    // The editor takes edits again.
    const view = editor.view();
    view.dispatch(view.state.tr.insertText('x', 1));
    expect(editor.getMarkdown()).toBe(`x${before}`);
    // Nothing is left of the table's progress note.
    expect(view.dom.parentElement!.querySelector(`.${FILLING_NOTE_CLASS}`)).toBeNull();
  });

  it('is a change while under way, and asking so does not finish it', async () => {
    const { view } = await startRowsPaste(editor, 500);
    expect(editor.isModified()).toBe(true);
    expect(stagedEditRunning(view)).toBe(true);
    expect(view.state.doc.child(1).childCount).toBe(3);
    await waitFor(() => expect(stagedEditRunning(view)).toBe(false));
    expect(view.state.doc.child(1).childCount).toBe(503);
  });
});

describe('a long table while its rows come in', () => {
  let editor: Editor;
  beforeAll(async () => {
    editor = await makeEditor();
  });

  const startPaste = (later: number): ReturnType<typeof startRowsPaste> => startRowsPaste(editor, later);

  const notes = (view: ReturnType<Editor['view']>): HTMLElement[] => Array.from(view.dom.parentElement!.querySelectorAll<HTMLElement>(`.${FILLING_NOTE_CLASS}`));

  it('stays shown, a note over it counting its rows until the last are in', async () => {
    const { view, left } = await startPaste(500);
    const table = view.dom.querySelector('table')!;
    expect(table.classList.contains(FILLING_CLASS)).toBe(false);
    expect(table.querySelectorAll('tr')).toHaveLength(3);
    expect(notes(view).map((note) => [note.textContent, note.getAttribute('aria-valuenow'), note.getAttribute('aria-valuemax')])).toEqual([
      ['Pasting a table: 3 of 503 rows', '3', '503'],
    ]);
    // The note stands over the table from outside the editable element, whose children it leaves as they were.
    expect(notes(view)[0]!.parentElement).toBe(view.dom.parentElement);
    expect(table.previousElementSibling?.textContent).toBe('keep');
    // Each later step moves the count on.
    await waitFor(() => expect(left()).toBeLessThan(500));
    if (stagedEditRunning(view)) {
      const rows = view.state.doc.child(1).childCount;
      expect(notes(view)[0]!.getAttribute('aria-valuenow')).toBe(String(rows));
      expect(view.dom.querySelector('table')!.querySelectorAll('tr')).toHaveLength(rows);
    }
    await waitFor(() => expect(stagedEditRunning(view)).toBe(false));
    expect(view.dom.querySelectorAll(`table.${FILLING_CLASS}`)).toHaveLength(0);
    expect(notes(view)).toEqual([]);
    expect(view.dom.querySelectorAll('table tr')).toHaveLength(503);
  });

  it('is shown at once when a reader finishes the paste', async () => {
    const { view } = await startPaste(500);
    finishStagedEdit(view);
    expect(view.dom.querySelectorAll(`table.${FILLING_CLASS}`)).toHaveLength(0);
    expect(notes(view)).toEqual([]);
    expect(view.dom.querySelectorAll('table tr')).toHaveLength(503);
  });

  it('is shown at once when no rows are left to come', async () => {
    const { view } = await startPaste(0);
    expect(view.dom.querySelectorAll(`table.${FILLING_CLASS}`)).toHaveLength(0);
    expect(notes(view)).toEqual([]);
  });
});
