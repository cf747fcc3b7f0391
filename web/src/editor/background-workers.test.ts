import { afterEach, describe, expect, it, vi } from 'vitest';
import { TextSelection } from '@milkdown/kit/prose/state';
import { configureMarkdown, editorPlugins } from './assembly';
import { startBackgroundReader, type BackgroundReader } from './read/background-read';
import { createHeadlessContext } from './core/headless';
import { readBody } from './read/read';
import { BACKGROUND_READ_CHARS } from './read/load';
import { planText } from './test-save';
import { defaultEditorSettings } from './core/settings';
import { makeEditor, posOf } from './test-editor';
import { stubReaderWorkers } from './test-reader';
import { waitFor } from '../test-wait';
import { stagedEditRunning } from './read/long-edit';
import { BACKGROUND_PASTE_CHARS } from './clipboard/long-paste';
import { tablePieces } from './clipboard/table-pieces';
import { markdownTable, pasteEvent } from './clipboard/test-paste';

// The background reader's own workers, stood in for on the test's thread (test-reader.ts), as the
// reader and the editor start and use them when one of them stops or never answers. The stand-ins
// read on the test's thread, a long text in seconds on a busy machine: the tests are given time.

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** A text of `count` paragraphs, a heading and a list now and then: 90 KB for 1,200, long enough to be written and read back off the page; 150 KB for 2,000, to be read in stretches. */
const paragraphs = (count: number): string =>
  Array.from({ length: count }, (_, i) => (i % 40 === 0 ? `## Part ${i}\n\n- one *${i}*\n- two [d][]` : `Paragraph ${i} with *emphasis*, \`code\` and [a link](http://x.example/${i}).`)).join('\n\n') +
  '\n\n[d]: http://d.example\n';
const long = paragraphs(1200);

/** The blocks of `text` read as an opening reads it (its first screen asked for), by `reader` alone, as JSON. */
async function opened(reader: BackgroundReader, text: string): Promise<unknown[]> {
  const blocks: unknown[] = [];
  await reader.read(text, { first: () => undefined, blocks: (batch) => void blocks.push(...(JSON.parse(batch) as unknown[])) }, { head: 4096 });
  return blocks;
}

/** The blocks of `text` read on the page, as JSON. */
async function readOnPage(text: string): Promise<unknown[]> {
  const ctx = await createHeadlessContext((c) => configureMarkdown(c, { settings: defaultEditorSettings }), editorPlugins());
  return readBody(ctx, text).doc.content.content.map((block) => block.toJSON() as unknown);
}

describe('a long save', () => {
  it('is read back on the workers still alive, starting none, once one stops while it writes', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    // The first helper sent a stretch stops.
    let crashed: number | null = null;
    const workers = await stubReaderWorkers((worker, request) => {
      if (request.kind !== 'write' || worker === 0 || crashed !== null) return undefined;
      crashed = worker;
      return 'crash';
    });
    const warned = vi.spyOn(console, 'warn');
    const editor = await makeEditor();
    await editor.setMarkdown(long);
    const started = workers.started();
    expect(started).toBe(4);
    const now = editor.prepareSave({ fullReason: 'asked' });
    const loadRequests = workers.requests.length;

    expect(await editor.readBack(editor.prepareSave({ fullReason: 'asked', readBackLater: true }))).toEqual(now);
    expect(crashed).not.toBeNull();
    expect(workers.started()).toBe(started);
    // Written on the page and read back in stretches by the three workers left.
    const readBy = new Set(workers.requests.slice(loadRequests).filter((request) => request.kind === 'read').map((request) => request.worker));
    expect([...readBy].sort()).toEqual([0, 1, 2, 3].filter((worker) => worker !== crashed));
    expect(warned.mock.calls).toEqual([['Writing the save in the background failed; writing on the page: The background reader stopped.']]);
  });
});

