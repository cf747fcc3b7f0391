import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';

describe('a started program', () => {
  let session;
  let documentHandle;
  let mainHandle;

  before(async () => {
    session = await Session.start();
  });
  after(async () => {
    await session?.end();
  });

  test('the window main shows the page', async () => {
    let seenMain = false;
    for (const handle of await session.handles()) {
      await session.switchTo(handle);
      const label = await session.label();
      if (label !== 'main') {
        documentHandle ??= handle;
        continue;
      }
      seenMain = true;
      mainHandle = handle;
      // The document session titles the window once the page start-up has run.
      const title = 'Untitled - Scribbet';
      await waitFor(async () => (await session.execute('return document.title')) === title, `the title ${title}`);
      const page = await session.execute(
        'return [location.href, document.title, !!document.querySelector("#app"), !!document.querySelector("#editor")]',
      );
      assert.deepEqual(page, ['app://localhost/index.html', title, true, true]);
    }
    assert.ok(seenMain, 'no window labelled main');
    assert.ok(documentHandle, 'no second document window for the session');
    await session.switchTo(documentHandle);
  });

  test('calls that the framework refuses before any body runs', async () => {
    const label = await session.label();
    assert.match(label, /^doc-\d+$/);
    const cases = [
      ['no_such_thing', {}, 'No such command: no_such_thing'],
      ['Read_Text_File', { path: '/x' }, 'No such command: Read_Text_File'],
      ['plugin:window|close', {}, 'No such command: plugin:window|close'],
      ['open_theme_folder', {}, `Command open_theme_folder is not allowed in the window ${label}`],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, `Command plugin:opener|open_url is not allowed in the window ${label}`],
      ['plugin:opener|open_url', { url: 'tel:123' }, `Command plugin:opener|open_url is not allowed in the window ${label}`],
      ['write_text_file', { path: '/tmp/never-written.md' }, 'Command write_text_file is missing its argument contents'],
      ['write_text_file', { path: '/tmp/never-written.md', contents: 3 }, 'Argument contents of command write_text_file must be text'],
      ['check_update', { startup: 'yes' }, 'Argument startup of command check_update must be true or false'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await session.host(cmd, args), { err: text }, cmd);
    }
  });

  test('admitted calls reach their body and answer', async () => {
    assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
    assert.deepEqual(await session.host('plugin:app|version'), { ok: '0.1.0' });
    assert.deepEqual(await session.host('plugin:window|set_title', { value: 'a_b — Scribbet' }), { ok: null });
    assert.deepEqual(await session.host('plugin:window|title'), { ok: 'a_b — Scribbet' });
    assert.deepEqual(await session.host('plugin:path|join', { paths: ['/a', 'b', 'c.md'] }), { ok: '/a/b/c.md' });
    // a task command: no window shows this file, so none is brought to the front
    assert.deepEqual(await session.host('focus_window_with', { path: '/x.md' }), { ok: false });
    // a main-thread command with its body: nothing was downloaded, so nothing can be armed
    assert.deepEqual(await session.host('install_update_on_exit', { version: '9.9.9' }), {
      err: 'The update to version 9.9.9 is not downloaded.',
    });
  });

  test('menus are built from a description and report their state', async () => {
    const created = await session.host('plugin:menu|new', {
      items: [
        {
          kind: 'submenu', id: 'file', text: 'File', items: [
            { kind: 'item', id: 'file.save', text: 'Save_As', accelerator: 'Ctrl+S' },
            { kind: 'separator' },
            { kind: 'check', id: 'view.focus', text: 'Focus Mode', checked: false, accelerator: 'F8' },
          ],
        },
      ],
    });
    assert.equal(typeof created.ok, 'number');
    const rid = created.ok;
    assert.deepEqual(await session.host('plugin:menu|set_as_window_menu', { rid }), { ok: null });
    assert.deepEqual(await session.host('plugin:menu|text', { rid, id: 'file.save' }), { ok: 'Save_As' });
    assert.deepEqual(await session.host('plugin:menu|set_checked', { rid, id: 'view.focus', checked: true }), { ok: null });
    assert.deepEqual(await session.host('plugin:menu|is_checked', { rid, id: 'view.focus' }), { ok: true });
    assert.deepEqual(await session.host('plugin:menu|set_enabled', { rid, id: 'file.save', enabled: false }), { ok: null });
    assert.deepEqual(await session.host('plugin:menu|is_enabled', { rid, id: 'file.save' }), { ok: false });
    assert.deepEqual(await session.host('plugin:menu|remove', { rid, id: 'file.save' }), { ok: null });
    const items = await session.host('plugin:menu|items', { rid });
    assert.deepEqual(items.ok[0].items.map((i) => i.kind), ['separator', 'check']);
    assert.deepEqual(await session.host('plugin:menu|text', { rid, id: 'file.save' }), { err: 'No menu item file.save' });
  });

  test('the asset scheme and the raw-byte route', async () => {
    const written = join(process.env.SCRIBBET_E2E_WORK, 'raw-written.md');
    writeFileSync(written, 'before\n');
    const result = await session.executeAsync(`
      const [path, done] = arguments;
      (async () => {
        // A text to write as the body: taken whole as the command's argument, refused where it is no text.
        const writeText = async (body) => {
          const response = await fetch('/__invoke/write_text_file', { method: 'POST', headers: { 'X-Arg-path': encodeURIComponent(path) }, body });
          return [response.status, response.status === 200 ? (await response.json()).size : await response.text()];
        };
        const notText = await writeText(new Uint8Array([0x61, 0xff]));
        const empty = await writeText(new Uint8Array([]));
        const text = await writeText(new TextEncoder().encode('\\uFEFFa\\u2014\\u00fc\\r\\n'));
        const page = await fetch('/index.html');
        const missing = await fetch('/assets/missing.js');
        const raw = await fetch('/__invoke/read_media', { method: 'POST', headers: { 'X-Arg-path': encodeURIComponent('/ü.png') } });
        const unknown = await fetch('/__invoke/Read_Media', { method: 'POST' });
        const image = await fetch('/__invoke/write_image', {
          method: 'POST',
          headers: { 'X-Arg-targetDir': encodeURIComponent('/tmp/ü'), 'X-Arg-fileName': 'a.png' },
          body: new Uint8Array([137, 80, 78, 71]),
        });
        const noName = await fetch('/__invoke/write_image', {
          method: 'POST', headers: { 'X-Arg-targetDir': '/tmp' }, body: new Uint8Array([1]) });
        const viaGet = await fetch('/__invoke/write_image');
        return {
          text: await page.clone().text(),
          type: page.headers.get('content-type'),
          csp: page.headers.get('content-security-policy'),
          missing: missing.status,
          raw: [raw.status, await raw.text()],
          unknown: [unknown.status, await unknown.text()],
          image: [image.status, await image.text()],
          noName: [noName.status, await noName.text()],
          viaGet: viaGet.status,
          writes: { notText, empty, text },
        };
      })().then(done, (e) => done(String(e)));`, written);
    const built = readFileSync(new URL('../../web/dist/index.html', import.meta.url), 'utf8');
    assert.equal(result.text, built, 'the page is served byte for byte as built');
    assert.equal(result.type, 'text/html; charset=utf-8');
    assert.match(result.csp, /script-src 'self'/);
    assert.equal(result.missing, 404);
    assert.deepEqual(result.raw, [400, 'No such file or directory (os error 2)']);
    assert.deepEqual(result.unknown, [400, 'No such command: Read_Media']);
    assert.deepEqual(result.image, [400, 'The data is not an image of the type its name says']);
    assert.deepEqual(result.noName, [400, 'The fileName header is missing']);
    assert.equal(result.viaGet, 405);
    assert.deepEqual(result.writes, {
      notText: [400, 'Argument contents of command write_text_file must be text'],
      empty: [400, 'Command write_text_file is missing its argument contents'],
      text: [200, 11],
    });
    assert.deepEqual(readFileSync(written), Buffer.from('\uFEFFa\u2014\u00fc\r\n', 'utf8'));
  });

  test('navigation away from the program is refused', async () => {
    await session.watchLeaving();
    await session.execute('location.href = "https://example.invalid/"; return null;');
    assert.equal(await session.stayed(), true, 'the page never began to leave');
    assert.equal(await session.execute('return location.href'), 'app://localhost/index.html');
  });

  test('events reach only the windows that listen, with their payload unchanged', async () => {
    const capture = `window.__got = []; window.__scribbetHost = { receive(m) { window.__got.push(m); } }; return null;`;
    const payload = { text: 'it\'s "quoted" </script> \u2028 ü ${x}', n: 1 };
    await session.switchTo(documentHandle);
    await session.execute(capture);
    const listened = await session.host('plugin:event|listen', { event: 'ping' });
    assert.equal(typeof listened.ok, 'number');
    await session.switchTo(mainHandle);
    await session.execute(capture);
    assert.deepEqual(await session.host('plugin:event|emit', { event: 'ping', payload }), { ok: null });
    await session.pageTurn();
    assert.deepEqual(await session.execute('return window.__got'), []);
    await session.switchTo(documentHandle);
    assert.deepEqual(await session.execute('return window.__got'), [{ kind: 'event', id: 'ping', payload }]);
    assert.deepEqual(await session.host('plugin:event|unlisten', { event: 'ping', eventId: listened.ok }), { ok: null });
    await session.switchTo(mainHandle);
    await session.host('plugin:event|emit', { event: 'ping', payload });
    await session.switchTo(documentHandle);
    await session.pageTurn();
    assert.equal((await session.execute('return window.__got')).length, 1);
  });
});
