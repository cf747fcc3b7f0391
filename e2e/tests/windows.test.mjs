import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { programLog, runSecondStart, Session, waitFor } from '../driver.mjs';
import { CTRL, pressKeys, typeAfter, windowTitle } from '../editing.mjs';
import { shownMenu } from '../native-menu.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Document windows in the real program: the files named on the command line, later starts that
// hand their files to the running program, and which window has the focus (asked of the X server).
const work = process.env.SCRIBBET_E2E_WORK;
/** The page's auto-save delay. */
const AUTO_SAVE_DELAY_MS = 2000;

/** The title of the X window that has the input focus. */
function focusedTitle() {
  try {
    return execFileSync('xdotool', ['getwindowfocus', 'getwindowname'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

/** Every window of the program: label, title and WebDriver handle. */
async function windowsOf(session) {
  const found = [];
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    found.push({ handle, label: await session.label(), title: await session.execute('return document.title') });
  }
  return found;
}

describe('files named at the start and by later starts', () => {
  const folder = join(work, 'windows-e2e');
  const a = join(folder, 'a.md');
  const b = join(folder, 'b.md');
  const fifo = join(folder, 'pipe');
  let session;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    for (const name of ['a.md', 'b.md', 'c.md', 'd.md']) writeFileSync(join(folder, name), `# ${name}\n`);
    execFileSync('mkfifo', [fifo]);
    // A FIFO or a device must not hang the start; an empty argument and options are only noted.
    session = await Session.start(['-x', a, b, '', '/dev/zero', fifo]);
  });
  after(async () => {
    await session?.end();
  });

  const findTitle = async (title) => (await windowsOf(session)).find((w) => w.title === title);

  test('the first file opens in main, the next in a window of its own; options and refused arguments are logged', async () => {
    await waitFor(async () => (await windowsOf(session)).filter((w) => w.title !== 'Scribbet').length >= 3, 'the start windows');
    const windows = await windowsOf(session);
    const byLabel = Object.fromEntries(windows.map((w) => [w.label, w.title]));
    await waitFor(async () => (await findTitle('b.md - Scribbet')) && (await findTitle('a.md - Scribbet')), 'both files');
    assert.equal((await findTitle('a.md - Scribbet')).label, 'main');
    assert.equal((await findTitle('b.md - Scribbet')).label, 'doc-1');
    // the automation session's own window comes from the same counter
    assert.ok(Object.keys(byLabel).every((label) => /^(main|doc-[1-9]\d*)$/.test(label)), JSON.stringify(byLabel));
    const log = programLog(session.pid);
    for (const line of [
      'INFO app_lib::startup: start option ignored: -x',
      'INFO app_lib::startup: start argument ignored (not a path): \n',
      'INFO app_lib::startup: start argument ignored (neither a file nor a folder): /dev/zero',
      `INFO app_lib::startup: start argument ignored (neither a file nor a folder): ${fifo}`,
    ]) {
      assert.ok(log.includes(line), `the log holds ${JSON.stringify(line)}:\n${log}`);
    }
  });

  test('a later start with a file opens it in the untitled window it reaches, else in a new window, and exits 0', async () => {
    const before = (await session.handles()).length;
    // the automation session's window is the last focused one and shows a pristine untitled document
    const { code } = await runSecondStart(['c.md'], { cwd: folder });
    assert.equal(code, 0);
    const shown = await waitFor(() => findTitle('c.md - Scribbet'), 'c.md in a window');
    assert.match(shown.label, /^doc-\d+$/);
    assert.equal((await session.handles()).length, before);

    // now every window shows a document
    assert.equal((await runSecondStart([join(folder, 'd.md')])).code, 0);
    const added = await waitFor(() => findTitle('d.md - Scribbet'), 'd.md in a window');
    assert.notEqual(added.label, shown.label);
    assert.equal((await session.handles()).length, before + 1);
    await waitFor(() => focusedTitle() === 'd.md - Scribbet', 'the new window to have the focus');
  });

  test('a later start with a file already shown brings its window to the front and opens nothing', async () => {
    const before = (await session.handles()).length;
    assert.notEqual(focusedTitle(), 'a.md - Scribbet');
    const { code } = await runSecondStart([a]);
    assert.equal(code, 0);
    await waitFor(() => focusedTitle() === 'a.md - Scribbet', 'the window of a.md to come to the front');
    await session.pageTurn();
    assert.equal((await session.handles()).length, before);
  });

  test('a later start with FIFOs, devices or missing files opens nothing and the program goes on', async () => {
    const before = (await session.handles()).length;
    const { code } = await runSecondStart([fifo, '/dev/zero', join(folder, 'missing.md')]);
    assert.equal(code, 0);
    await waitFor(() => programLog(session.pid).includes('(No such file or directory (os error 2)): ' + join(folder, 'missing.md')), 'the refusal');
    await session.pageTurn();
    assert.equal((await session.handles()).length, before);
    assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
  });

  test('a later start opens a file named after "--" though its name begins with "-", and tells an option it does not know', async () => {
    writeFileSync(join(folder, '-rf.md'), '# dashed\n');
    scriptAnswers();
    assert.equal((await runSecondStart(['--', '-rf.md'], { cwd: folder })).code, 0);
    await waitFor(() => findTitle('-rf.md - Scribbet'), '-rf.md in a window');
    assert.deepEqual(shownDialogs(), []);

    const before = (await session.handles()).length;
    assert.equal((await runSecondStart(['-rf.md', 'a.md'], { cwd: folder })).code, 0);
    await waitFor(() => shownDialogs().length >= 1, 'the message');
    assert.deepEqual(
      shownDialogs().map(({ kind, message }) => [kind, message]),
      [['warning', 'Could not open -rf.md: not an option this program knows; name a file that begins with "-" after "--"']],
    );
    await waitFor(() => focusedTitle() === 'a.md - Scribbet', 'the window of a.md to come to the front');
    assert.equal((await session.handles()).length, before);
  });

  test('a later start with options only opens one new empty window', async () => {
    const before = (await session.handles()).length;
    const { code } = await runSecondStart(['--flag']);
    assert.equal(code, 0);
    await waitFor(async () => (await session.handles()).length === before + 1, 'a new window');
    await waitFor(async () => (await windowsOf(session)).some((w) => w.title === 'Untitled - Scribbet'), 'an untitled window');
  });
});

describe('auto-save, the disk watch and the recent files', () => {
  const folder = join(work, 'disk-e2e');
  const settingsFile = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json');
  let session;
  let mainHandle;
  let ownHandle;

  const title = () => windowTitle(session);
  const setAutoSave = (on) => session.host('update_settings', { patch: { autoSave: on } });
  /** Opens a file in the current window, as File › Open Recent and the file tree do. */
  const openHere = (path) =>
    session.executeAsync(
      'const [path, done] = arguments; window.__scribbetWindow.context.documents.open(path, "current").then(done, (e) => done(String(e)));',
      path,
    );
  /**
   * Holds the page's auto-save delay (a timer of AUTO_SAVE_DELAY_MS): it runs only when the test
   * lets it with `endDelay`, so that no save comes from it meanwhile, however slow the machine.
   */
  const holdDelay = () =>
    session.execute(
      `const delay = arguments[0];
       const plain = window.__plainSetTimeout ?? window.setTimeout;
       window.__plainSetTimeout = plain;
       window.__heldDelays = [];
       window.setTimeout = (run, ms, ...rest) => {
         if (ms !== delay) return plain(run, ms, ...rest);
         window.__heldDelays.push(() => run(...rest));
         return -1;
       };
       return null;`,
      AUTO_SAVE_DELAY_MS,
    );
  const letDelayGo = () => session.execute('window.setTimeout = window.__plainSetTimeout; return null;');
  /** Ends the last delay started, as its timer would. */
  async function endDelay() {
    await waitFor(() => session.execute('return window.__heldDelays.length > 0'), 'the auto-save delay to start');
    await session.execute('window.__heldDelays.at(-1)(); return null;');
  }
  /** Counts the page's checks of its file on disk from now on, each once it has ended. */
  const countChecks = () =>
    session.execute(
      `const session = window.__scribbetWindow.session;
       const check = session.checkDisk;
       window.__checks = 0;
       session.checkDisk = async (...args) => {
         try {
           return await check.apply(session, args);
         } finally {
           window.__checks += 1;
         }
       };
       return null;`,
    );
  /** Waits until the page has checked its file twice more, and what it found has been shown. */
  async function twoChecksLater() {
    const from = await session.execute('return window.__checks');
    await waitFor(async () => (await session.execute('return window.__checks')) >= from + 2, 'two more checks of the file');
    await session.pageTurn();
  }
  const notice = () =>
    session.execute(`const bar = document.querySelector('.disk-notice');
      return bar && !bar.hidden ? [bar.querySelector('.disk-notice-message').textContent,
        [...bar.querySelectorAll('button')].map((b) => b.textContent)] : null;`);
  async function click(label) {
    const found = await session.call('POST', '/element', { using: 'xpath', value: `//div[@class='disk-notice']//button[text()='${label}']` });
    await session.call('POST', `/element/${Object.values(found)[0]}/click`, {});
  }

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    scriptAnswers();
    session = await Session.start();
    for (const w of await windowsOf(session)) {
      if (w.label === 'main') mainHandle = w.handle;
      else ownHandle = w.handle;
    }
    await session.switchTo(ownHandle);
    await session.waitForPage();
  });
  after(async () => {
    await setAutoSave(false).catch(() => {});
    await session?.end();
  });

  test('auto-save writes a titled document about 2 s after the last edit and at once when the window loses the focus', async () => {
    const path = join(folder, 'auto.md');
    writeFileSync(path, 'Hello auto\n');
    await setAutoSave(true);
    assert.equal(await openHere(path), true);
    await waitFor(async () => (await title()) === 'auto.md - Scribbet', 'auto.md to open');

    await holdDelay();
    try {
      await typeAfter(session, 'auto', 'Q');
      await session.pageTurn();
      assert.equal(readFileSync(path, 'utf8'), 'Hello auto\n', 'not written before the delay');
      await endDelay();
      await waitFor(() => readFileSync(path, 'utf8') === 'Hello autoQ\n', 'the auto-save');
      await waitFor(async () => !(await title()).startsWith('*'), 'the clean title');

      // losing the focus saves without waiting for the delay, which never ends here
      await typeAfter(session, 'autoQ', 'Z');
      execFileSync('xdotool', ['search', '--name', '^Untitled - Scribbet$', 'windowfocus', '--sync']);
      await waitFor(() => readFileSync(path, 'utf8') === 'Hello autoQZ\n', 'the save on blur');
    } finally {
      await letDelayGo();
    }
  });

  test('an untitled document is never auto-saved', async () => {
    await session.switchTo(mainHandle);
    await waitFor(() => session.execute('return window.__scribbetWindow !== undefined'), 'the main page');
    await session.execute('window.__scribbetWindow.editor.view().focus(); return null;');
    await holdDelay();
    try {
      await pressKeys(session, 'n');
      await waitFor(async () => (await title()) === '*Untitled - Scribbet', 'the dirty title');
      await endDelay();
      await session.pageTurn();
    } finally {
      await letDelayGo();
    }
    assert.deepEqual(shownDialogs(), [], 'no save dialog');
    assert.equal(await title(), '*Untitled - Scribbet');
    await session.switchTo(ownHandle);
  });

  test('a file changed on disk while edited shows the notice once; Keep Mine keeps the edits, Reload loads the file', async () => {
    await setAutoSave(false);
    const path = join(folder, 'disk.md');
    writeFileSync(path, 'On disk\n');
    assert.equal(await openHere(path), true);
    await waitFor(async () => (await title()) === 'disk.md - Scribbet', 'disk.md to open');
    await typeAfter(session, 'disk', 'M');

    writeFileSync(path, 'Changed elsewhere\n');
    const shown = await waitFor(notice, 'the notice');
    assert.deepEqual(shown, ['disk.md was changed on disk.', ['Reload', 'Keep Mine']]);
    await countChecks();
    await click('Keep Mine');
    assert.equal(await notice(), null);
    await twoChecksLater();
    assert.equal(await notice(), null, 'the same change is reported once');
    await pressKeys(session, CTRL, 's');
    await waitFor(() => readFileSync(path, 'utf8') === 'On diskM\n', 'Keep Mine to write over the file');

    await typeAfter(session, 'diskM', 'N');
    writeFileSync(path, 'Second change\n');
    await waitFor(notice, 'the notice');
    await click('Reload');
    await waitFor(async () => (await title()) === 'disk.md - Scribbet', 'the reloaded file');
    assert.equal(await session.execute('return window.__scribbetWindow.editor.view().dom.textContent'), 'Second change');
    assert.equal(readFileSync(path, 'utf8'), 'Second change\n');
  });

  test('a clean document follows its file without a notice; a deleted file is noticed once, and Save writes it again', async () => {
    await setAutoSave(false);
    const path = join(folder, 'follow.md');
    const text = () => session.execute('return window.__scribbetWindow.editor.view().dom.textContent');
    writeFileSync(path, 'First\n');
    assert.equal(await openHere(path), true);
    await waitFor(async () => (await title()) === 'follow.md - Scribbet', 'follow.md to open');

    writeFileSync(path, 'Second\n');
    await waitFor(async () => (await text()) === 'Second', 'the silent reload');
    assert.equal(await notice(), null);
    assert.equal(await title(), 'follow.md - Scribbet');

    rmSync(path);
    assert.deepEqual(await waitFor(notice, 'the notice'), ['follow.md was deleted or moved.', ['OK']]);
    await countChecks();
    await click('OK');
    assert.equal(await notice(), null);
    await waitFor(async () => (await title()) === '*follow.md - Scribbet', 'the document to count as edited');
    await twoChecksLater();
    assert.equal(await notice(), null, 'the deletion is reported once');

    await pressKeys(session, CTRL, 's');
    await waitFor(() => existsSync(path) && readFileSync(path, 'utf8') === 'Second\n', 'the file written again');
    await waitFor(async () => (await title()) === 'follow.md - Scribbet', 'the clean title');
  });

  test('21 opened files leave the newest 20 in the recent files of the settings file', async () => {
    const paths = Array.from({ length: 21 }, (_, i) => join(folder, `recent-${i + 1}.md`));
    for (const path of paths) {
      writeFileSync(path, `${path}\n`);
      assert.equal(await openHere(path), true, path);
    }
    const expected = paths.slice(1).reverse();
    await waitFor(() => {
      const stored = JSON.parse(readFileSync(settingsFile, 'utf8')).recentFiles;
      return JSON.stringify(stored) === JSON.stringify(expected);
    }, 'the 20 newest files in the settings file');
    const listed = await session.execute('return window.__scribbetWindow.context.recent.list().filter((e) => e.kind === "file").length');
    assert.equal(listed, 20);
  });

  test('File › Open Recent lists files, then folders, then Clear Items; a file gone from disk leaves the list with a message', async () => {
    const kept = join(folder, 'recent-kept.md');
    const gone = join(folder, 'recent-gone.md');
    writeFileSync(kept, 'Kept\n');
    assert.deepEqual(await session.host('update_settings', { patch: { recentFiles: [gone, kept], recentFolders: [folder] } }), { ok: null });
    const recentMenu = async () => {
      const file = (await shownMenu(session)).items.find((menu) => menu.text === 'File');
      return file.items.find((item) => item.text === 'Open Recent').items.map((item) => (item.kind === 'separator' ? '-' : item.text));
    };
    const menuHolds = (texts) => waitFor(async () => JSON.stringify(await recentMenu()) === JSON.stringify(texts), `the menu ${texts}`);
    const run = async (payload) => session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload });
    const stored = () => JSON.parse(readFileSync(settingsFile, 'utf8'));

    await menuHolds([gone, kept, folder, '-', 'Clear Items']);
    scriptAnswers('OK');
    await run(`file.openRecent:${JSON.stringify({ path: gone })}`);
    await waitFor(() => shownDialogs().length === 1, 'the message');
    assert.equal(shownDialogs()[0].message, `Could not open ${gone}: the file does not exist. It was removed from the list.`);
    await menuHolds([kept, folder, '-', 'Clear Items']);
    assert.deepEqual(stored().recentFiles, [kept]);

    await run('file.clearRecent');
    await menuHolds(['Clear Items']);
    assert.deepEqual([stored().recentFiles, stored().recentFolders], [[], []]);
  });
});