describe('a long text opened', () => {
  const longer = paragraphs(2000);

  it('is read whole by the first worker, saying why, once a worker stops while it reads a stretch', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers((worker, request) => (request.kind === 'stretch' && worker === 2 ? 'crash' : undefined));
    const warned = vi.spyOn(console, 'warn');
    expect(await opened(startBackgroundReader(defaultEditorSettings)!, longer)).toEqual(await readOnPage(longer));
    expect(workers.requests.filter((request) => request.kind === 'stretch').length).toBeGreaterThan(1);
    expect(workers.requests.filter((request) => request.kind === 'read')).toEqual([{ worker: 0, kind: 'read' }]);
    expect(warned.mock.calls).toEqual([[expect.stringMatching(/^The text is read whole instead of in stretches: stretch \d+ of \d+ could not be read: The background reader stopped\.$/)]]);
  });
});

describe('the workers of a window', () => {
  it('are never started for a short document opened, typed in, checked and saved; a long text starts them', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers();
    // The page's timers are the test's, their clock moving on with the real one and moved on at the
    // check: what they start by then has started, whatever the load of the machine.
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const editor = await makeEditor();
    await editor.setMarkdown('# A note\n\nOne [link][d] and *emphasis*.\n\n[d]: http://d.example\n');
    editor.view().dispatch(editor.view().state.tr.insertText('typed ', posOf(editor.view().state.doc, 'One')));
    const plan = await editor.checkSave();
    expect(plan).not.toBeNull();
    await editor.readBack(plan!);
    // Nothing can be waited for to show that nothing starts: the page's clock is moved on past the
    // times at which it used to start them (at once once idle) and to warm them (two seconds later),
    // each timer due by then run in turn.
    await vi.advanceTimersByTimeAsync(5_000);
    vi.useRealTimers();
    expect(workers.started()).toBe(0);

    await editor.setMarkdown(long);
    expect(workers.started()).toBe(4);
  });
});

describe('a paste', () => {
  // 1,900 rows: five pieces, a short first one and four.
  const table = `${markdownTable(1900)}\n`;
  const pieces = tablePieces(table)!.length;
  const shortTable = `${markdownTable(100)}\n`;

  /** Empties the document, pastes `text` as Markdown and waits until it is in whole. */
  async function paste(editor: Awaited<ReturnType<typeof makeEditor>>, text: string): Promise<void> {
    await editor.setMarkdown('\n');
    const view = editor.view();
    const before = view.state.doc;
    view.dom.dispatchEvent(pasteEvent(text, 'text/plain'));
    await waitFor(() => {
      expect(stagedEditRunning(view)).toBe(false);
      expect(view.state.doc).not.toBe(before);
    });
  }

  it('starts no worker when short; when long, the page reads the first piece of a table while they start, and once they have read, they read every piece', async () => {
    expect(shortTable.length).toBeLessThan(BACKGROUND_PASTE_CHARS);
    expect(pieces).toBe(5);
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers();
    const editor = await makeEditor();
    const onPage = await makeEditor({ reader: null });
    const expected = async (text: string): Promise<unknown> => {
      await paste(onPage, text);
      return onPage.view().state.doc.toJSON();
    };

    await paste(editor, shortTable);
    expect(editor.view().state.doc.toJSON()).toEqual(await expected(shortTable));
    expect(workers.started()).toBe(0);

    // Started by the paste, the workers take the four later pieces in turn.
    await paste(editor, table);
    expect(editor.view().state.doc.toJSON()).toEqual(await expected(table));
    expect(workers.started()).toBe(4);
    expect(workers.requests).toEqual([0, 1, 2, 3].map((worker) => ({ worker, kind: 'read' })));

    // Now warm, they take all five.
    await paste(editor, table);
    expect(editor.view().state.doc.toJSON()).toEqual(await expected(table));
    expect(workers.started()).toBe(4);
    expect(workers.requests.slice(4)).toEqual([0, 1, 2, 3, 0].map((worker) => ({ worker, kind: 'read' })));
  });
});

