import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createKeptNotice } from './kept-notice';
import { createKeptTextHost, keepDelayMs, keepUnsavedText, restoreKeptText, type KeptTextHost, type KeptTextSession } from './kept-text';

function fakeSession(text: string | null, path: string | null = '/n/plan.md') {
  const session = {
    text,
    path,
    restored: [] as string[],
    unsavedText: () => session.text,
    currentPath: () => session.path,
    /** Whether a long paste goes in by steps: reading the revision then would finish it at once. */
    pasting: false,
    revision: () => {
      if (session.pasting) throw new Error('the revision was read while a paste went in by steps');
      return session.text;
    },
    changing: () => session.pasting,
    restoreUnsaved: async (kept: string) => {
      session.restored.push(kept);
    },
  };
  return session satisfies KeptTextSession & { text: string | null };
}

/** A host that notes each call in order; `keep` waits for `release` when one is set. */
function fakeHost() {
  const calls: unknown[] = [];
  const host = {
    calls,
    release: undefined as Promise<void> | undefined,
    refuse: false,
    keep: vi.fn(async (path: string | null, text: string | null) => {
      calls.push(['keep', path, text]);
      if (host.release) await host.release;
      if (host.refuse) throw 'The unsaved text is larger than 4 MB';
      return null;
    }),
    noteChange: vi.fn(async () => {
      calls.push(['note']);
      return null;
    }),
    take: vi.fn(async () => null as unknown),
  };
  return host satisfies KeptTextHost;
}

describe('keeping the unsaved text with the host', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends the text with its document once changes settle, never the same twice, and null once saved', async () => {
    const session = fakeSession(null);
    const host = fakeHost();
    let edit = () => {};
    let other = () => {};
    keepUnsavedText(host, session, { edits: [(listener) => (edit = listener)], others: [(listener) => (other = listener)] });
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    // The first send tells the host that the page runs, also with nothing unsaved.
    expect(host.calls).toEqual([['keep', '/n/plan.md', null]]);

    session.text = 'a';
    edit();
    await vi.advanceTimersByTimeAsync(keepDelayMs - 1);
    session.text = 'ab';
    edit();
    await vi.advanceTimersByTimeAsync(keepDelayMs - 1);
    expect(host.calls).toEqual([['keep', '/n/plan.md', null], ['note']]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.calls.slice(2)).toEqual([['keep', '/n/plan.md', 'ab']]);

    other();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls).toHaveLength(3);

    session.text = null;
    other();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls.slice(3)).toEqual([['keep', '/n/plan.md', null]]);

    // Another document's text goes with that document's path.
    session.path = null;
    session.text = 'untitled';
    other();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls.slice(4)).toEqual([['keep', null, 'untitled']]);
  });

  it('tells the host of the first edit after each kept text at once, and of edits made while a text was on its way', async () => {
    const session = fakeSession('a');
    const host = fakeHost();
    let edit = () => {};
    keepUnsavedText(host, session, { edits: [(listener) => (edit = listener)], others: [] });
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls).toEqual([['keep', '/n/plan.md', 'a']]);

    session.text = 'ab';
    edit();
    edit();
    expect(host.calls.slice(1)).toEqual([['note']]);

    let release = () => {};
    host.release = new Promise<void>((resolve) => (release = resolve));
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls.slice(2)).toEqual([['keep', '/n/plan.md', 'ab']]);
    // An edit while the text travels: the host learns of it once the text is kept.
    session.text = 'abc';
    edit();
    expect(host.calls).toHaveLength(3);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls.slice(3)).toEqual([['note']]);
    host.release = undefined;
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls.slice(4)).toEqual([['keep', '/n/plan.md', 'abc']]);

    // A change event without a change is no edit.
    edit();
    expect(host.calls).toHaveLength(5);
    // Edited back to the text the host has: sent again, so that the host knows it is the latest.
    session.text = 'abcd';
    edit();
    session.text = 'abc';
    edit();
    expect(host.calls.slice(5)).toEqual([['note']]);
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls.slice(6)).toEqual([['keep', '/n/plan.md', 'abc']]);
  });

  it('tells the window while the host refuses the latest text, until it keeps one again', async () => {
    const session = fakeSession('draft');
    const host = fakeHost();
    host.refuse = true;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const notice = document.createElement('div');
    const kept = createKeptNotice(notice);
    let edit = () => {};
    keepUnsavedText(host, session, { edits: [(listener) => (edit = listener)], others: [], notice: kept });
    expect(kept.element.hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(kept.element.hidden).toBe(false);
    expect(kept.element.textContent).toBe('The unsaved text is larger than 4 MB.');
    session.text = 'draft 2';
    edit();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.keep).toHaveBeenCalledTimes(2);
    expect(kept.element.hidden).toBe(false);
    // Fits again: kept, and the notice goes.
    host.refuse = false;
    session.text = 'draft';
    edit();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.keep).toHaveBeenCalledTimes(3);
    expect(kept.element.hidden).toBe(true);
  });

  it('sends again after a refused send, and tells the host of no edit while it keeps an older text', async () => {
    const session = fakeSession('draft');
    const host = fakeHost();
    host.refuse = true;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let edit = () => {};
    keepUnsavedText(host, session, { edits: [(listener) => (edit = listener)], others: [] });
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    // The host counts what it kept before as older than the refused text: the edit is not told again.
    session.text = 'draft 2';
    edit();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls).toEqual([
      ['keep', '/n/plan.md', 'draft'],
      ['keep', '/n/plan.md', 'draft 2'],
    ]);
  });

  it('tells the host of an edit right after the input that made it, before the editor reports it', async () => {
    const session = fakeSession('a');
    const host = fakeHost();
    let touch = () => {};
    keepUnsavedText(host, session, { edits: [], others: [], touches: [(listener) => (touch = listener)] });
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls).toEqual([['keep', '/n/plan.md', 'a']]);
    // Input that changed nothing (a key that moves the caret) tells nothing.
    touch();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls).toHaveLength(1);
    session.text = 'ab';
    touch();
    await vi.advanceTimersByTimeAsync(0);
    touch();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls.slice(1)).toEqual([['note']]);
  });

  it('tells the host of a paste going in by steps without finishing it', async () => {
    const session = fakeSession('a');
    const host = fakeHost();
    let touch = () => {};
    keepUnsavedText(host, session, { edits: [], others: [], touches: [(listener) => (touch = listener)] });
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    session.pasting = true;
    touch();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls.slice(1)).toEqual([['note']]);
  });

  it('hears of a rename while a paste goes in by steps without finishing it, and tells the paste once it is in', async () => {
    const session = fakeSession('a');
    const host = fakeHost();
    let edit = () => {};
    let other = () => {};
    keepUnsavedText(host, session, { edits: [(listener) => (edit = listener)], others: [(listener) => (other = listener)] });
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    session.pasting = true;
    other();
    session.pasting = false;
    session.text = 'a|rows';
    edit();
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls).toEqual([['keep', '/n/plan.md', 'a'], ['note'], ['keep', '/n/plan.md', 'a|rows']]);
  });

  it('is settled once the text after the last change was kept', async () => {
    const session = fakeSession('a');
    const host = fakeHost();
    let edit = () => {};
    const keeper = keepUnsavedText(host, session, { edits: [(listener) => (edit = listener)], others: [] });
    let settled = false;
    session.text = 'ab';
    edit();
    void keeper.settled().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(keepDelayMs - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(settled).toBe(true);
    expect(host.calls).toEqual([['note'], ['keep', '/n/plan.md', 'ab']]);
  });

  it('sends nothing for a text of a document that changed while it was taken', async () => {
    const session = fakeSession(null);
    const host = fakeHost();
    session.unsavedText = () => {
      session.path = '/n/beta.md';
      return 'alpha text';
    };
    keepUnsavedText(host, session, { edits: [], others: [] });
    await vi.advanceTimersByTimeAsync(keepDelayMs);
    expect(host.calls).toEqual([]);
  });
});

