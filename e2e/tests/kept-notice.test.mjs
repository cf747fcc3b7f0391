import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { LONG_WAIT_MS, waitFor } from '../driver.mjs';
import { CTRL, pressKeys, SHIFT, saveAndWait, startWithFolder, writeAndOpen } from '../editing.mjs';
import { offerClipboard, releaseClipboard } from '../x-clipboard.mjs';

// The host keeps a window's unsaved text (for a page that stops) up to 4 MB. In the real program a
// paste makes the text larger than that: the window says so in a notice bar while it is so, and the
// bar goes when the text fits again (undo) or is saved.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'kept-notice-e2e');
const limit = 4 * 1024 * 1024;
const refusal = 'The unsaved text is larger than 4 MB, the most a window keeps of it; save the document to keep it.';

describe('unsaved text larger than the host keeps', () => {
  let session;

  before(async () => {
    session = await startWithFolder(folder);
  });

  after(async () => {
    releaseClipboard();
    await session?.end();
  });

  /** The text of each notice bar about the kept text that shows. */
  const notices = () =>
    session.execute(`return [...document.querySelectorAll('.kept-notice')].filter((n) => !n.hidden).map((n) => n.textContent);`);
  const sourceLength = () => session.execute('return window.__scribbetWindow.sourceMode.text().length');

  test('is told while it is so, until the text fits again or is saved', async () => {
    const path = await writeAndOpen(session, join(folder, 'big.md'), '# Big\n\nStart.\n');
    await pressKeys(session, CTRL, '/');
    await waitFor(
      () => session.execute(`return window.__scribbetWindow.sourceMode.isActive() && !window.__scribbetWindow.sourceMode.busy;`),
      'the source view',
    );
    const line = 'A line of the long text that goes past what the host keeps of a window.\n';
    await offerClipboard('text/plain', line.repeat(Math.ceil((limit + 4096) / line.length)));
    await session.execute('window.__scribbetWindow.sourceMode.setCaret(window.__scribbetWindow.sourceMode.text().length); return null;');
    await pressKeys(session, CTRL, 'v');
    await waitFor(async () => (await sourceLength()) > limit, 'the paste', LONG_WAIT_MS);
    await waitFor(async () => (await notices()).length > 0, 'the notice', LONG_WAIT_MS);
    assert.deepEqual(await notices(), [refusal]);

    // Undone, the text fits: the host keeps it, and the notice goes.
    await pressKeys(session, CTRL, 'z');
    await waitFor(async () => (await sourceLength()) < limit, 'the undo', LONG_WAIT_MS);
    await waitFor(async () => (await notices()).length === 0, 'the notice to go', LONG_WAIT_MS);

    await pressKeys(session, CTRL, SHIFT, 'z');
    await waitFor(async () => (await sourceLength()) > limit, 'the redo', LONG_WAIT_MS);
    await waitFor(async () => (await notices()).length > 0, 'the notice again', LONG_WAIT_MS);
    assert.deepEqual(await notices(), [refusal]);

    // Saved, nothing is unsaved: the notice goes.
    await saveAndWait(session, path);
    assert.ok(statSync(path).size > limit);
    await waitFor(async () => (await notices()).length === 0, 'the notice to go after the save', LONG_WAIT_MS);
  });
});
