import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { shownMenu as nativeShownMenu } from '../native-menu.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// The page start-up, shortcuts, the native menu and close requests in the real program. Dialogs are
// answered from a script (the program runs for automation) and noted, so that the tests can see them.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'commands-e2e');
const closeWindowTool = join(work, 'close-window');

const CTRL = '\uE009';
const NUMPAD_ADD = '\uE025';

describe('commands of a document window', () => {
  let session;
  let label;


  const pressKeys = (...keys) => session.pressKeys(...keys);

  async function typeIntoEditor(text) {
    const editor = await session.element('#editor [contenteditable="true"]');
    await session.call('POST', `/element/${editor}/click`, {});
    await session.call('POST', `/element/${editor}/value`, { text });
  }

  const shownMenu = () => nativeShownMenu(session);

  before(async () => {
    mkdirSync(folder, { recursive: true });
    execFileSync('cc', ['-o', closeWindowTool, new URL('../tools/close-window.c', import.meta.url).pathname, '-lX11']);
    scriptAnswers();
    session = await Session.start();
    label = await session.label();
    await waitFor(shownMenu, 'the window menu');
    await session.execute(`
      window.__logged = [];
      const error = console.error.bind(console);
      console.error = (...args) => { window.__logged.push(args.map(String).join(' ')); error(...args); };
      return null;`);
  });
  after(async () => {
    await session?.end();
    // Sessions of a run share one configuration folder: leave no settings file behind.
    rmSync(join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json'), { force: true });
  });

  test('the page starts with the editor, the untitled title and the menu of the commands it can run', async () => {
    assert.equal(await session.execute('return document.querySelectorAll("#app > main#editor [contenteditable=true]").length'), 1);
    assert.equal(await session.execute('return document.title'), 'Untitled - Scribbet');
    assert.deepEqual(await session.host('plugin:window|title'), { ok: 'Untitled - Scribbet' });
    assert.equal(await session.execute('return document.activeElement.closest("#editor") !== null'), true);

    const { items } = await shownMenu();
    // Commands whose parts are not built yet stay out of the menu.
    assert.deepEqual(items.map((menu) => menu.text), ['File', 'Edit', 'Paragraph', 'Format', 'View', 'Theme', 'Help']);
    const texts = (menu) => items.find((m) => m.text === menu).items.map((item) => (item.kind === 'separator' ? '-' : item.text));
    assert.deepEqual(texts('View'), [
      'Source Code Mode', '-', 'Focus Mode', 'Typewriter Mode', '-', 'Status Bar', 'Sidebar', 'Outline', 'File Tree', '-', 'Full Screen', '-', 'Actual Size', 'Zoom In', 'Zoom Out',
    ]);
    assert.deepEqual(texts('Theme'), ['Follow System', 'Light', 'Dark']);
    assert.deepEqual(texts('Help'), ['Check for Updates…', 'About Scribbet']);
    assert.deepEqual(
      items[0].items.map((item) => (item.kind === 'separator' ? '-' : item.text)),
      ['New', 'New Window', '-', 'Open…', 'Open Folder…', '-', 'Quick Open…', 'Open Recent', '-', 'Save', 'Save As…', 'Export', 'Print…', '-', 'Preferences…', '-', 'Close', 'Exit'],
    );
    const exportMenu = items[0].items.find((item) => item.text === 'Export');
    assert.deepEqual(
      exportMenu.items.map((item) => (item.kind === 'separator' ? '-' : item.text)),
      ['PDF…', 'HTML…', 'HTML (without styles)…', '-', 'Word (.docx)…', 'OpenOffice (.odt)…', 'EPUB…', 'LaTeX (.tex)…'],
    );
  });

  test('a choice of one of several is a radio item of the native menu, a switch a check item', async () => {
    const { items } = await shownMenu();
    const kinds = (menu, texts) =>
      items
        .find((m) => m.text === menu)
        .items.filter((item) => texts.includes(item.text))
        .map((item) => [item.text, item.kind, item.radio === true]);
    assert.deepEqual(kinds('Theme', ['Follow System', 'Light', 'Dark']), [
      ['Follow System', 'check', true],
      ['Light', 'check', true],
      ['Dark', 'check', true],
    ]);
    assert.deepEqual(kinds('View', ['Sidebar', 'Outline', 'File Tree']), [
      ['Sidebar', 'check', false],
      ['Outline', 'check', true],
      ['File Tree', 'check', true],
    ]);
  });

  test('a shortcut runs its command once, through the page and not again through the menu', async () => {
    const path = join(folder, 'shortcut.md');
    scriptAnswers(path);
    await typeIntoEditor('Hello shortcut');
    await pressKeys(CTRL, 's');
    await waitFor(() => existsSync(path) && readFileSync(path, 'utf8').trim() === 'Hello shortcut', 'the saved file');
    const shown = shownDialogs();
    assert.equal(shown.length, 1, JSON.stringify(shown));
    assert.equal(shown[0].dialog, 'save');
    assert.equal(shown[0].defaultPath, 'Untitled.md');
    assert.equal(await session.execute('return document.title'), 'shortcut.md - Scribbet');
  });

  test('a menu item runs its command', async () => {
    // Activated with the keyboard on the window's native menu (see Session.host).
    assert.deepEqual(await session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: 'edit.selectAll' }), { ok: null });
    await waitFor(async () => (await session.execute('return getSelection().toString().trim()')) === 'Hello shortcut', 'the selection');

    const path = join(folder, 'menu copy.md');
    scriptAnswers(path);
    await session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: 'file.saveAs' });
    await waitFor(() => existsSync(path), 'the file saved from the menu');
    assert.equal(readFileSync(path, 'utf8').trim(), 'Hello shortcut');
    assert.deepEqual(shownDialogs().map((d) => [d.dialog, d.defaultPath]), [['save', join(folder, 'shortcut.md')]]);
  });

  test('the web view zoom keys are held back', async () => {
    await session.execute(`
      document.activeElement.blur();
      window.__keys = [];
      window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.ctrlKey, e.defaultPrevented]));
      return null;`);
    const width = await session.execute('return window.innerWidth');
    await pressKeys(CTRL, '=');
    await pressKeys(CTRL, '-');
    await pressKeys(CTRL, '0');
    await pressKeys(CTRL, NUMPAD_ADD);
    await pressKeys('=');
    const pressed = async () => (await session.execute('return window.__keys')).filter(([key]) => key !== 'Control');
    const seen = await waitFor(async () => {
      const keysSeen = await pressed();
      return keysSeen.length >= 5 && keysSeen;
    }, 'the five keys pressed');
    assert.deepEqual(seen, [
      ['=', true, true],
      ['-', true, true],
      ['0', true, true],
      ['+', true, true],
      ['=', false, false],
    ]);
    // A zoom follows a key the page let through: the host has seen the keys before it answers a later call.
    await session.pageTurn();
    assert.equal(await session.execute('return window.innerWidth'), width);
  });

  test('a failing command logs "Command <id> failed" and the window goes on', async () => {
    scriptAnswers({ error: 'The dialog could not be shown' });
    await session.execute('window.__logged = []; return null;');
    await pressKeys(CTRL, 'o');
    const logged = await waitFor(async () => {
      const lines = await session.execute('return window.__logged');
      return lines.length ? lines : null;
    }, 'the logged failure');
    assert.deepEqual(logged, ['Command file.open failed The dialog could not be shown']);
    assert.deepEqual(shownDialogs().map((d) => d.dialog), ['open']);
    // The next command runs as usual.
    await session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: 'edit.selectAll' });
    await waitFor(async () => (await session.execute('return getSelection().toString().trim()')) === 'Hello shortcut', 'the selection');
  });

  test('a settings change reaches the editor', async () => {
    const spellcheck = () => session.execute('return document.querySelector("#editor [contenteditable=true]").getAttribute("spellcheck")');
    assert.equal(await spellcheck(), 'true');
    try {
      assert.deepEqual(await session.host('update_settings', { patch: { spellcheck: false } }), { ok: null });
      await waitFor(async () => (await spellcheck()) === 'false', 'spelling switched off in the editor');
    } finally {
      await session.host('update_settings', { patch: { spellcheck: true } });
    }
    await waitFor(async () => (await spellcheck()) === 'true', 'spelling switched on again');
  });

  test('the preferences shortcut opens the preferences window', async () => {
    const before = await session.handles();
    const current = await session.call('GET', '/window');
    await pressKeys(CTRL, ',');
    const opened = await waitFor(async () => (await session.handles()).find((h) => !before.includes(h)), 'the preferences window');
    await session.switchTo(opened);
    assert.equal(await session.execute('return location.href'), 'app://localhost/preferences.html');
    await session.switchTo(current);
  });

  test('a close request with unsaved changes asks to save; Cancel keeps the window, Don\'t Save closes it', async () => {
    await typeIntoEditor(' and more');
    await waitFor(async () => (await session.execute('return document.title')).startsWith('*'), 'the dirty title');
    // A title of its own, so that the close request reaches this window and no other.
    const title = `close-me-${process.pid}`;
    await session.host('plugin:window|set_title', { value: title });

    scriptAnswers('Cancel');
    execFileSync(closeWindowTool, [title]);
    await waitFor(() => shownDialogs().length === 1, 'the question');
    const [asked] = shownDialogs();
    assert.equal(asked.dialog, 'message');
    assert.equal(asked.title, 'Scribbet');
    assert.equal(asked.kind, 'warning');
    assert.equal(asked.message, 'Do you want to save the changes to menu copy.md?');
    assert.deepEqual(asked.buttons, ['Save', "Don't Save", 'Cancel']);
    await session.pageTurn();
    const handles = await session.handles();
    assert.equal(await session.execute('return document.title'), '*menu copy.md - Scribbet');

    scriptAnswers("Don't Save");
    execFileSync(closeWindowTool, [title]);
    await waitFor(async () => (await session.handles()).length === handles.length - 1, 'the window to close');
    assert.equal(readFileSync(join(folder, 'menu copy.md'), 'utf8').trim(), 'Hello shortcut', 'nothing was saved');
  });
});
