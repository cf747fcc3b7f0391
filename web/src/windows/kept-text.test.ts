import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keepDelayMs, keepUnsavedText, restoreKeptText, type KeptTextSession } from './kept-text';

function fakeSession(text: string | null) {
  const session = {
    text,
    restored: [] as string[],
    unsavedText: () => session.text,
    restoreUnsaved: async (kept: string) => {
      session.restored.push(kept);
    },
  };
  return session satisfies KeptTextSession & { text: string | null };
}

describe('keeping the unsaved text with the host', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends the text once changes settle, never an unchanged text twice, and null once saved', async () => {
    const session = fakeSession(null);
    const sent: unknown[] = [];
    const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
      sent.push([command, args?.text]);
      return null;
    });
    let change = () => {};
    keepUnsavedText(invoke, session, [(listener) => (change = listener)]);

    session.text = 'a';
    change();
    await vi.advanceTimersByTimeAsync(keepDelayMs - 1);
    session.text = 'ab';
    change();
    await vi.advanceTimersByTimeAsync(keepDelayMs - 1);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([['keep_unsaved_text', 'ab']]);

    change();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(sent).toHaveLength(1);

    session.text = null;
    change();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(sent).toEqual([['keep_unsaved_text', 'ab'], ['keep_unsaved_text', null]]);
  });

  it('keeps a text given back at the start at once, and sends nothing for a clean document', async () => {
    for (const text of ['restored', null]) {
      const session = fakeSession(text);
      const invoke = vi.fn(async () => null);
      keepUnsavedText(invoke, session, []);
      await vi.advanceTimersByTimeAsync(keepDelayMs);
      expect(invoke.mock.calls).toEqual(text === null ? [] : [['keep_unsaved_text', { text }]]);
    }
  });

  it('sends again after a refused send', async () => {
    const session = fakeSession('draft');
    const invoke = vi.fn().mockRejectedValueOnce('busy').mockResolvedValue(null);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let change = () => {};
    keepUnsavedText(invoke, session, [(listener) => (change = listener)]);
    change();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    change();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(invoke.mock.calls).toEqual([
      ['keep_unsaved_text', { text: 'draft' }],
      ['keep_unsaved_text', { text: 'draft' }],
    ]);
  });
});

describe('taking back a kept text', () => {
  it.each([
    ['a kept text goes back into the document', 'draft', ['draft']],
    ['no kept text changes nothing', null, []],
    ['an answer that is no text changes nothing', 42, []],
  ])('%s', async (_name, answer, restored) => {
    const session = fakeSession(null);
    const invoke = vi.fn(async () => answer);
    await restoreKeptText(invoke, session);
    expect(invoke).toHaveBeenCalledWith('take_unsaved_text', {});
    expect(session.restored).toEqual(restored);
  });
});
