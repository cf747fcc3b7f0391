import { afterEach, describe, expect, it, vi } from 'vitest';
import { startBackgroundReader } from './background-read';
import { planText } from './save/save-helpers';
import { defaultEditorSettings } from './settings';
import { makeEditor, posOf } from './test-editor';
import { stubReaderWorkers } from './test-reader';

// The background reader's own workers, stood in for on the test's thread (test-reader.ts), as the
// editor starts and uses them when one of them stops or never answers.

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** A text of `count` paragraphs, a heading and a list now and then: 90 KB for 1,200, long enough to be written and read back off the page; 150 KB for 2,000, to be read in stretches. */
const paragraphs = (count: number): string =>
  Array.from({ length: count }, (_, i) => (i % 40 === 0 ? `## Part ${i}\n\n- one *${i}*\n- two [d][]` : `Paragraph ${i} with *emphasis*, \`code\` and [a link](http://x.example/${i}).`)).join('\n\n') +
  '\n\n[d]: http://d.example\n';
const long = paragraphs(1200);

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
    const editor = await makeEditor();
    await editor.setMarkdown(longer);
    expect(editor.view().state.doc.toJSON()).toEqual(editor.parse(longer).toJSON());
    expect(workers.requests.filter((request) => request.kind === 'stretch').length).toBeGreaterThan(1);
    expect(workers.requests.filter((request) => request.kind === 'read')).toEqual([{ worker: 0, kind: 'read' }]);
    expect(warned.mock.calls).toEqual([[expect.stringMatching(/^The text is read whole instead of in stretches: stretch \d+ of \d+ could not be read: The background reader stopped\.$/)]]);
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
    await vi.waitFor(() => expect(windowWorkers()).toHaveLength(1));
    typeAt('row 401', 'W');
    const checked = editor.checkSave(asked);
    await vi.waitFor(() => expect(windowWorkers()).toHaveLength(2));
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

  it.each<[string, (worker: number, kind: string) => boolean, string[]]>([
    ['a helper reading a stretch', (worker, kind) => worker === 2 && kind === 'stretch', [`The text is read whole instead of in stretches: stretch * of * could not be read: ${silent}`]],
    [
      'the first worker, whatever it is sent',
      (worker) => worker === 0,
      [`The text is read whole instead of in stretches: stretch 1 of * could not be read: ${silent}`, `The background load failed; reading on the page: ${silent}`],
    ],
  ])('%s: the text opened is read by the others or on the page, saying why', async (_name, stuck, said) => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    const workers = await stubReaderWorkers((worker, request) => (stuck(worker, request.kind) ? 'busy' : undefined));
    const warned = vi.spyOn(console, 'warn');
    const editor = await makeEditor({ reader: startBackgroundReader(defaultEditorSettings, patience) });
    const text = paragraphs(2000);
    await editor.setMarkdown(text);
    expect(editor.view().state.doc.toJSON()).toEqual(editor.parse(text).toJSON());
    // A star stands for a number.
    const pattern = (line: string): RegExp => new RegExp(`^${line.split('*').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('\\d+')}$`);
    expect(warned.mock.calls.map(([message]) => String(message))).toEqual(said.map((line) => expect.stringMatching(pattern(line))));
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
