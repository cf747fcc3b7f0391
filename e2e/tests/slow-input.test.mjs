import assert from 'node:assert/strict';
import { closeSync, mkdirSync, openSync, readSync, statSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { LONG_WAIT_MS, Session, waitFor } from '../driver.mjs';
import { openInThisWindow, windowTitle } from '../editing.mjs';
import { largeDocument } from '../large-document.mjs';
import { pageForSuite } from '../page-suite.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Texts that took the reader far longer than their size: each opens in the real program, or is
// refused with its reason (how long an open takes is a figure of bench-shapes); and a second window
// keeps answering while the first reads a large file (how long it takes to answer meanwhile is a
// figure of bench-second-window).
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'slow-input-e2e');

/** The size of file the editor opens at most, as its refusal names it. */
const LIMIT_MB = 4;

describe('texts that were slow to read', () => {
  let session;

  /**
   * Opens the text through the open dialog; answers, once the open ended (with `refused`, once its
   * message showed), the messages shown.
   */
  async function openText(name, text, { refused = false } = {}) {
    const path = join(folder, name);
    writeFileSync(path, text);
    scriptAnswers(path);
    await session.execute(
      `const { session } = window.__scribbetWindow;
       window.__opened = false;
       session.open().finally(() => { window.__opened = true; });
       return null;`,
    );
    const shown = () => shownDialogs().filter((d) => d.dialog === 'message').map((d) => d.message);
    await waitFor(async () => (await session.execute('return window.__opened')) && (!refused || shown().length > 0), `${name} to open`, 120_000);
    return shown();
  }

  pageForSuite(folder, (started) => (session = started));

  test('40 KB of nested brackets opens as text', async () => {
    assert.deepEqual(await openText('brackets.md', '['.repeat(20480) + ']'.repeat(20480) + '\n'), []);
    assert.equal(await windowTitle(session), 'brackets.md - Scribbet');
    assert.equal(await session.execute('return document.querySelector("#editor .ProseMirror").textContent.length'), 40960);
  });

  test('a table of 30,000 columns is refused at once with the reason', async () => {
    const before = await windowTitle(session);
    const text = '|' + ' a |'.repeat(30000) + '\n|' + '-|'.repeat(30000) + '\n|' + ' b |'.repeat(30000) + '\n';
    assert.deepEqual(await openText('wide.md', text, { refused: true }), ['Could not open wide.md: The document has a table too large to load.']);
    assert.equal(await windowTitle(session), before);
  });

  test('a single line of 5 MB is refused at once, naming its size', async () => {
    const before = await windowTitle(session);
    assert.deepEqual(await openText('line.md', 'word '.repeat(1024 * 1024).trimEnd() + '\n', { refused: true }), [
      `Could not open line.md: The file is 5.0 MB; the editor opens files of at most ${LIMIT_MB} MB`,
    ]);
    assert.equal(await windowTitle(session), before);
  });
});

describe('a second window while the first reads a large file', () => {
  let session;
  let first;
  let second;

  /**
   * Calls the host from the second window, one round trip after the other, until `handled` holds in
   * the first; each must answer (a call that hangs fails at the driver's limit). At least one call
   * is made after the open was asked for. Answers how many answered while `handled` did not hold yet.
   */
  async function answersUntil(handled, what) {
    let answered = 0;
    await waitFor(async () => {
      await session.switchTo(second);
      assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
      await session.switchTo(first);
      if (await handled()) return true;
      answered += 1;
      return false;
    }, what, LONG_WAIT_MS);
    return answered;
  }

  before(async () => {
    mkdirSync(folder, { recursive: true });
    scriptAnswers();
    session = await Session.startPage();
    [first] = await session.handles();
    await session.execute('window.__scribbetWindow.runner.fire("file.newWindow"); return null;');
    second = await waitFor(async () => (await session.handles()).find((h) => h !== first), 'the second window');
    await session.switchTo(second);
    await session.waitForPage();
  });
  after(async () => {
    await session?.end();
  });

  test('answers while a file over the limit is refused at once', async () => {
    const path = join(folder, 'huge.md');
    writeFileSync(path, '');
    truncateSync(path, 250 * 1024 * 1024);
    // Last read an hour before its last change: a read of it from now on moves its access time.
    const { mtime } = statSync(path);
    const unread = Math.floor(mtime.getTime() / 1000) - 3600;
    utimesSync(path, unread, mtime);
    const accessed = () => Math.round(statSync(path).atimeMs / 1000);
    await session.switchTo(first);
    scriptAnswers(path);
    await openInThisWindow(session);
    const messages = () => shownDialogs().filter((d) => d.dialog === 'message').map((d) => d.message);
    await answersUntil(async () => messages().length > 0, 'the refusal');
    assert.deepEqual(messages(), [
      `Could not open huge.md: The file is 250.0 MB; the editor opens files of at most ${LIMIT_MB} MB`,
    ]);
    // Refused at once: not a byte of it was read (a read here does move the access time).
    assert.equal(accessed(), unread, 'the file was read');
    const fd = openSync(path, 'r');
    try {
      readSync(fd, Buffer.alloc(1));
    } finally {
      closeSync(fd);
    }
    assert.notEqual(accessed(), unread, 'a read moves the access time here');
  });

  test('answers while a file just under the limit is read', async () => {
    const path = join(folder, 'large.md');
    writeFileSync(path, largeDocument(LIMIT_MB * 1024 * 1024 - 64 * 1024));
    await session.switchTo(first);
    scriptAnswers(path);
    await openInThisWindow(session);
    // The read and the text's way to the page, until its load shows its progress (or, done already, its title).
    const loading = () =>
      session.execute(`return document.querySelector('.md-load-progress') !== null || document.title === 'large.md - Scribbet'`);
    const answered = await answersUntil(loading, 'the file to be loading');
    assert.ok(answered > 0, 'the second window answered while the first read the file');
  });
});
