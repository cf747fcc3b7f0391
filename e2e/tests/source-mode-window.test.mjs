import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { CTRL, openFile, pressKeys, useSettings, windowTitle } from '../editing.mjs';
import { pdfText } from '../pdf.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// What the user typed in the source view is what the window's services see: every export, auto-save
// and its reload, image insertion and files dropped onto the window through the X drag-and-drop
// protocol, as a file manager drops them.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'source-mode-window-e2e');
const path = join(folder, 'day.md');
const original = '---\ntitle: Day\n---\n\n# Day\n\n```js\nlet x = 1;\n```\n\nSome words here.\n';
const dropTool = join(work, 'xdnd-drop');

// A 1 × 1 PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

describe('source mode and the window around it', () => {
  let session;
  let label;
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });
  const sourceText = () => session.execute('return window.__scribbetWindow.sourceMode.text()');
  const caret = () => session.execute('return window.__scribbetWindow.sourceMode.caret()');
  const sourceShown = () =>
    session.execute(
      `const mode = window.__scribbetWindow.sourceMode;
       return mode.isActive() && !mode.busy && document.querySelector('#source-editor').contains(document.activeElement);`,
    );

  /** Puts the source view's caret at the first `text` of its text, plus `offset`, and focuses it. */
  const placeAt = (text, offset = 0) =>
    session.execute('const [t, o] = arguments; const m = window.__scribbetWindow.sourceMode; m.setCaret(m.text().indexOf(t) + o); return null;', text, offset);

  /** Puts the source view's caret before `word` and types `text` with real keys. */
  async function typeBefore(word, text) {
    await placeAt(word);
    await session.typeText(text);
    await waitFor(async () => (await sourceText()).includes(`${text}${word}`), `"${text}" in the source view`);
  }

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(join(folder, 'pics'), { recursive: true });
    writeFileSync(path, original);
    writeFileSync(join(folder, 'pics', 'red dot.png'), png);
    writeFileSync(join(folder, 'other.md'), '# Other\n');
    execFileSync('cc', ['-o', dropTool, new URL('../tools/xdnd-drop.c', import.meta.url).pathname, '-lX11']);
    scriptAnswers();
    session = await Session.startPage();
    label = await session.label();
    await openFile(session, path);
    await pressKeys(session, CTRL, '/');
    await waitFor(sourceShown, 'the source view');
  });
  after(async () => {
    await session?.end();
  });

  test('auto-save writes the source text two seconds after typing, and a reload keeps the caret', async () => {
    await useSettings(session, { autoSave: true });
    await typeBefore('Some', 'Saved ');
    const expected = original.replace('Some', 'Saved Some');
    await waitFor(() => readFileSync(path, 'utf8') === expected, 'the auto-save', 10_000);
    await waitFor(async () => !(await windowTitle(session)).startsWith('*'), 'the clean title');

    const at = await caret();
    writeFileSync(path, `${expected}\nA line written elsewhere.\n`);
    await waitFor(async () => (await sourceText()).includes('elsewhere'), 'the reload of the changed file');
    assert.equal(await caret(), at, 'the caret stayed where it was');
    await session.typeText('K');
    await waitFor(async () => (await sourceText()).includes('Saved KSome'), 'the key typed at the kept caret');
    await useSettings(session, { autoSave: false });
  });

  const exports = [
    { id: 'file.exportHtml', name: 'day.html', read: (file) => readFileSync(file, 'utf8') },
    { id: 'file.exportPdf', name: 'day.pdf', read: pdfText },
    { id: 'file.print', name: 'printed.pdf', read: pdfText },
    { id: 'file.exportLatex', name: 'day.tex', read: (file) => readFileSync(file, 'utf8') },
  ];
  for (const [index, { id, name, read }] of exports.entries()) {
    test(`${id} in source mode shows the text as typed just before`, async () => {
      const marker = `Marker${index}x `;
      await typeBefore('words', marker);
      const target = join(folder, name);
      scriptAnswers(target);
      await menu(id);
      await waitFor(() => existsSync(target), `${name} to be written`, 60_000);
      await waitFor(() => read(target).includes(`${marker}words`), `${name} to hold the typed text`, 10_000);
    });
  }

  test('Insert Image puts the template at the caret of the source view; the image root is refused there', async () => {
    await placeAt('here');
    await menu('format.insertImage');
    await waitFor(async () => (await sourceText()).includes('![]()here'), 'the image template');

    const before = await sourceText();
    scriptAnswers('OK');
    await menu('format.imageRootPath');
    await waitFor(() => shownDialogs().length > 0, 'the message');
    assert.deepEqual(shownDialogs().map((d) => [d.dialog, d.message]), [['message', 'Switch back from source mode to set the image root path.']]);
    assert.equal(await sourceText(), before);
    assert.equal(await session.execute('return window.__scribbetWindow.editor.frontmatter().text'), 'title: Day');
  });

  test('an image dropped onto the source view goes into its text; a dropped Markdown file opens in a window of its own', async () => {
    await placeAt('here.', 'here.'.length);
    // The window's own title, so that the drop reaches this window and no other.
    const title = `source-drop-${process.pid}`;
    await session.host('plugin:window|set_title', { value: title });
    const uris = [join(folder, 'pics', 'red dot.png'), join(folder, 'other.md')].map((p) => pathToFileURL(p).href);
    const windows = await session.handles();
    assert.equal(execFileSync(dropTool, [title, ...uris], { encoding: 'utf8' }).trim(), 'accepted');

    await waitFor(async () => (await sourceText()).includes('![red dot](pics/red%20dot.png)'), 'the dropped image in the source text');
    assert.ok((await sourceText()).includes('here.![red dot](pics/red%20dot.png)\n'), 'at the caret');
    const added = await waitFor(async () => (await session.handles()).find((handle) => !windows.includes(handle)), 'the window of the dropped Markdown file');
    const own = await session.call('GET', '/window');
    await session.switchTo(added);
    await session.waitForPage();
    await waitFor(async () => (await windowTitle(session)) === 'other.md - Scribbet', 'other.md to open');
    await session.closeWindow();
    await session.switchTo(own);
  });

  test('the status bar counts the same words in both views', async () => {
    /** The word count once the status bar counted the view named `view` ("editor" or "source"). */
    const counted = (view) =>
      waitFor(
        () =>
          session.execute(
            `const bar = window.__scribbetWindow.statusBar;
             return bar.version.startsWith(arguments[0] + ':') && bar.timer === null && bar.idle === null ? bar.button.textContent : null;`,
            view,
          ),
        `the count of the ${view} view`,
      );
    const inSource = await counted('source');
    await pressKeys(session, CTRL, '/');
    assert.equal(await counted('editor'), inSource);
    await pressKeys(session, CTRL, '/');
    await waitFor(sourceShown, 'the source view');
    assert.equal(await counted('source'), inSource);
    assert.match(inSource, /^\d+ words$/);
  });
});