describe('a long table pasted while the workers start', () => {
  it('has the page read the pieces from the front while no worker answered, each worker one from the back, each piece read once', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    // Six pieces: the page reads the first two, the four workers, still loading, one each of the others.
    const table = `${markdownTable(2300)}\n`;
    const pieces = tablePieces(table)!;
    expect(pieces).toHaveLength(6);
    const workers = await stubReaderWorkers((_worker, request) => (request.kind === 'read' ? 'busy' : undefined));
    const editor = await makeEditor();
    const onPage = await makeEditor({ reader: null });
    await editor.setMarkdown('\n');
    const view = editor.view();
    view.dom.dispatchEvent(pasteEvent(table, 'text/plain'));
    const rows = (): number => (view.state.doc.firstChild?.type.name === 'table' ? view.state.doc.firstChild.childCount : 0);
    // The header, both pieces' rows: every row but those the workers hold.
    const byPage = 1 + pieces[0]!.rows + pieces[1]!.rows;
    await waitFor(() => expect(rows()).toBe(byPage));
    expect(workers.requests).toEqual([0, 1, 2, 3].map((worker) => ({ worker, kind: 'read' })));
    expect(stagedEditRunning(view)).toBe(true);
    workers.wake();
    await waitFor(() => expect(stagedEditRunning(view)).toBe(false));
    expect(workers.requests).toHaveLength(4);
    await onPage.setMarkdown('\n');
    onPage.view().dom.dispatchEvent(pasteEvent(table, 'text/plain'));
    await waitFor(() => expect(stagedEditRunning(onPage.view())).toBe(false));
    expect(view.state.doc.toJSON()).toEqual(onPage.view().state.doc.toJSON());
  });
});

describe('a long table pasted into a cell while the workers start', () => {
  it('is read on the page once every worker stops before answering', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const table = `${markdownTable(2300)}\n`;
    await stubReaderWorkers((_worker, request) => (request.kind === 'read' ? 'crash' : undefined));
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const editor = await makeEditor();
    const onPage = await makeEditor({ reader: null });
    const pasted = async (into: typeof editor): Promise<unknown> => {
      await into.setMarkdown('| x | y |\n| - | - |\n| 1 | 2 |\n');
      const view = into.view();
      const before = view.state.doc;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, posOf(view.state.doc, '1'))));
      view.dom.dispatchEvent(pasteEvent(table, 'text/plain'));
      await waitFor(() => {
        expect(stagedEditRunning(view)).toBe(false);
        expect(view.state.doc).not.toBe(before);
      });
      return view.state.doc.toJSON();
    };
    expect(await pasted(editor)).toEqual(await pasted(onPage));
    expect(warned).toHaveBeenCalled();
  });
});

describe('a file about to be opened', () => {
  it.each([
    // The size in bytes of a file, the text it turns out to hold, the workers alive after its load.
    { name: 'long', bytes: long.length, text: long, ahead: 4, after: 4 },
    { name: 'long in bytes, short in characters', bytes: BACKGROUND_READ_CHARS * 3, text: 'Wide characters: 漢字\n'.repeat(100), ahead: 4, after: 0 },
    { name: 'short', bytes: BACKGROUND_READ_CHARS - 1, text: 'A note.\n', ahead: 0, after: 0 },
  ])('starts the workers from its size, before its text is read, only where it is long: $name', async ({ bytes, text, ahead, after }) => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers();
    const editor = await makeEditor();
    editor.willLoad(bytes);
    expect(workers.started()).toBe(ahead);
    expect(workers.requests).toEqual([]);
    await editor.setMarkdown(text);
    expect(workers.started()).toBe(ahead);
    expect(workers.alive()).toBe(after);
    expect(editor.view().state.doc.toJSON()).toEqual(editor.parse(text).toJSON());
  });
});

describe('the first screen of a long text', () => {
  it.each([
    // Workers just started are still loading their code: the page reads the opening itself, and the
    // workers only what follows. Workers that read a long text before read the first screen first.
    { name: 'workers started for this file', earlier: false, pageHead: true },
    { name: 'workers running since an earlier long text', earlier: true, pageHead: false },
  ])('is read where it comes soonest: $name', async ({ earlier, pageHead }) => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers();
    const editor = await makeEditor();
    if (earlier) await editor.setMarkdown(paragraphs(1300));
    const asked = workers.heads.length;
    editor.willLoad(long.length);
    await editor.setMarkdown(long);
    expect(workers.started()).toBe(4);
    const heads = workers.heads.slice(asked);
    expect(heads.length).toBeGreaterThan(0);
    expect(heads[0]! > 0).toBe(!pageHead);
    expect(heads.slice(1).every((head) => head === 0)).toBe(true);
    expect(editor.view().state.doc.toJSON()).toEqual(editor.parse(long).toJSON());
  });
});