describe('the bridge calls of the kept text', () => {
  it.each([
    ['a text goes as the body, its path as an argument', '/n/plan.md', 'draft é', ['raw', { path: '/n/plan.md' }, 'text', 'draft é']],
    ['an untitled text goes without a path', null, 'draft', ['raw', {}, 'text', 'draft']],
    ['an empty text goes with the arguments', '/n/plan.md', '', ['json', { path: '/n/plan.md', text: '' }]],
    ['no text goes with the arguments', null, null, ['json', { path: null, text: null }]],
  ] as const)('%s', async (_name, path, text, call) => {
    const calls: unknown[] = [];
    const host = createKeptTextHost({
      invoke: async (command, args) => {
        calls.push(['json', args]);
        expect(command).toBe('keep_unsaved_text');
        return null;
      },
      invokeWithText: async (command, args, key, bytes) => {
        calls.push(['raw', args, key, new TextDecoder().decode(bytes)]);
        expect(command).toBe('keep_unsaved_text');
        return null;
      },
    });
    await host.keep(path, text);
    expect(calls).toEqual([call]);
  });
});

describe('taking back a kept text', () => {
  it.each([
    ['a text kept for the document shown goes back into it', { path: '/n/plan.md', text: 'draft' }, '/n/plan.md', ['draft']],
    ['a text goes back into an untitled document', { path: '/n/plan.md', text: 'draft' }, null, ['draft']],
    ['an untitled text goes back into an untitled document', { path: null, text: 'draft' }, null, ['draft']],
    ['never into another file', { path: '/n/alpha.md', text: 'alpha text' }, '/n/beta.md', []],
    ['an untitled text never into a file', { path: null, text: 'draft' }, '/n/plan.md', []],
    ['no kept text changes nothing', null, '/n/plan.md', []],
    ['an answer that is no kept text changes nothing', 'draft', '/n/plan.md', []],
    ['a kept text without its text changes nothing', { path: '/n/plan.md' }, '/n/plan.md', []],
  ] as const)('%s', async (_name, answer, shown, restored) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const session = fakeSession(null, shown);
    const host = fakeHost();
    host.take.mockResolvedValue(answer);
    await restoreKeptText(host, session);
    expect(host.take).toHaveBeenCalledTimes(1);
    expect(session.restored).toEqual(restored);
  });
});
