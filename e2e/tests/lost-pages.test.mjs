import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, before, describe, test } from 'node:test';
import { childrenOf, endLostProgram, programLog, Session, waitFor, webProcessesOf } from '../driver.mjs';
import { openInThisWindow, placeCaret, typeAfter, windowTitle } from '../editing.mjs';
import { focusWindowTitled, titlePattern } from '../native-menu.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Pages lost in the real program: quickly one after another, while a web process starts, right
// after another file was opened, and while the user types. The program never ends, no text lands
// in a file it was not typed into, and the user is told what came back.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'lost-pages-e2e');
const firstLoss = 'The page of this window stopped unexpectedly and was loaded again. ';

/** Starts the program with `name` open, typed into after `word`, and its text handed to the host. */
async function startTyped(name, text, word, typed) {
  scriptAnswers();
  const session = await Session.startPage();
  sessions.push(session);
  // The program's first window closes: each loss below is told once, by the window typed into.
  const own = await session.call('GET', '/window');
  const main = await session.switchToLabel('main');
  await session.closeWindow();
  await session.switchTo(own);
  await waitFor(async () => !(await session.handles()).includes(main), 'the first window to close');
  const path = join(folder, name);
  writeFileSync(path, text);
  scriptAnswers(path);
  await openInThisWindow(session);
  await waitFor(async () => (await windowTitle(session)) === `${name} - Scribbet`, `${name} to open`);
  await typeAfter(session, word, typed);
  await session.executeAsync('window.__scribbetWindow.unsavedTextKept().then(() => arguments[0]());');
  return { session, path, program: session.pid };
}

/**
 * Gives the window a title only the page's start-up replaces, so that a title seen after the loss
 * shows the page loaded again; the dialogs noted so far are forgotten.
 */
async function markTitle(session) {
  const marker = `before-the-loss-${process.pid}-${Date.now()}`;
  assert.deepEqual(await session.host('plugin:window|set_title', { value: marker }), { ok: null });
  await waitFor(() => focusWindowTitled(marker), 'the marker title');
  scriptAnswers();
}

function losePages(program) {
  const victims = webProcessesOf(program);
  assert.ok(victims.length > 0, 'the program has web processes');
  for (const pid of victims) process.kill(pid, 'SIGKILL');
}

/** Kills the first process the program starts from now on, as soon as it is seen. */
function killNextChild(program, timeoutMs = 30_000) {
  const known = new Set(childrenOf(program));
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const started = childrenOf(program).find((pid) => !known.has(pid));
    if (started !== undefined) {
      process.kill(started, 'SIGKILL');
      return started;
    }
  }
  throw new Error('the program started no process');
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Saves the window titled `title` with one press of Ctrl+S, as a user would. */
function pressSave(title) {
  assert.equal(focusWindowTitled(title), true, `a window titled ${title}`);
  execFileSync('xdotool', ['key', 'ctrl+s']);
}

// The sessions started: each one's program is ended after its test, whatever the test's outcome,
// and the session with it, so that the driver is free for the next.
const sessions = [];

/**
 * Gives the window titled `title` the title `name` (the window manager's name; the page sets its own
 * again when it next changes it). A search that meets a window going away while it walks the
 * windows fails with BadWindow: the search is made again until it renames the window.
 */
async function renameWindowTitled(title, name) {
  const pattern = titlePattern(title);
  await waitFor(() => {
    try {
      execFileSync('xdotool', ['search', '--name', pattern, 'set_window', '--name', name], { stdio: 'ignore' });
      return true;
    } catch {
      return null;
    }
  }, `the window ${title} renamed`);
}

