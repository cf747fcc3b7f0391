import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Editor } from '../editor';
import { markEditStep } from '../edit-step';
import { finishStagedEdit, stagedEditRunning } from '../long-edit';
import { makeEditor } from '../test-editor';
import { pasteInSteps } from './staged-paste';

// A long table's paste whose later rows cannot be read: the document goes back to what it was
// before the paste, whether the failing step runs on its own frame or is forced by a reader.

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
    });
    expect(pasted).toBe(true);
    expect(stagedEditRunning(view)).toBe(true);
    return before;
  }

  it.each([
    ['on its own frame', async () => vi.waitFor(() => expect(stagedEditRunning(editor.view())).toBe(false), { timeout: 5000 })],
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
  });

  it('is a change while under way, and asking so does not finish it', async () => {
    await editor.setMarkdown('| a | b |\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n');
    const table = editor.view().state.doc.child(0);
    await editor.setMarkdown('keep\n');
    const view = editor.view();
    const pos = view.state.doc.content.size;
    let left = 500;
    pasteInSteps(view, markEditStep(view.state.tr.insert(pos, table)), {
      pos,
      remaining: () => left,
      read: (count) => {
        const taken = Math.min(count, left);
        left -= taken;
        return Array.from({ length: taken }, () => table.child(1));
      },
    });
    expect(editor.isModified()).toBe(true);
    expect(stagedEditRunning(view)).toBe(true);
    expect(view.state.doc.child(1).childCount).toBe(3);
    await vi.waitFor(() => expect(stagedEditRunning(view)).toBe(false), { timeout: 5000 });
    expect(view.state.doc.child(1).childCount).toBe(503);
  });
});