describe('windows from the File menu', () => {
  const folder = join(work, 'file-menu-e2e');
  const a = join(folder, 'a.md');
  let session;

  const run = async (payload) => session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload });
  const exitCode = () => {
    const file = join(work, `exit-${session.pid}`);
    return existsSync(file) && readFileSync(file, 'utf8').trim();
  };

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    writeFileSync(a, '# a\n');
    scriptAnswers();
    session = await Session.start([a]);
  });
  after(async () => {
    await session?.end();
  });

  test('New Window opens an untitled window; Open… of a file another window shows brings that window to the front', async () => {
    const main = await waitFor(async () => (await windowsOf(session)).find((w) => w.title === 'a.md - Scribbet'), 'a.md in main');
    assert.equal(main.label, 'main');
    const own = (await windowsOf(session)).find((w) => w.label !== 'main');
    const before = await session.handles();
    await session.switchTo(own.handle);
    await run('file.newWindow');
    const added = await waitFor(async () => (await session.handles()).find((h) => !before.includes(h)), 'the new window');
    await session.switchTo(added);
    await session.waitForPage();
    assert.equal(await windowTitle(session), 'Untitled - Scribbet');
    assert.notEqual(focusedTitle(), 'a.md - Scribbet');

    scriptAnswers(a);
    await run('file.open');
    await waitFor(() => focusedTitle() === 'a.md - Scribbet', 'the window of a.md to come to the front');
    await session.pageTurn();
    assert.equal((await session.handles()).length, before.length + 1, 'no window was added');
    assert.equal(await windowTitle(session), 'Untitled - Scribbet', 'the new window still shows its own document');
    assert.deepEqual(shownDialogs().map((d) => d.dialog), ['open']);
  });

  test('Exit asks each edited window: Cancel keeps that window and closes the others, Don\'t Save ends the program', async () => {
    const main = (await windowsOf(session)).find((w) => w.label === 'main');
    await session.switchTo(main.handle);
    await typeAfter(session, 'a', 'X');

    scriptAnswers('Cancel');
    await run('file.exit');
    await waitFor(async () => (await session.handles()).length === 1, 'every other window to close');
    assert.deepEqual(shownDialogs().map((d) => d.message), ['Do you want to save the changes to a.md?']);
    assert.equal(await windowTitle(session), '*a.md - Scribbet');

    scriptAnswers("Don't Save");
    await run('file.exit');
    assert.equal(await waitFor(exitCode, 'the program to end'), '0');
    assert.equal(readFileSync(a, 'utf8'), '# a\n');
  });
});