describe('pages lost one after another', () => {
  before(() => mkdirSync(folder, { recursive: true }));
  afterEach(async () => {
    for (const session of sessions.splice(0)) {
      if (alive(session.pid)) await endLostProgram(session.pid);
      await session.end();
    }
  });

  test('a second loss straight after the first shows the kept text untitled and names the file', async () => {
    const { session, path, program } = await startTyped('twice.md', '# Twice\n\nFirst line.\n', 'line.', ' Typed.');
    await markTitle(session);
    losePages(program);
    await waitFor(() => focusWindowTitled('*twice.md - Scribbet'), 'the file shown again with its text', 60_000);
    // Lost again before the page ran well: the file may be what ends it, so it is not opened again.
    losePages(program);
    await waitFor(() => focusWindowTitled('*Untitled - Scribbet'), 'the kept text in an untitled document', 60_000);
    const notices = await waitFor(() => shownDialogs().length === 2 && shownDialogs(), 'two notices');
    assert.match(notices[0].message, /^The page of this window stopped unexpectedly and was loaded again\. Its document was opened again with the changes it had not saved/);
    assert.equal(
      notices[1].message,
      `The page of this window stopped again soon after it was loaded again, so ${path} was not opened again: open it ` +
        'when you want to go on. The saved file is unchanged. The changes it had not saved are shown as an untitled document.',
    );
    // The host's log says what ended each page.
    assert.equal(programLog(program).match(/^WARN app_lib::windows: the web process of the window \S+ crashed$/gm)?.length, 2);
    const copy = join(folder, 'twice-kept.md');
    scriptAnswers(copy);
    pressSave('*Untitled - Scribbet');
    await waitFor(() => existsSync(copy) && readFileSync(copy, 'utf8') === '# Twice\n\nFirst line. Typed.\n', 'the kept text saved');
    assert.equal(readFileSync(path, 'utf8'), '# Twice\n\nFirst line.\n');
  });

  test('a web process ended while it starts ends no program, and the kept text survives it', async () => {
    const { session, path, program } = await startTyped('starting.md', '# Starting\n\nFirst line.\n', 'line.', ' Typed.');
    await markTitle(session);
    losePages(program);
    // The replacement is ended before it could tell the program who it is.
    killNextChild(program);
    await waitFor(() => !alive(program) || focusWindowTitled('*Untitled - Scribbet'), 'the window back', 60_000);
    assert.equal(alive(program), true, `the program still runs; it wrote:\n${programLog(program).slice(-2000)}`);
    const notices = await waitFor(() => shownDialogs().length === 2 && shownDialogs(), 'two notices');
    assert.match(notices[1].message, new RegExp(`so ${path} was not opened again.* The changes it had not saved are shown as an untitled document\\.$`));
    const copy = join(folder, 'starting-kept.md');
    scriptAnswers(copy);
    pressSave('*Untitled - Scribbet');
    await waitFor(() => existsSync(copy) && readFileSync(copy, 'utf8') === '# Starting\n\nFirst line. Typed.\n', 'the kept text saved');
  });

  test('a text left with "Don\'t Save" never comes back into the file opened after it', async () => {
    const { session, program } = await startTyped('alpha.md', '# Alpha\n\nAlpha line.\n', 'line.', ' Discarded.');
    const beta = join(folder, 'beta.md');
    writeFileSync(beta, '# Beta\n\nBeta line.\n');
    const victims = webProcessesOf(program);
    scriptAnswers("Don't Save", beta);
    await openInThisWindow(session);
    await waitFor(async () => (await windowTitle(session)) === 'beta.md - Scribbet', 'beta.md to open');
    await session.executeAsync('window.__scribbetWindow.registered().then(() => arguments[0]());');
    scriptAnswers();
    // Lost at once, before the page sent the host anything of beta.md; then the window gets a title
    // only the reloaded page replaces.
    for (const pid of victims) process.kill(pid, 'SIGKILL');
    await renameWindowTitled('beta.md - Scribbet', `lost-${process.pid}`);
    await waitFor(() => focusWindowTitled('beta.md - Scribbet') || focusWindowTitled('*beta.md - Scribbet'), 'beta.md shown again', 60_000);
    // Saved with one press: the file keeps its own text.
    const saved = statSync(beta).ino;
    pressSave(focusWindowTitled('beta.md - Scribbet') ? 'beta.md - Scribbet' : '*beta.md - Scribbet');
    await waitFor(() => statSync(beta).ino !== saved, 'beta.md saved');
    assert.equal(readFileSync(beta, 'utf8'), '# Beta\n\nBeta line.\n');
    assert.equal(focusWindowTitled('beta.md - Scribbet'), true);
    const notice = await waitFor(() => shownDialogs()[0], 'the notice');
    assert.equal(notice.message, `${firstLoss}Its document was opened again; the saved file is unchanged.`);
    assert.equal(readFileSync(join(folder, 'alpha.md'), 'utf8'), '# Alpha\n\nAlpha line.\n');
  });

  test('typing of the last moments before a loss is told as not kept', async () => {
    const { session, path, program } = await startTyped('late.md', '# Late\n\nFirst line.\n', 'line.', ' Kept.');
    await markTitle(session);
    // The page is lost the moment these keys were taken, before they settle into a text the host keeps.
    const victims = webProcessesOf(program);
    assert.equal(await placeCaret(session, 'Kept.', { after: true }), true);
    await session.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [...' Late.'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }],
    });
    for (const pid of victims) process.kill(pid, 'SIGKILL');
    await waitFor(() => focusWindowTitled('*late.md - Scribbet'), 'the file shown again with its kept text', 60_000);
    const notice = await waitFor(() => shownDialogs()[0], 'the notice');
    assert.match(
      notice.message,
      /^The page of this window stopped unexpectedly and was loaded again\. Its document was opened again with the changes it had not saved, except those made in its last \d+(\.\d)? seconds; the saved file is unchanged\.$/,
    );
    // One press saves: the keys work from the moment the document is shown.
    pressSave('*late.md - Scribbet');
    await waitFor(() => readFileSync(path, 'utf8') === '# Late\n\nFirst line. Kept.\n', 'the kept text saved');
    await waitFor(() => focusWindowTitled('late.md - Scribbet'), 'the clean title after the save');
  });

  test('a kept text over the 4 MB the editor opens is refused with a clear error', async () => {
    scriptAnswers();
    const session = await Session.startPage();
    sessions.push(session);
    // The page's own route: the text as the request body, its length declared as the page's bridge
    // declares it (or not, or wrongly, as another page might).
    const keep = (bytes, declared) =>
      session.executeAsync(
        `const [bytes, declared, done] = arguments;
         const headers = declared === null ? {} : { 'X-Body-Length': String(declared) };
         fetch('/__invoke/keep_unsaved_text', { method: 'POST', headers, body: 'x'.repeat(bytes) })
           .then(async (r) => done([r.status, await r.text()]), (e) => done(String(e)));`,
        bytes,
        declared,
      );
    const limit = 4 * 1024 * 1024;
    assert.deepEqual(await keep(limit, limit), [200, 'null']);
    const refused = [400, 'The unsaved text is larger than 4 MB, the most a window keeps of it; save the document to keep it'];
    for (const [bytes, declared] of [
      [limit + 1, limit + 1],
      [16 * limit, 16 * limit],
      [16 * limit, null],
      [16 * limit, 10],
    ]) {
      assert.deepEqual(await keep(bytes, declared), refused);
      // Refused by the declared length before any of it was read; else never read past the limit.
      const refusal =
        declared > limit
          ? `the request body of keep_unsaved_text is declared longer than the ${limit} bytes it takes (${declared}): not read`
          : `the request body of keep_unsaved_text is longer than the ${limit} bytes it takes: not read past them`;
      const told = programLog(session.pid)
        .split('\n')
        .filter((line) => line.includes('keep_unsaved_text'));
      assert.ok(told.includes(`INFO app_lib::bridge: ${refusal}`), `the log tells ${JSON.stringify(refusal)}:\n${told.join('\n')}`);
    }
  });
});
