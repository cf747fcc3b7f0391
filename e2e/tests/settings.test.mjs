import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keys, Session, waitFor } from '../driver.mjs';

// The settings commands, "settings-changed" and the preferences window in the real program. All
// sessions of a run share one configuration folder: every suite starts from and leaves no file.
const configFolder = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet');
const settingsFile = join(configFolder, 'settings.json');
const asideFile = `${settingsFile}.invalid`;

function removeSettings() {
  rmSync(settingsFile, { force: true });
  rmSync(asideFile, { force: true });
  rmSync(`${asideFile}.1`, { force: true });
}

function writeSettings(bytes) {
  mkdirSync(configFolder, { recursive: true });
  writeFileSync(settingsFile, bytes);
}

/** Objects at every level with their members in byte order of their keys. */
function sortedMembers(value) {
  if (Array.isArray(value)) return value.map(sortedMembers);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(
    Object.entries(value)
      .sort(([a], [b]) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
      .map(([k, v]) => [k, sortedMembers(v)]),
  );
}

/** The written form: members in byte order, two-space indentation, raw UTF-8, no final line break. */
function writtenForm(settings) {
  return JSON.stringify(sortedMembers(settings), null, 2);
}

/** Maps each window label to its WebDriver handle (document windows answer their label). */
async function documentHandles(session) {
  const labels = {};
  for (const handle of await session.handles()) {
    await session.switchTo(handle);
    const label = await session.label();
    if (label) labels[label] = handle;
  }
  return labels;
}

/** Starts keeping the events the current window's page receives, and listens to "settings-changed". */
async function captureSettingsEvents(session) {
  await session.execute('window.__got = []; window.__scribbetHost = { receive(m) { window.__got.push(m); } }; return null;');
  const listened = await session.host('plugin:event|listen', { event: 'settings-changed' });
  assert.equal(typeof listened.ok, 'number', JSON.stringify(listened));
}

/** The payloads of "settings-changed" the current window received, each as the page sees it. */
function receivedSettings(session) {
  return session.execute(
    `return window.__got.filter((m) => m.kind === 'event' && m.id === 'settings-changed')
       .map((m) => JSON.stringify(m.payload));`,
  );
}

async function newHandle(session, known) {
  return waitFor(async () => (await session.handles()).find((h) => !known.includes(h)), 'a new window');
}

describe('settings from the document windows and the preferences window', () => {
  let session;
  let windows;
  let preferences;

  before(async () => {
    removeSettings();
    session = await Session.start();
    windows = await documentHandles(session);
  });
  after(async () => {
    await session?.end();
    removeSettings();
  });

  test('without a file the settings are empty and reading creates nothing', async () => {
    assert.ok(windows.main, 'no window main');
    await session.switchTo(windows.main);
    assert.deepEqual(await session.host('read_settings'), { ok: {} });
    assert.ok(!existsSync(settingsFile), 'reading created the settings file');
  });

  test('the preferences window opens once; asking again keeps its page', async () => {
    const documentLabel = Object.keys(windows).find((l) => l !== 'main');
    await session.switchTo(windows[documentLabel]);
    const known = await session.handles();
    assert.deepEqual(await session.host('open_preferences'), { ok: null });
    preferences = await newHandle(session, known);
    await session.switchTo(preferences);
    await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', 'the page');
    assert.deepEqual(await session.execute('return [location.href, document.title]'), [
      'app://localhost/preferences.html',
      'Preferences',
    ]);
    await session.execute('window.__marker = "kept"; return null;');
    // the window's own command refusals: it may not open itself, a document window may not open the theme folder
    assert.deepEqual(await session.host('open_preferences'), {
      err: 'Command open_preferences is not allowed in the window preferences',
    });
    await session.switchTo(windows[documentLabel]);
    assert.deepEqual(await session.host('open_theme_folder'), {
      err: `Command open_theme_folder is not allowed in the window ${documentLabel}`,
    });

    await session.switchTo(windows.main);
    assert.deepEqual(await session.host('open_preferences'), { ok: null });
    assert.equal((await session.handles()).length, known.length + 1, 'a second preferences window');
    await session.switchTo(preferences);
    assert.equal(await session.execute('return window.__marker'), 'kept');
  });

  test('an update from the preferences window is written in its exact form and reaches every window', async () => {
    const all = [...Object.values(windows), preferences];
    for (const handle of all) {
      await session.switchTo(handle);
      await captureSettingsEvents(session);
    }
    const patch = { zoom: 110, autoSave: true, Zeta: null, é: 'Notes — ü "q" \\ \u0001\u2028', nested: { b: [1, {}], a: [] } };
    await session.switchTo(preferences);
    assert.deepEqual(await session.host('read_settings'), { ok: {} });
    assert.deepEqual(await session.host('update_settings', { patch }), { ok: null });

    const text = writtenForm(patch);
    assert.equal(readFileSync(settingsFile, 'utf8'), text);
    assert.ok(text.startsWith('{\n  "Zeta": null,\n  "autoSave": true,\n  "nested": {\n    "a": [],\n'), text);
    assert.ok(text.includes('"é": "Notes — ü \\"q\\" \\\\ \\u0001\u2028"\n}'), text);
    for (const handle of all) {
      await session.switchTo(handle);
      await waitFor(async () => (await receivedSettings(session)).length === 1, 'settings-changed');
      assert.deepEqual(await receivedSettings(session), [JSON.stringify(JSON.parse(text))]);
    }
    await session.switchTo(windows.main);
    assert.deepEqual(await session.host('read_settings'), { ok: JSON.parse(text) });
  });

  test('updates sent at once from two windows all land, in one order for every window', async () => {
    const before = JSON.parse(readFileSync(settingsFile, 'utf8'));
    const at = Date.now() + 1500;
    const labels = Object.keys(windows);
    const burst = (prefix) =>
      session.executeAsync(
        `const [prefix, at, done] = arguments;
         const h = window.webkit.messageHandlers.host;
         window.__burst = null;
         setTimeout(() => {
           const calls = [];
           for (let i = 0; i < 20; i++) {
             const patch = { [prefix + String(i).padStart(2, '0')]: i };
             calls.push(h.postMessage({ cmd: 'update_settings', args: { patch } }));
           }
           Promise.all(calls).then((answers) => { window.__burst = answers; });
         }, Math.max(0, at - Date.now()));
         done(null);`,
        prefix,
        at,
      );
    for (const [i, label] of labels.entries()) {
      await session.switchTo(windows[label]);
      await burst(`w${i}-`);
    }
    const expected = { ...before };
    for (const [i] of labels.entries()) {
      for (let n = 0; n < 20; n++) expected[`w${i}-${String(n).padStart(2, '0')}`] = n;
    }
    for (const label of labels) {
      await session.switchTo(windows[label]);
      const answers = await waitFor(() => session.execute('return window.__burst'), 'the updates');
      assert.deepEqual(answers, Array(20).fill('{"ok":null}'));
    }
    assert.equal(readFileSync(settingsFile, 'utf8'), writtenForm(expected));

    // every window saw the same 40 events, each one member larger than the last
    let sequence;
    for (const handle of [...Object.values(windows), preferences]) {
      await session.switchTo(handle);
      await waitFor(async () => (await receivedSettings(session)).length === 41, 'every event');
      const seen = (await receivedSettings(session)).slice(1);
      const sizes = seen.map((p) => Object.keys(JSON.parse(p)).length);
      assert.deepEqual(sizes, Array.from({ length: 40 }, (_, i) => Object.keys(before).length + i + 1));
      assert.deepEqual(JSON.parse(seen.at(-1)), expected);
      sequence ??= seen;
      assert.deepEqual(seen, sequence);
    }
  });

  test('patches that are not settings are refused and change nothing', async () => {
    const kept = readFileSync(settingsFile, 'utf8');
    await session.switchTo(windows.main);
    let deep = 1;
    for (let i = 0; i < 200; i++) deep = [deep];
    const cases = [
      [{ patch: { deep } }, 'The arguments of a call may nest at most 128 levels deep'],
      [{ patch: { big: 'x'.repeat(1048576) } }, 'Settings may be at most 1 MB'],
      [{ patch: Object.fromEntries(Array.from({ length: 1000 }, (_, i) => [`k${i}`, i])) }, 'Settings may have at most 1000 keys'],
      [{ patch: [1] }, 'Argument patch of command update_settings must be an object'],
      [{}, 'Command update_settings is missing its argument patch'],
    ];
    for (const [args, err] of cases) {
      assert.deepEqual(await session.host('update_settings', args), { err }, err);
    }
    // nested far deeper still, built in the page: refused the same way, and the program goes on
    const deeper = await session.executeAsync(
      `const done = arguments[0];
       let deep = 1;
       for (let i = 0; i < 10000; i++) deep = [deep];
       const h = window.webkit.messageHandlers.host;
       h.postMessage({ cmd: 'update_settings', args: { patch: { deep } } }).then(done, (e) => done(String(e)));`,
    );
    assert.deepEqual(JSON.parse(deeper), { err: cases[0][1] });
    assert.equal(readFileSync(settingsFile, 'utf8'), kept);
    assert.deepEqual(await session.host('read_settings'), { ok: JSON.parse(kept) });
  });

  test('the preferences window closes with the last document window, and the program ends', async () => {
    const exitFile = join(process.env.SCRIBBET_E2E_WORK, `exit-${session.pid}`);
    const [first, ...rest] = Object.values(windows);
    await session.switchTo(first);
    await session.closeWindow();
    await waitFor(async () => !(await session.handles()).includes(first), 'the first window to close');
    assert.ok((await session.handles()).includes(preferences), 'the preferences window closed early');
    for (const handle of rest) {
      await session.switchTo(handle);
      await session.closeWindow().catch(() => {});
    }
    const code = await waitFor(() => existsSync(exitFile) && readFileSync(exitFile, 'utf8').trim(), 'the program to end');
    assert.equal(code, '0');
  });
});

describe('the spelling language of the settings file', () => {
  let session;

  before(async () => {
    removeSettings();
    writeSettings('{\n  "spellcheckLanguage": "fr-FR"\n}');
    session = await Session.start();
  });
  after(async () => {
    await session?.end();
    removeSettings();
  });

  test('is the language of every page from the start, and a change waits for the next start', async () => {
    const windows = await documentHandles(session);
    for (const handle of Object.values(windows)) {
      await session.switchTo(handle);
      assert.deepEqual(await session.execute('return [navigator.language, document.body.spellcheck]'), ['fr-FR', true]);
    }
    await session.switchTo(windows.main);
    assert.deepEqual(await session.host('update_settings', { patch: { spellcheckLanguage: 'de-DE' } }), { ok: null });
    const known = await session.handles();
    assert.deepEqual(await session.host('open_preferences'), { ok: null });
    await session.switchTo(await newHandle(session, known));
    assert.equal(await session.execute('return navigator.language'), 'fr-FR');
  });
});

describe('a settings file that cannot be used', () => {
  let session;
  const unusable = '{"zoom": 120,, "recentFiles": ["/notes/a.md"]}';

  before(async () => {
    removeSettings();
    writeSettings(unusable);
    writeFileSync(asideFile, 'an older copy');
    session = await Session.start();
  });
  after(async () => {
    await session?.end();
    removeSettings();
  });

  test('reads as empty, and is kept beside the earlier copy before the first update replaces it', async () => {
    assert.deepEqual(await session.host('read_settings'), { ok: {} });
    assert.equal(readFileSync(settingsFile, 'utf8'), unusable, 'reading changed the file');
    assert.deepEqual(await session.host('update_settings', { patch: { zoom: 90 } }), { ok: null });
    assert.equal(readFileSync(asideFile, 'utf8'), 'an older copy');
    assert.equal(readFileSync(`${asideFile}.1`, 'utf8'), unusable);
    assert.equal(readFileSync(settingsFile, 'utf8'), '{\n  "zoom": 90\n}');
    // later updates leave the kept copies alone
    assert.deepEqual(await session.host('update_settings', { patch: { autoSave: false } }), { ok: null });
    assert.equal(readFileSync(`${asideFile}.1`, 'utf8'), unusable);
    assert.equal(readFileSync(settingsFile, 'utf8'), '{\n  "autoSave": false,\n  "zoom": 90\n}');
  });
});

describe('the keys that close the preferences window', () => {
  let session;
  let main;

  /** Opens the preferences window with its shortcut in the document window and switches to it. */
  async function openPreferences() {
    await session.switchTo(main);
    const known = await session.handles();
    await session.pressKeys(keys.CTRL, ',');
    const handle = await newHandle(session, known);
    await session.switchTo(handle);
    await waitFor(() => session.execute('return document.querySelector("#setting-zoom") !== null'), 'the controls');
    return handle;
  }

  before(async () => {
    removeSettings();
    session = await Session.startPage();
    main = await session.call('GET', '/window');
  });
  after(async () => {
    await session?.end();
    removeSettings();
  });

  for (const [name, chord] of [['Escape', [keys.ESCAPE]], ['Ctrl+W', [keys.CTRL, 'w']]]) {
    test(`${name} closes it and keeps the number being typed`, async () => {
      const preferences = await openPreferences();
      await session.click('.preferences-section[data-section="appearance"]');
      await session.click('#setting-zoom');
      await session.pressKeys(keys.CTRL, 'a');
      const zoom = name === 'Escape' ? '120' : '130';
      await session.typeText(zoom);
      // The window may be gone before the keys are let go.
      await session.pressKeys(...chord).catch((error) => {
        if (!/no such window/.test(error.message)) throw error;
      });
      await waitFor(async () => !(await session.handles()).includes(preferences), 'the preferences window to close');
      assert.ok((await session.handles()).includes(main), 'the document window stays');
      await waitFor(() => existsSync(settingsFile) && JSON.parse(readFileSync(settingsFile, 'utf8')).zoom === Number(zoom), 'the zoom typed');
    });
  }
});
