import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';
import { clickOn, showMarkdown as show } from '../editing.mjs';

// Opening links from the rendered view in the real program: the desktop's handler of web and mail
// addresses is a small desktop entry made here (in the private data and configuration folders of
// the test run), which writes each address it is given to a file, so the test sees exactly what the
// program asked the desktop to open.
const work = process.env.SCRIBBET_E2E_WORK;
const opened = join(work, 'opened-urls');
const handler = join(work, 'open-url.sh');
const entry = join(process.env.XDG_DATA_HOME, 'applications', 'scribbet-test-opener.desktop');
const mimeapps = join(process.env.XDG_CONFIG_HOME, 'mimeapps.list');

const openedUrls = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
const editorClasses = (session) => session.execute('return [...window.__scribbetWindow.editor.view().dom.classList]');

describe('links in the real program', () => {
  let session;

  before(async () => {
    writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(handler, 0o755);
    mkdirSync(join(process.env.XDG_DATA_HOME, 'applications'), { recursive: true });
    writeFileSync(
      entry,
      `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${handler} %u\nNoDisplay=true\n` +
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n',
    );
    writeFileSync(
      mimeapps,
      '[Default Applications]\nx-scheme-handler/http=scribbet-test-opener.desktop\n' +
        'x-scheme-handler/https=scribbet-test-opener.desktop\nx-scheme-handler/mailto=scribbet-test-opener.desktop\n',
    );
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
    for (const path of [entry, mimeapps, handler, opened]) rmSync(path, { force: true });
  });

  test('Ctrl+click opens web and mail addresses through the desktop, a "www." address as https', async () => {
    await show(session, '[site](https://example.org/a?b=1) then www.example.com/b then [plain](http://www.example.net/c) and [mail](mailto:someone@example.org)');
    const page = await session.execute('return location.href');
    const expected = ['https://example.org/a?b=1', 'https://www.example.com/b', 'http://www.example.net/c', 'mailto:someone@example.org'];
    for (const [index, url] of expected.entries()) {
      await clickOn(session, `#editor .ProseMirror p a:nth-of-type(${index + 1})`, { hold: [keys.CTRL] });
      await waitFor(async () => openedUrls().length === index + 1, `${url} to be opened`, 10_000);
      assert.equal(openedUrls()[index], url);
    }
    assert.equal(await session.execute('return location.href'), page, 'the window stays on its page');
    assert.deepEqual(shownDialogs(), []);
    assert.equal(await session.execute('return window.__scribbetWindow.editor.isModified()'), false);
  });

  test('Ctrl+click on a link in the preview of an HTML block opens it too, and only a web address', async () => {
    await show(session, 'Above.\n\n<div><a href="https://example.org/html">web</a> <a href="file:///etc/passwd">file</a></div>\n\nBelow.');
    await waitFor(async () => (await session.execute('return document.querySelectorAll("#editor .md-html-preview a").length')) === 2, 'the preview');
    const before = openedUrls().length;
    await clickOn(session, '#editor .md-html-preview a:nth-of-type(2)', { hold: [keys.CTRL] });
    await clickOn(session, '#editor .md-html-preview a:nth-of-type(1)', { hold: [keys.CTRL] });
    await waitFor(async () => openedUrls().length > before, 'the web address to be opened', 10_000);
    assert.deepEqual(openedUrls().slice(before), ['https://example.org/html']);
    // The file address was not even tried: a refused open would have shown "Could not open link: ".
    assert.deepEqual(shownDialogs(), []);
  });

  test('a plain click edits the link and opens nothing; Ctrl held marks the editor for opening', async () => {
    await show(session, 'before [site](https://example.org/d) after');
    const before = openedUrls().length;

    // Ctrl held down (and not yet let go) switches the pointer's meaning; letting go switches it back.
    await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: keys.CTRL }] }] });
    await waitFor(async () => (await editorClasses(session)).includes('link-open-mode'), 'the open mode while Ctrl is held');
    await session.call('DELETE', '/actions');
    await waitFor(async () => !(await editorClasses(session)).includes('link-open-mode'), 'the open mode gone with Ctrl');

    await clickOn(session, '#editor .ProseMirror p a');
    // The click opened the link's source for editing, with the caret in it.
    await waitFor(async () => (await session.execute('return document.querySelector("#editor .md-source") !== null')), 'the link source');
    await session.pageTurn();
    assert.equal(openedUrls().length, before, 'nothing was opened');
  });
});