describe('the warm-up', () => {
  it('goes to one worker at a time, each never asked for anything, and a request calls it off', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers();
    const reader = startBackgroundReader(defaultEditorSettings)!;
    reader.warmUp!();
    expect(workers.warms.map((warm) => warm.worker)).toEqual([0]);
    await waitFor(() => expect(workers.warms.map((warm) => warm.worker)).toEqual([0, 1, 2, 3]));

    const other = await stubReaderWorkers();
    const second = startBackgroundReader(defaultEditorSettings)!;
    second.warmUp!();
    // 150 KB is read in three stretches, by three of the four; the open calls the warm-up of the
    // first worker off, and none other starts while the stretches are out.
    const text = paragraphs(2000);
    const opening = opened(second, text);
    expect(other.cools).toEqual([0]);
    expect(await opening).toEqual(await readOnPage(text));
    // Once every stretch is answered, it goes on by itself, to the worker called off and to those
    // never warmed, none of it sent before the last stretch was.
    await waitFor(() => expect(other.warms.filter((warm) => warm.after > 0).map((warm) => warm.worker)).toEqual([0, 1, 2, 3]));
    expect(other.warms.filter((warm) => warm.after > 0).every((warm) => warm.after === other.requests.length)).toBe(true);
    second.warmUp!();
    expect(other.warms.filter((warm) => warm.after > 0)).toHaveLength(4);
  });

  it('asked for while a worker has a request, goes to every worker once the requests are answered', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    // Worker 0 holds the paste's read until woken.
    const workers = await stubReaderWorkers((worker, request) => (worker === 0 && request.kind === 'read' ? 'busy' : undefined));
    const reader = startBackgroundReader(defaultEditorSettings)!;
    const read = opened(reader, `${markdownTable(300)}\n`);
    await waitFor(() => expect(workers.requests).toEqual([{ worker: 0, kind: 'read' }]));
    reader.warmUp!();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(workers.warms).toEqual([]);
    workers.wake();
    await read;
    await waitFor(() => expect(workers.warms.map((warm) => warm.worker)).toEqual([0, 1, 2, 3]));
    expect(workers.cools).toEqual([]);
  });

  it('asked for while the page is busy with a long edit, waits for the next ask', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers();
    let pageBusy = true;
    const reader = startBackgroundReader(defaultEditorSettings, undefined, () => pageBusy)!;
    const read = opened(reader, `${markdownTable(300)}\n`);
    reader.warmUp!();
    await read;
    // The look once the read is answered comes in a task after it.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(workers.warms).toEqual([]);
    pageBusy = false;
    reader.warmUp!();
    await waitFor(() => expect(workers.warms.map((warm) => warm.worker)).toEqual([0, 1, 2, 3]));
  });

  it('comes after a text opened at start-up, to every worker: those that read it have not written yet', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers();
    const editor = await makeEditor();
    const text = paragraphs(2000);
    // The warm-up is due a while after the reader starts, and waits for a load under way to end.
    await editor.setMarkdown(text);
    const asked = new Set(workers.requests.map((request) => request.worker));
    expect(asked.size).toBeGreaterThan(0);
    await waitFor(() => expect(workers.warms.map((warm) => warm.worker)).toEqual([0, 1, 2, 3]));
    expect(workers.warms.every((warm) => warm.after > 0)).toBe(true);
  });
});

