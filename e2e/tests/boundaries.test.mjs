import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, existsSync, mkdirSync, openSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { endLostProgram, LONG_WAIT_MS, Session, waitFor, webProcessesOf } from '../driver.mjs';
import { openInThisWindow, typeAfter, windowTitle } from '../editing.mjs';
import { focusWindowTitled } from '../native-menu.mjs';
import { pageForSuite } from '../page-suite.mjs';
import { pdfText } from '../pdf.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Hostile files and a lost page in the real program: each is refused at once with a reason the
// user sees, the window keeps answering, and a window whose web process ends keeps its file and
// its unsaved text.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'boundaries-e2e');

const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

// Ten levels of ten nested entities: 10^10 copies of "lol" once expanded.
const laughs = (() => {
  const lines = ['<?xml version="1.0"?>', '<!DOCTYPE lolz [', ' <!ENTITY lol "lol">'];
  for (let level = 1; level <= 9; level += 1) {
    const previous = level === 1 ? 'lol' : `lol${level - 1}`;
    lines.push(` <!ENTITY lol${level} "${`&${previous};`.repeat(10)}">`);
  }
  lines.push(']>', '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><text>&lol9;</text></svg>');
  return lines.join('\n');
})();

describe('hostile files in a document window', () => {
  let session;
  let label;
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });

  /** Opens the file through the open dialog; answers the dialogs shown. */
  async function openThroughDialog(name, text, shownAs = `${name} - Scribbet`) {
    const path = join(folder, name);
    writeFileSync(path, text);
    scriptAnswers(path);
    await openInThisWindow(session);
    await waitFor(async () => (await windowTitle(session)) === shownAs && shownDialogs().length > 0, `${name} to be taken`);
    return path;
  }

  before(async () => {
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'laughs.svg'), laughs);
    writeFileSync(join(folder, 'dot.png'), png);
    writeFileSync(join(folder, 'notes.txt'), 'not an image\n');
    scriptAnswers();
    session = await Session.start();
    label = await session.label();
    await session.waitForPage();
  });
  after(async () => {
    await session?.end();
  });

  test('an SVG that declares entities is refused at once and the window goes on answering', async () => {
    await openThroughDialog('laughs.md', '# Laughs\n\n![l](laughs.svg) ![d](dot.png)\n');
    const states = () =>
      session.execute(
        'return [...document.querySelectorAll("#editor .md-image img")].map((img) => [img.getAttribute("data-md-state"), img.naturalWidth]);',
      );
    await waitFor(async () => JSON.stringify(await states()) === JSON.stringify([['broken', 0], ['shown', 2]]), 'the SVG refused, the PNG shown', 20_000);
    const alt = await session.execute('return document.querySelector("#editor .md-image img").nextElementSibling.getAttribute("title");');
    assert.equal(alt, 'The file could not be read.');
    assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
  });

  test('a PDF export leaves out what is no regular image at once and names it', async () => {
    // A pipe that nothing writes: a read of it would wait for a writer until the export's answer limit.
    const pipe = join(folder, 'pipe.png');
    rmSync(pipe, { force: true });
    execFileSync('mkfifo', [pipe]);
    await openThroughDialog('hostile.md', '# Hostile\n\n![z](/dev/zero) ![p](/etc/passwd) ![f](pipe.png) ![t](notes.txt) ![l](laughs.svg) ![d](dot.png)\n\nThe end.\n');
    const target = join(folder, 'hostile.pdf');
    scriptAnswers(target, 'OK');
    await menu('file.exportPdf');
    await waitFor(() => shownDialogs().length === 2, 'the export and its notice', LONG_WAIT_MS);
    // The export never waited for a device: nothing holds the pipe open for reading (opening its
    // writing end without waiting fails while no reader has it).
    assert.throws(() => closeSync(openSync(pipe, constants.O_WRONLY | constants.O_NONBLOCK)), { code: 'ENXIO' }, 'a reader waits on the pipe');
    const [save, notice] = shownDialogs();
    assert.equal(save.dialog, 'save');
    assert.equal(notice.dialog, 'message');
    assert.equal(
      notice.message,
      'These local images could not be read and are left out:\n/dev/zero\n/etc/passwd\npipe.png\nnotes.txt\nlaughs.svg',
    );
    assert.ok(existsSync(target), 'the PDF is written');
    assert.match(pdfText(target), /The end\./);
  });

  test('a file over the size the editor opens is refused at once, naming its size', async () => {
    const before = await windowTitle(session);
    const path = join(folder, 'huge.md');
    writeFileSync(path, '');
    truncateSync(path, 200 * 1024 * 1024);
    scriptAnswers(path);
    await openInThisWindow(session);
    await waitFor(() => shownDialogs().some((d) => d.dialog === 'message'), 'the message', 10_000);
    const message = shownDialogs().find((d) => d.dialog === 'message');
    assert.equal(message.message, 'Could not open huge.md: The file is 200.0 MB; the editor opens files of at most 4 MB');
    assert.equal(await windowTitle(session), before);
  });

  test('a document nested too deeply is refused with the reason, and the open document stays', async () => {
    const before = await windowTitle(session);
    await openThroughDialog('deep.md', '>'.repeat(50_000) + ' deep\n', before);
    await waitFor(() => shownDialogs().some((d) => d.dialog === 'message'), 'the message');
    const message = shownDialogs().find((d) => d.dialog === 'message');
    assert.equal(message.kind, 'error');
    assert.equal(message.message, 'Could not open deep.md: The document is nested too deeply to load.');
    assert.equal(await windowTitle(session), before);
  });
});

