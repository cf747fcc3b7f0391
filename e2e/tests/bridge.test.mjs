import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { endLostProgram, LONG_WAIT_MS, Session, waitFor, webProcessesOf } from '../driver.mjs';
import { focusWindowTitled } from '../native-menu.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Calls that once broke the bridge: each gets a clear answer, and the program goes on.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'bridge-e2e');
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json');

describe('the bridge under hostile calls', () => {
  let session;

  before(async () => {
    mkdirSync(folder, { recursive: true });
    session = await Session.start();
  });
  after(async () => {
    await session?.end();
    rmSync(settingsFile, { force: true });
  });

  async function stillAnswers() {
    assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
  }

  test('arguments nested deeper than 128 levels are refused before they are read', async () => {
    const deep = (levels) => `(() => { let v = 1; for (let i = 0; i < ${levels}; i += 1) v = [v]; return { patch: { deep: v } }; })()`;
    const tooDeep = 'The arguments of a call may nest at most 128 levels deep';
    const cases = [
      ['update_settings', deep(127), { ok: null }],
      ['update_settings', deep(128), { err: tooDeep }],
      ['update_settings', deep(129), { err: tooDeep }],
      ['update_settings', deep(10000), { err: tooDeep }],
      ['plugin:menu|new', `{ items: [${deep(5000)}] }`, { err: tooDeep }],
    ];
    for (const [cmd, args, answer] of cases) {
      assert.deepEqual(await session.hostBuilt(cmd, args), answer, `${cmd} ${args.slice(0, 60)}`);
    }
    await stillAnswers();
  });

  test('mistyped arguments of host operations answer the dispatcher\'s kind of text', async () => {
    const op = 'plugin:menu|new';
    const cases = [
      [op, { items: [{ kind: 3 }] }, `Argument kind of command ${op} (item 1) must be text or null`],
      [op, { items: [{ text: 'File', checked: 'yes' }] }, `Argument checked of command ${op} (item 1) must be true, false or null`],
      [op, { items: [{ kind: 'submenu', text: 'File', items: [{ id: 'a' }, { id: 7 }] }] }, `Argument id of command ${op} (item 1).2 must be text or null`],
      [op, { items: [{ accelerator: ['Ctrl', 'S'] }] }, `Argument accelerator of command ${op} (item 1) must be text or null`],
      [op, { items: 'File' }, `Argument items of command ${op} must be a list`],
      [op, { items: [5] }, `Argument items of command ${op} (item 1) must be an object`],
      ['plugin:window|set_title', { value: 5 }, 'Argument value of command plugin:window|set_title must be text'],
      ['plugin:window|set_title', {}, 'Command plugin:window|set_title is missing its argument value'],
      ['plugin:menu|text', { rid: 'x', id: 'a' }, 'Argument rid of command plugin:menu|text must be a number'],
      ['plugin:dialog|message', { message: 'm', buttons: [1] }, 'Argument buttons of command plugin:dialog|message must be a list of texts'],
      ['plugin:dialog|open', { directory: 'yes' }, 'Argument directory of command plugin:dialog|open must be true, false or null'],
      ['plugin:event|emit_to', { target: 1, event: 'x' }, 'Argument target of command plugin:event|emit_to must be text'],
    ];
    for (const [cmd, args, text] of cases) {
      const answer = await session.host(cmd, args);
      assert.deepEqual(answer, { err: text }, `${cmd} ${JSON.stringify(args)}`);
    }
    await stillAnswers();
  });

  test('a lone surrogate in a saved text or a setting becomes U+FFFD instead of failing the call', async () => {
    const path = join(folder, 'surrogate.md');
    const written = await session.host('write_text_file', { path, contents: 'a\ud800b\udc00c \ud83d\ude00' });
    assert.ok(written.ok, JSON.stringify(written));
    assert.equal(readFileSync(path, 'utf8'), 'a\ufffdb\ufffdc \ud83d\ude00');

    assert.deepEqual(await session.host('update_settings', { patch: { fontFamily: 'x\udbff' } }), { ok: null });
    assert.deepEqual((await session.host('read_settings')).ok.fontFamily, 'x\ufffd');
    assert.match(readFileSync(settingsFile, 'utf8'), /"fontFamily": "x\ufffd"/);
  });

  test('window titles and menu labels of any length are cut before they reach the window system', async () => {
    // A title over 16 MB once ended the whole program with an X protocol error.
    assert.deepEqual(await session.hostBuilt('plugin:window|set_title', `{ value: 'x'.repeat(17 * 1024 * 1024) }`), { ok: null });
    const title = (await session.host('plugin:window|title')).ok;
    assert.equal(Buffer.byteLength(title), 4096);
    assert.ok(title.endsWith('x\u2026'));

    const huge = `'x'.repeat(100000)`;
    const menu = await session.hostBuilt('plugin:menu|new', `{ items: [{ kind: 'submenu', id: 'm', text: ${huge}, items: [] }] }`);
    assert.equal(typeof menu.ok, 'number', JSON.stringify(menu));
    assert.deepEqual(await session.host('plugin:menu|set_as_window_menu', { rid: menu.ok }), { ok: null });
    assert.deepEqual(await session.hostBuilt('plugin:menu|set_text', `{ rid: ${menu.ok}, id: 'm', text: ${huge} }`), { ok: null });
    assert.equal(Buffer.byteLength((await session.host('plugin:menu|text', { rid: menu.ok, id: 'm' })).ok), 4096);
    assert.deepEqual(await session.host('plugin:resources|close', { rid: menu.ok }), { ok: null });
    await stillAnswers();
  });

  test('pages cannot send the events the program sends, nor send to windows of another kind', async () => {
    const own = await session.label();
    const handles = await session.handles();
    assert.ok(handles.length >= 2, 'the session has the window main and a document window of its own');
    assert.deepEqual(await session.host('open_preferences'), { ok: null });
    await waitFor(async () => (await session.handles()).length === handles.length + 1, 'the preferences window');
    scriptAnswers(join(folder, 'forged.md'));
    const reserved = (event) => ({ err: `The event ${event} is sent only by the program` });
    const cases = [
      ['plugin:event|emit_to', { target: 'main', event: 'window-close-requested' }, reserved('window-close-requested')],
      ['plugin:event|emit', { event: 'window-close-requested' }, reserved('window-close-requested')],
      ['plugin:event|emit_to', { target: 'main', event: 'menu', payload: 'file.saveAs' }, reserved('menu')],
      ['plugin:event|emit_to', { target: own, event: 'menu', payload: 'file.saveAs' }, reserved('menu')],
      ['plugin:event|emit', { event: 'settings-changed', payload: {} }, reserved('settings-changed')],
      ['plugin:event|emit_to', { target: 'main', event: 'open-paths', payload: ['/etc/passwd'] }, reserved('open-paths')],
      ['plugin:event|emit', { event: 'update-armed', payload: '9.9.9' }, reserved('update-armed')],
      ['plugin:event|emit_to', { target: 'preferences', event: 'ping' }, { err: 'A page may not send events to the window preferences' }],
      ['plugin:event|emit_to', { target: 'main', event: 'ping' }, { ok: null }],
    ];
    for (const [cmd, args, answer] of cases) {
      // Sent as the page sends it (the driver's `host` would press the menu's keys for "menu").
      assert.deepEqual(await session.hostBuilt(cmd, JSON.stringify(args)), answer, `${cmd} ${JSON.stringify(args)}`);
    }
    await session.pageTurn();
    assert.equal((await session.handles()).length, handles.length + 1, 'every window is still open');
    assert.deepEqual(shownDialogs(), [], 'no forged menu item opened a dialog');
  });

  test('frames of a program page load nothing and cannot reach the bridge', async () => {
    const seen = await session.executeAsync(`
      const done = arguments[0];
      const empty = document.createElement('iframe');
      const page = document.createElement('iframe');
      page.src = '/index.html';
      document.body.append(empty, page);
      // Kept: a frame whose page the program refuses tells this page nothing (no load, no error
      // event), so it is given the time a load takes.
      setTimeout(() => {
        const inner = page.contentDocument;
        done([typeof empty.contentWindow.webkit.messageHandlers, inner ? inner.URL : 'cross-origin', typeof window.webkit.messageHandlers.host]);
        empty.remove();
        page.remove();
      }, 500);`);
    assert.deepEqual(seen, ['undefined', 'about:blank', 'object']);
  });

  test('the raw-byte route decodes the command name the page encodes', async () => {
    const answers = await session.executeAsync(`
      const done = arguments[0];
      const call = (name) => fetch('/__invoke/' + encodeURIComponent(name), { method: 'POST' })
        .then(async (r) => [r.status, await r.text()]);
      Promise.all([call('plugin:app|name'), call('plugin:app|version'), call('no|such'), call('Plugin:app|name')])
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(answers, [
      [200, '"Scribbet"'],
      [200, '"0.1.0"'],
      [400, 'No such command: no|such'],
      [400, 'No such command: Plugin:app|name'],
    ]);
  });

  test('a text sent as raw bytes is refused unless it is UTF-8, whether it came as a header or as the body', async () => {
    const path = join(folder, 'raw-bytes.md');
    rmSync(path, { force: true });
    const answers = await session.executeAsync(`
      const [path, done] = arguments;
      const write = (headers, body) => fetch('/__invoke/write_text_file', { method: 'POST', headers: { 'X-Arg-path': encodeURIComponent(path), ...headers }, body })
        .then(async (r) => [r.status, await r.text()]);
      (async () => [
        await write({ 'X-Arg-contents': '%FF%FE' }, ''),
        await write({}, new Uint8Array([0x61, 0xff, 0xfe])),
        await write({ 'X-Arg-contents': '%C3%A9t%C3%A9' }, ''),
      ])().then(done, (e) => done(String(e)));`, path);
    const refused = [400, 'Argument contents of command write_text_file must be text'];
    assert.deepEqual(answers.slice(0, 2), [refused, refused]);
    assert.equal(answers[2][0], 200, JSON.stringify(answers[2]));
    assert.equal(readFileSync(path, 'utf8'), 'été', 'only the UTF-8 text was written');
  });

  test('a window whose web process dies loads its page again and tells the user', async () => {
    // Runs last: the driver's session ends with the web processes.
    const hasWindowTitled = focusWindowTitled;
    const webProcesses = () => webProcessesOf(session.pid);
    // A title only this page's start-up replaces: it shows that the page loaded again.
    const marker = `before-the-crash-${process.pid}`;
    assert.deepEqual(await session.host('plugin:window|set_title', { value: marker }), { ok: null });
    assert.equal(hasWindowTitled(marker), true);
    const victims = webProcesses();
    assert.ok(victims.length > 0, 'the program has web processes');
    scriptAnswers();
    for (const pid of victims) process.kill(pid, 'SIGKILL');
    const shown = await waitFor(() => shownDialogs().length > 0 && shownDialogs(), 'the message');
    assert.equal(shown[0].dialog, 'message');
    assert.equal(shown[0].kind, 'warning');
    assert.match(shown[0].message, /stopped unexpectedly and was loaded again/);
    await waitFor(() => !hasWindowTitled(marker) && hasWindowTitled('Untitled - Scribbet'), 'the page loaded again', LONG_WAIT_MS);
    assert.ok(webProcesses().length > 0, 'new web processes serve the windows');
    await endLostProgram(session.pid);
  });
});