describe('a save plan made ahead while one made for an earlier document is still read', () => {
  // 30 KB: a table whose window a check reads off the page.
  const table = `| Name | Value | Note |\n| --- | ---: | :--- |\n${Array.from({ length: 800 }, (_, i) => `| row ${i} | ${i * 7} | text of row ${i} |`).join('\n')}\n`;

  it('has its window read by a free worker, and is the plan the save writes, whichever check ends last', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    // The first window sent stays on its worker until woken, as a long one would.
    let windows = 0;
    const workers = await stubReaderWorkers((_worker, request) => (request.kind === 'window' && windows++ === 0 ? 'busy' : undefined));
    const editor = await makeEditor();
    await editor.setMarkdown(table);
    const typeAt = (text: string, insert: string): void => {
      const view = editor.view();
      view.dispatch(view.state.tr.insertText(insert, posOf(view.state.doc, text, 3)));
    };
    const asked = { readBackLater: true };
    const windowWorkers = (): number[] => workers.requests.filter((request) => request.kind === 'window').map((request) => request.worker);

    // The unsaved text's check, then a key, then the save's check.
    typeAt('row 400', 'Q');
    const stale = editor.checkSave(asked);
    await waitFor(() => expect(windowWorkers()).toHaveLength(1));
    typeAt('row 401', 'W');
    const checked = editor.checkSave(asked);
    await waitFor(() => expect(windowWorkers()).toHaveLength(2));
    expect(new Set(windowWorkers()).size).toBe(2);
    const saved = await checked;
    expect(saved).not.toBeNull();
    expect(editor.prepareSave(asked)).toBe(saved);

    workers.wake();
    const early = await stale;
    expect(planText(editor, early!)).toContain('| rowQ 400 |');
    expect(planText(editor, early!)).not.toContain('rowW');
    // The earlier check ended last: the save still writes the document shown.
    expect(editor.prepareSave(asked)).toBe(saved);
    expect(planText(editor, saved!)).toContain('| rowQ 400 |');
    expect(planText(editor, saved!)).toContain('| rowW 401 |');
  });
});

describe('a worker that never answers', () => {
  // Ended after two seconds without a word, whatever the text's length.
  const patience = { waitMs: 2_000, waitMsPerMb: 0 };
  const silent = 'The background reader did not answer in 2 s.';

  it('reading a stretch of a text opened: the first worker reads it whole, saying why', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers((worker, request) => (worker === 2 && request.kind === 'stretch' ? 'busy' : undefined));
    const warned = vi.spyOn(console, 'warn');
    const text = paragraphs(2000);
    expect(await opened(startBackgroundReader(defaultEditorSettings, patience)!, text)).toEqual(await readOnPage(text));
    expect(warned.mock.calls).toEqual([[expect.stringMatching(new RegExp(`^The text is read whole instead of in stretches: stretch \\d+ of \\d+ could not be read: ${silent.replaceAll('.', '\\.')}$`))]]);
    workers.wake();
  });

  it('the first, reading a text opened: the page reads it, saying why', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers((worker) => (worker === 0 ? 'busy' : undefined));
    const warned = vi.spyOn(console, 'warn');
    const editor = await makeEditor({ reader: startBackgroundReader(defaultEditorSettings, patience) });
    await editor.setMarkdown(long);
    expect(editor.view().state.doc.toJSON()).toEqual(editor.parse(long).toJSON());
    expect(workers.requests).toEqual([{ worker: 0, kind: 'read' }]);
    expect(warned.mock.calls).toEqual([[`The background load failed; reading on the page: ${silent}`]]);
    workers.wake();
  });

  it('writing a long save: the save is written and read back without it', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers((worker, request) => (worker === 3 && request.kind === 'write' ? 'busy' : undefined));
    const warned = vi.spyOn(console, 'warn');
    const editor = await makeEditor({ reader: startBackgroundReader(defaultEditorSettings, patience) });
    await editor.setMarkdown(long);
    const now = editor.prepareSave({ fullReason: 'asked' });
    expect(await editor.readBack(editor.prepareSave({ fullReason: 'asked', readBackLater: true }))).toEqual(now);
    expect(workers.requests.some((request) => request.worker === 3 && request.kind === 'write')).toBe(true);
    expect(warned.mock.calls).toEqual([[`Writing the save in the background failed; writing on the page: ${silent}`]]);
    workers.wake();
  });
});
