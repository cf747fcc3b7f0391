import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeEditor } from './test-editor';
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
