import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { CTRL, pressKeys, windowTitle } from '../editing.mjs';
import { largeDocument, OPENING_LINE } from '../large-document.mjs';
import { shownMenu } from '../native-menu.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// A file named on the command line: a long one takes seconds to load in the real program, and
// meanwhile its window has its menu and answers its shortcuts, as during the load of a file opened
// later, and a file opened meanwhile goes to a window of its own; a short one, opened while the menu
// is still being made, shows in Open Recent all the same.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'start-file-e2e');
const path = join(folder, 'long-start.md');
const other = join(folder, 'other.md');

describe('a long file named at the start', () => {
  let session;
  let text;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    // Long enough that its load (tens of seconds) outlasts the checks made while it loads, which
    // compete with it for the page: a 1 MB file may load before the menu is read on a quiet machine.
    text = `${largeDocument(3 * 1024 * 1024)}\nClosing paragraph of the long start file.\n`;
    writeFileSync(path, text);
    writeFileSync(other, '# Other\n');
    scriptAnswers(other);
    session = await Session.start([path]);
  });
  after(async () => {
    await session?.end();
  });

  test('while it loads, the window shows its menu and a file opened with Ctrl+O goes to a new window; then the whole file shows', { timeout: 600_000 }, async () => {
    const main = await session.switchToLabel('main');
    const loading = async () =>
      (await windowTitle(session)) === 'Untitled - Scribbet' &&
      (await session.execute('return document.querySelector(".md-load-progress") !== null'));
    await waitFor(loading, 'the start file to be loading', 120_000);

    // Each check is made while the load goes on (the load is told to be going on after it): on a
    // quick machine the rest of the load takes only a few seconds.
    const menu = await waitFor(() => shownMenu(session), 'the menu', 20_000);
    assert.ok(await loading(), 'the menu shows while the start file loads');
    assert.deepEqual(
      menu?.items.map((item) => item.text),
      ['File', 'Edit', 'Paragraph', 'Format', 'View', 'Theme', 'Help'],
    );
    const focused = 'return document.activeElement === document.querySelector("#editor .ProseMirror")';
    await waitFor(() => session.execute(focused), 'the editor to have the focus', 20_000);
    await pressKeys(session, CTRL, 'o');
    assert.ok(await loading(), 'the editor has the focus and takes Ctrl+O while the start file loads');
    await waitFor(() => shownDialogs().some((dialog) => dialog.dialog === 'open'), 'the open dialog', 60_000);

    // The file chosen opens in a window of its own: the one loading holds its start file already.
    const titles = async () => {
      const found = [];
      for (const handle of await session.handles()) {
        await session.switchTo(handle);
        found.push({ handle, title: await windowTitle(session) });
      }
      return found;
    };
    const opened = await waitFor(
      async () => (await titles()).find((window) => window.title === 'other.md - Scribbet'),
      'the chosen file in a window',
      120_000,
    );
    assert.notEqual(opened.handle, main);

    await session.switchTo(main);
    await waitFor(async () => (await windowTitle(session)) === 'long-start.md - Scribbet', 'the load to end', 480_000);
    const shown = await session.execute('return document.querySelector("#editor .ProseMirror").textContent');
    assert.ok(shown.startsWith(OPENING_LINE), shown.slice(0, 80));
    assert.ok(shown.includes('Closing paragraph of the long start file.'));
    assert.deepEqual(shownDialogs().map((dialog) => dialog.dialog), ['open']);
    assert.equal(readFileSync(path, 'utf8'), text);
    assert.equal(readFileSync(other, 'utf8'), '# Other\n');
  });
});

describe('a short file named at the start', () => {
  let session;
  const short = join(folder, 'short-start.md');

  before(async () => {
    mkdirSync(folder, { recursive: true });
    writeFileSync(short, '# Short\n');
    session = await Session.start([short]);
  });
  after(async () => {
    await session?.end();
  });

  test('shows with its folder in the Open Recent menu of its window', async () => {
    await session.switchToLabel('main');
    await waitFor(async () => (await windowTitle(session)) === 'short-start.md - Scribbet', 'the file to open');
    const recent = async () => {
      const file = (await shownMenu(session))?.items.find((item) => item.text === 'File');
      return file?.items.find((item) => item.text === 'Open Recent')?.items.map((item) => item.text ?? null);
    };
    await waitFor(async () => (await recent())?.includes(short), 'the file in Open Recent', 20_000);
    // Files, then folders, each the latest first; entries of earlier tests may follow.
    const shown = await recent();
    assert.equal(shown[0], short);
    assert.equal(shown.find((text) => text !== null && !text.endsWith('.md')), folder);
    assert.equal(shown.at(-1), 'Clear Items');
  });
});
