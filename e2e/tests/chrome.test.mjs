import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keys, Session, waitFor } from '../driver.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// The window chrome in the real program: the status bar's word count, the zoom keys and the view
// toggles, with real keys and clicks. Sessions of a run share one configuration folder: the
// settings file is removed before and after.
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json');
const { CTRL, SHIFT, ESCAPE, LEFT } = keys;

const storedSettings = () => (existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, 'utf8')) : {});

describe('the chrome of a document window', () => {
  let session;
  let label;

  const text = (css) => session.execute('const [css] = arguments; return document.querySelector(css)?.textContent ?? null;', css);
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });

  before(async () => {
    rmSync(settingsFile, { force: true });
    session = await Session.start();
    label = await session.label();
    await waitFor(() => text('#status-bar .status-words'), 'the first count');
  });
  after(async () => {
    await session?.end();
    rmSync(settingsFile, { force: true });
  });

  test('the status bar counts the words of the document, then of a selection', async () => {
    assert.equal(await text('.status-words'), '0 words');
    await session.click('#editor [contenteditable="true"]');
    await session.call('POST', `/element/${await session.element('#editor [contenteditable="true"]')}/value`, {
      text: 'alpha beta gamma delta',
    });
    await waitFor(async () => (await text('.status-words')) === '4 words', '4 words');

    for (let i = 0; i < 3; i += 1) await session.pressKeys(CTRL, SHIFT, LEFT);
    await waitFor(async () => (await text('.status-words')) === '3 words selected', 'the selection count');
    await session.click('.status-words');
    assert.equal(await text('.status-popup-title'), 'Selection');
    assert.deepEqual(
      await session.execute('return [...document.querySelectorAll(".status-popup dt, .status-popup dd")].map((e) => e.textContent)'),
      ['Words', '3', 'Characters', '16', 'Characters (no spaces)', '14', 'Lines', '1', 'Paragraphs', '1', 'Reading time', '1 min'],
    );
    // Escape closes the popup and goes no further: the selection stays.
    await session.pressKeys(ESCAPE);
    assert.equal(await session.execute('return document.querySelector(".status-popup").hidden'), true);
    assert.equal(await session.execute('return getSelection().toString()'), 'beta gamma delta');

    await session.pressKeys(LEFT);
    await waitFor(async () => (await text('.status-words')) === '4 words', 'the document count again');
  });

  test('the zoom keys zoom the page and store the zoom', async () => {
    const width = () => session.execute('return window.innerWidth');
    const full = await width();
    await session.pressKeys(CTRL, SHIFT, '=');
    await waitFor(() => storedSettings().zoom === 110, 'zoom 110 stored');
    await waitFor(async () => Math.abs((await width()) - full / 1.1) <= 1, 'the page zoomed to 110 %');
    await session.pressKeys(CTRL, SHIFT, '-');
    await session.pressKeys(CTRL, SHIFT, '-');
    await waitFor(() => storedSettings().zoom === 90, 'zoom 90 stored');
    await waitFor(async () => Math.abs((await width()) - full / 0.9) <= 1, 'the page zoomed to 90 %');
    await session.pressKeys(CTRL, SHIFT, '0');
    await waitFor(() => storedSettings().zoom === 100, 'zoom 100 stored');
    await waitFor(async () => (await width()) === full, 'the page back at 100 %');
  });

  test('the View menu shows and hides the side bar and the status bar, and stores them', async () => {
    const shown = () =>
      session.execute('return ["#sidebar", "#status-bar"].map((css) => getComputedStyle(document.querySelector(css)).display !== "none")');
    assert.deepEqual(await shown(), [false, true]);
    await menu('view.outline');
    await waitFor(() => storedSettings().sidebarVisible === true && storedSettings().sidebarPanel === 'outline', 'the stored side bar');
    assert.deepEqual(await shown(), [true, true]);
    assert.equal(await text('#sidebar-outline'), 'No headings');
    assert.equal(await session.execute('return document.querySelector("#sidebar-outline").hidden'), false);
    // The editor moves over by the side bar's width.
    assert.equal(
      await session.execute('return Math.round(document.querySelector("#editor").getBoundingClientRect().left)'),
      await session.execute('return Math.round(document.querySelector("#sidebar").getBoundingClientRect().right)'),
    );

    await session.click('#sidebar-tab-files');
    await waitFor(() => storedSettings().sidebarPanel === 'files', 'the files panel stored');
    assert.equal(await text('#sidebar-files .sidebar-empty'), 'No folder open');

    await menu('view.statusBar');
    await menu('view.sidebar');
    await waitFor(() => storedSettings().statusBarVisible === false && storedSettings().sidebarVisible === false, 'both hidden');
    assert.deepEqual(await shown(), [false, false]);
    await menu('view.statusBar');
    await waitFor(() => storedSettings().statusBarVisible === true, 'the status bar back');
  });

  test('Help › About shows the product name and the version', async () => {
    scriptAnswers('OK');
    await menu('help.about');
    await waitFor(() => shownDialogs().length === 1, 'the About box');
    const [about] = shownDialogs();
    assert.deepEqual([about.dialog, about.title, about.kind, about.message], ['message', 'About Scribbet', 'info', 'Scribbet\nVersion 0.1.0']);
  });

  test('the right-click menu offers editing and spelling, none of the other items of the web engine', async () => {
    await session.click('#editor [contenteditable="true"]');
    await session.call('POST', `/element/${await session.element('#editor [contenteditable="true"]')}/value`, { text: ' wrdo' });
    await session.pressKeys(CTRL, 'a');
    scriptAnswers();
    // The web engine asks for its menu on a real press of the right button (XTEST, by xdotool);
    // the view sits under the window's menu bar.
    const [x, y] = await session.execute(
      `const box = document.querySelector('#editor .ProseMirror p').getBoundingClientRect();
       return [Math.round(window.screenX + box.left + 20), Math.round(window.screenY + window.outerHeight - window.innerHeight + box.top + box.height / 2)];`,
    );
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '3']);
    await waitFor(() => shownDialogs().length === 1, 'the right-click menu');
    const [shown] = shownDialogs();
    const labels = shown.items.map((label) => label.replace(/_/g, ''));
    assert.equal(shown.dialog, 'context-menu');
    for (const label of ['Cut', 'Copy', 'Paste', 'Select All']) assert.ok(labels.includes(label), `${label} in ${labels}`);
    for (const label of ['Font', 'Insert Unicode Control Character', 'Ignore Spelling', 'Learn Spelling', 'Input Methods']) {
      assert.ok(!labels.includes(label), `${label} in ${labels}`);
    }
    assert.notEqual(labels[0], '-');
    assert.notEqual(labels.at(-1), '-');
  });
});
