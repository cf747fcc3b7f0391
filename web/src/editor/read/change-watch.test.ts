import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';

let editor: Editor;
let reports = 0;
beforeAll(async () => {
  editor = await makeEditor();
  editor.onChange(() => reports++);
});

afterEach(() => {
  vi.useRealTimers();
});

function type(text: string, at = 1): void {
  const view = editor.view();
  view.dispatch(view.state.tr.insertText(text, at));
}

describe('change watch', () => {
  it('reports once, 200 ms after the last keystroke', async () => {
    await editor.setMarkdown('hello\n');
    vi.useFakeTimers();
    reports = 0;
    type('a');
    vi.advanceTimersByTime(150);
    type('b');
    vi.advanceTimersByTime(150);
    expect(reports).toBe(0);
    vi.advanceTimersByTime(60);
    expect(reports).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(reports).toBe(1);
  });

  it('reports nothing for a character typed and deleted within the quiet time', async () => {
    await editor.setMarkdown('hello\n');
    vi.useFakeTimers();
    reports = 0;
    type('a');
    vi.advanceTimersByTime(50);
    const view = editor.view();
    view.dispatch(view.state.tr.delete(1, 2));
    vi.advanceTimersByTime(500);
    expect(reports).toBe(0);
  });

  it('ignores changes kept out of the history and loads', async () => {
    await editor.setMarkdown('hello\n');
    vi.useFakeTimers();
    reports = 0;
    const view = editor.view();
    view.dispatch(view.state.tr.insertText('x', 1).setMeta('addToHistory', false));
    vi.advanceTimersByTime(500);
    expect(reports).toBe(0);
    await editor.setMarkdown('other\n');
    vi.advanceTimersByTime(500);
    expect(reports).toBe(0);
  });
});
