import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeEditor } from './test-editor';
import { stubReaderWorkers } from './test-reader';

// The background reader's own workers, stood in for on the test's thread (test-reader.ts), as the
// editor starts and uses them when one of them stops or never answers.

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const long = Array.from({ length: 1200 }, (_, i) => (i % 40 === 0 ? `## Part ${i}\n\n- one *${i}*\n- two [d][]` : `Paragraph ${i} with *emphasis*, \`code\` and [a link](http://x.example/${i}).`)).join('\n\n') + '\n\n[d]: http://d.example\n';

describe('a long save', () => {
  it('is read back on the workers still alive, starting none, once one stops while it writes', async () => {
    vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(8);
    let crashed = false;
    const workers = await stubReaderWorkers((worker, request) => {
      if (request.kind !== 'write' || worker !== 1 || crashed) return undefined;
      crashed = true;
      return 'crash';
    });
    const editor = await makeEditor();
    await editor.setMarkdown(long);
    const started = workers.started();
    expect(started).toBe(4);
    const now = editor.prepareSave({ fullReason: 'asked' });
    const loadRequests = workers.requests.length;

    expect(await editor.readBack(editor.prepareSave({ fullReason: 'asked', readBackLater: true }))).toEqual(now);
    expect(crashed).toBe(true);
    expect(workers.started()).toBe(started);
    // Written on the page and read back in stretches by the three workers left.
    const readBy = new Set(workers.requests.slice(loadRequests).filter((request) => request.kind === 'read').map((request) => request.worker));
    expect([...readBy].sort()).toEqual([0, 2, 3]);
  });
});
