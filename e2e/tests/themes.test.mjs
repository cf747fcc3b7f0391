import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keys, Session, waitFor } from '../driver.mjs';

// Themes and the preferences window in the real program: switching themes restyles a document
// window and the preferences window without reloading them, a user theme cannot load anything from
// outside the program, and the preferences window edits the settings every window follows.
const configFolder = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet');
const settingsFile = join(configFolder, 'settings.json');
const themesFolder = join(configFolder, 'themes');
const { CTRL, SHIFT, ENTER } = keys;

const storedSettings = () => (existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, 'utf8')) : {});

const themes = {
  Ocean: ':root { --theme-mode: dark; --color-background: rgb(0, 0, 51); --color-text: rgb(200, 220, 255); }',
  Outside: [
    '@import url(https://themes.example.invalid/more.css);',
    ':root { --color-background: rgb(250, 240, 230); }',
    '@font-face { font-family: Outside; src: url(https://themes.example.invalid/outside.woff2); }',
    '#editor .ProseMirror { font-family: Outside, serif; }',
    'body { background-image: url(file:///etc/hostname); }',
  ].join('\n'),
};

describe('themes and the preferences window', () => {
  let session;
  let label;
  let documentWindow;
  let preferences;

  const onPage = async (handle, script, ...args) => {
    await session.switchTo(handle);
    return session.execute(script, ...args);
  };
  /** The page's mode, the body's background colour and whether the page is the one first loaded. */
  const look = (handle) =>
    onPage(
      handle,
      `return [document.documentElement.getAttribute('data-theme-mode'), getComputedStyle(document.body).backgroundColor,
        window.__loaded === true]`,
    );
  const selectTheme = async (name) => {
    await session.switchTo(documentWindow);
    await session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: `theme.select:${JSON.stringify({ name })}` });
    await waitFor(() => storedSettings().theme === name, `${name} stored`);
  };

  before(async () => {
    rmSync(settingsFile, { force: true });
    rmSync(themesFolder, { recursive: true, force: true });
    mkdirSync(themesFolder, { recursive: true });
    for (const [name, css] of Object.entries(themes)) writeFileSync(join(themesFolder, `${name}.css`), css);
    writeFileSync(join(themesFolder, 'light.css'), ':root { --color-background: red; }');

    session = await Session.start();
    label = await session.label();
    documentWindow = await session.call('GET', '/window');
    await waitFor(() => session.execute('return document.querySelector(".status-words") !== null'), 'the page');
    const known = await session.handles();
    await session.host('open_preferences');
    preferences = await waitFor(async () => (await session.handles()).find((h) => !known.includes(h)), 'the preferences window');
    await session.switchTo(preferences);
    await waitFor(() => session.execute('return document.querySelector("#setting-zoom") !== null'), 'the preferences page');
    for (const handle of [documentWindow, preferences]) {
      await onPage(handle, `window.__loaded = true;
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.blockedURI));
        return null;`);
    }
  });
  after(async () => {
    await session?.end();
    rmSync(settingsFile, { force: true });
    rmSync(themesFolder, { recursive: true, force: true });
  });

  test('the Theme menu lists the built-in themes and the user themes, light.css left out', async () => {
    await session.switchTo(documentWindow);
    assert.deepEqual(await session.execute('return window.__scribbetWindow.context.themes.list()'), [
      'Follow System', 'Light', 'Dark', 'Ocean', 'Outside',
    ]);
  });

  test('switching themes restyles the document and the preferences window without reloading them', async () => {
    const light = 'rgb(253, 253, 252)';
    const dark = 'rgb(28, 30, 33)';
    await selectTheme('Dark');
    await waitFor(async () => (await look(documentWindow))[0] === 'dark', 'the dark document window');
    await waitFor(async () => (await look(preferences))[0] === 'dark', 'the dark preferences window');
    assert.deepEqual(await look(documentWindow), ['dark', dark, true]);
    assert.deepEqual(await look(preferences), ['dark', dark, true]);

    // A user theme styles the document window with its own colours; the preferences window takes
    // only its mode, with the built-in palette.
    await selectTheme('Ocean');
    await waitFor(() => storedSettings().userThemeMode === 'dark', 'the mode of the user theme stored');
    await waitFor(async () => (await look(documentWindow))[1] === 'rgb(0, 0, 51)', 'the user theme');
    assert.deepEqual(await look(documentWindow), ['dark', 'rgb(0, 0, 51)', true]);
    assert.equal(
      await onPage(documentWindow, 'return getComputedStyle(document.querySelector("#status-bar")).color'),
      'rgb(154, 160, 166)',
      'the status bar keeps the dark palette under the theme',
    );
    assert.deepEqual(await look(preferences), ['dark', dark, true]);

    await selectTheme('Light');
    await waitFor(async () => (await look(documentWindow))[1] === light, 'the light document window');
    await waitFor(async () => (await look(preferences))[0] === 'light', 'the light preferences window');
    assert.deepEqual(await look(documentWindow), ['light', light, true]);
    assert.deepEqual(await look(preferences), ['light', light, true]);
    assert.equal(await onPage(documentWindow, 'return document.adoptedStyleSheets.length'), 0, 'the user sheet is gone');
  });

  test('a theme that imports from the web and points at local files loads nothing outside the program', async () => {
    await onPage(documentWindow, 'window.__violations = []; return null;');
    await selectTheme('Outside');
    await waitFor(async () => (await look(documentWindow))[1] === 'rgb(250, 240, 230)', 'the theme applied');
    // The @import is dropped, the web font is blocked by the page's policy and the local file is out
    // of the page's reach: no request leaves the program.
    await waitFor(async () => (await onPage(documentWindow, 'return window.__violations')).length > 0, 'the blocked font');
    const [violations, resources, imported] = await onPage(
      documentWindow,
      `return [window.__violations, performance.getEntriesByType('resource').map((r) => r.name),
        [...document.adoptedStyleSheets[0].cssRules].some((r) => r instanceof CSSImportRule)]`,
    );
    assert.equal(imported, false);
    assert.deepEqual(resources.filter((name) => !name.startsWith('app://')), []);
    assert.deepEqual(violations, ['https://themes.example.invalid/outside.woff2']);
    assert.equal(await onPage(documentWindow, 'return getComputedStyle(document.body).backgroundImage'), 'url("file:///etc/hostname")');
    await selectTheme('Follow System');
  });

  test('a setting changed in the preferences window reaches the document window at once', async () => {
    await session.switchTo(preferences);
    await session.click('.preferences-section[data-section="appearance"]');
    await session.click('#setting-statusBarVisible');
    await waitFor(() => storedSettings().statusBarVisible === false, 'the setting stored');
    await waitFor(async () => (await onPage(documentWindow, 'return document.querySelector("#status-bar").hidden')) === true, 'the status bar hidden');

    await session.switchTo(preferences);
    await session.click('#setting-statusBarVisible');
    await waitFor(async () => (await onPage(documentWindow, 'return document.querySelector("#status-bar").hidden')) === false, 'the status bar back');
  });

  test('the zoom field stores a valid zoom, snaps back from one out of range, and follows the zoom keys', async () => {
    const zoomField = () => onPage(preferences, 'return document.querySelector("#setting-zoom").value');
    const typeZoom = async (text) => {
      await session.switchTo(preferences);
      await session.click('#setting-zoom');
      await session.pressKeys(CTRL, 'a');
      await session.typeText(`${text}${ENTER}`);
    };
    await typeZoom('105');
    await waitFor(() => storedSettings().zoom === 105, 'zoom 105 stored');
    await typeZoom('250');
    await waitFor(async () => (await zoomField()) === '105', 'the stored zoom shown again');
    assert.equal(storedSettings().zoom, 105);

    // The zoom keys of the document window: 105 steps down to 100, and the field shows it.
    await session.switchTo(documentWindow);
    await session.pressKeys(CTRL, SHIFT, '-');
    await waitFor(() => storedSettings().zoom === 100, 'zoom 100 stored');
    await waitFor(async () => (await zoomField()) === '100', 'the field follows');
  });
});