describe('a window whose web process ends', () => {
  let session;

  pageForSuite(folder, (started) => (session = started));

  test('shows its file again with the unsaved text as an unsaved change', async () => {
    const path = join(folder, 'plan.md');
    writeFileSync(path, '# Plan\n\nFirst line.\n');
    scriptAnswers(path);
    await openInThisWindow(session);
    await waitFor(async () => (await windowTitle(session)) === 'plan.md - Scribbet', 'plan.md to open');
    await typeAfter(session, 'line.', ' Typed.');
    // The page hands its unsaved text to the host once the typing settles.
    await session.executeAsync('window.__scribbetWindow.unsavedTextKept().then(() => arguments[0]());');

    // A title only the page's start-up replaces: the title after the loss shows the page loaded again.
    const marker = `before-the-loss-${process.pid}`;
    assert.deepEqual(await session.host('plugin:window|set_title', { value: marker }), { ok: null });
    await waitFor(() => focusWindowTitled(marker), 'the marker title');
    const victims = webProcessesOf(session.pid);
    assert.ok(victims.length > 0, 'the program has web processes');
    scriptAnswers();
    for (const pid of victims) process.kill(pid, 'SIGKILL');
    // The driver lost its page with the web process: the window is checked through the window system.
    await waitFor(() => focusWindowTitled('*plan.md - Scribbet'), 'the file shown again with unsaved changes', 60_000);
    // The program's first window, untitled and unchanged, is told of its own loss beside it.
    const notice = await waitFor(() => shownDialogs().find((shown) => shown.message.includes('Its document')), 'the notice');
    assert.equal(notice.dialog, 'message');
    assert.equal(
      notice.message,
      'The page of this window stopped unexpectedly and was loaded again. Its document was opened again with the changes it had not saved; the saved file is unchanged.',
    );
    // Real keys save it: the file gets the text typed before the page was lost. One press: the keys
    // work from the moment the document is shown.
    focusWindowTitled('*plan.md - Scribbet');
    execFileSync('xdotool', ['key', 'ctrl+s']);
    await waitFor(() => readFileSync(path, 'utf8') === '# Plan\n\nFirst line. Typed.\n', 'the file saved');
    await waitFor(() => focusWindowTitled('plan.md - Scribbet'), 'the clean title after the save');

    await endLostProgram(session.pid);
  });
});
