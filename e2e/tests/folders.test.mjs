import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// The open folder in the real program: the folder opens through the File menu's folder dialog, the
// tree shows it, and a file is created, opened, renamed while open, saved under its new name and
// moved to the Trash from the tree by real keys; quick open finds a file by three letters.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'folders-e2e');
const trashInfo = join(process.env.XDG_DATA_HOME, 'Trash', 'info');

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ENTER = '\uE007';
const DELETE = '\uE017';
const F2 = '\uE032';
const F10 = '\uE03A';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

describe('the open folder, its tree and quick open', () => {
  let session;
  let label;

  async function pressKeys(...keys) {
    const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
    await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await session.call('DELETE', '/actions');
  }

  async function type(text) {
    await session.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }],
    });
    await session.call('DELETE', '/actions');
  }

  const title = () => session.execute('return document.title');
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });

  /** The names of the tree's rows below the root, in shown order. */
  const treeNames = () =>
    session.execute(`return [...document.querySelectorAll('.file-tree-root + .file-tree-group > .file-tree-item > .file-tree-row .file-tree-name')].map((e) => e.textContent)`);

  /** Clicks the tree row of the entry named `name` with the pointer. */
  async function clickRow(name) {
    // The tree's background refresh may replace the rows between finding and clicking: look again then.
    for (let attempt = 1; ; attempt += 1) {
      try {
        const found = await session.call('POST', '/elements', { using: 'css selector', value: '.file-tree-row' });
        for (const element of found) {
          const text = await session.call('GET', `/element/${element[ELEMENT]}/text`);
          if (text.trim() === name) return await session.call('POST', `/element/${element[ELEMENT]}/click`, {});
        }
        throw new Error(`no row named ${name}`);
      } catch (error) {
        if (attempt >= 5 || !String(error).includes('stale element')) throw error;
      }
    }
  }

  /** Gives the keyboard focus to the tree item named `name`, as Tab would. */
  const focusItem = (name) =>
    session.execute(
      `const [name] = arguments;
       const row = [...document.querySelectorAll('.file-tree-name')].find((e) => e.textContent === name);
       row.closest('.file-tree-item').focus();
       return document.activeElement.classList.contains('file-tree-item');`,
      name,
    );

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(join(folder, 'docs'), { recursive: true });
    mkdirSync(join(folder, 'Archive'));
    for (const name of ['b.md', 'A.md', 'img.png', '.hidden.md', 'file10.md', 'file2.md', 'notes.md.bak']) {
      writeFileSync(join(folder, name), `# ${name}\n`);
    }
    scriptAnswers();
    session = await Session.start();
    label = await session.label();
    await session.waitForPage();
    // The side bar, where the tree lives, is hidden at first.
    await menu('view.sidebar');
    await waitFor(() => session.execute('return document.querySelector("#sidebar")?.checkVisibility() === true'), 'the side bar');
  });
  after(async () => {
    await session?.end();
  });

  test('File › Open Folder… shows the folder: folders first, then Markdown files in natural order', async () => {
    scriptAnswers(folder);
    await menu('file.openFolder');
    await waitFor(async () => (await treeNames()).length > 0, 'the tree to list the folder');
    assert.deepEqual(await treeNames(), ['Archive', 'docs', 'A.md', 'b.md', 'file2.md', 'file10.md']);
    assert.deepEqual(shownDialogs().map((d) => d.dialog), ['open']);
    assert.equal(await session.execute('return document.querySelector(".file-tree-root").textContent'), 'folders-e2e');
  });

  test('a file created, opened, renamed while open and saved lands under its new name', async () => {
    scriptAnswers();
    assert.equal(await focusItem('folders-e2e'), true);
    await pressKeys(SHIFT, F10);
    await waitFor(() => session.execute('return document.activeElement?.textContent === "New File"'), 'the context menu');
    await pressKeys(ENTER);
    await waitFor(() => session.execute('return document.activeElement?.classList.contains("file-tree-rename")'), 'the rename box');
    assert.ok(existsSync(join(folder, 'Untitled.md')));
    // The name without its extension is selected: typing replaces it.
    await type('note');
    await pressKeys(ENTER);
    await waitFor(() => existsSync(join(folder, 'note.md')), 'note.md');
    assert.equal(existsSync(join(folder, 'Untitled.md')), false);

    await clickRow('note.md');
    await waitFor(async () => (await title()) === 'note.md - Scribbet', 'note.md to open');

    await focusItem('note.md');
    await pressKeys(F2);
    await waitFor(() => session.execute('return document.activeElement?.classList.contains("file-tree-rename")'), 'the rename box');
    await type('moved');
    await pressKeys(ENTER);
    await waitFor(async () => (await title()) === 'moved.md - Scribbet', 'the session to follow the rename');
    assert.equal(await session.execute('return window.__scribbetWindow.session.currentPath()'), join(folder, 'moved.md'));
    assert.ok((await treeNames()).includes('moved.md'));

    await session.execute('window.__scribbetWindow.editor.focus(); return null;');
    await type('Hello');
    await waitFor(async () => (await title()).startsWith('*'), 'the dirty title');
    await pressKeys(CTRL, 's');
    await waitFor(async () => (await title()) === 'moved.md - Scribbet', 'the save');
    assert.equal(readFileSync(join(folder, 'moved.md'), 'utf8').trim(), 'Hello');
    assert.equal(existsSync(join(folder, 'note.md')), false);
    assert.deepEqual(shownDialogs(), []);
  });

  test('Delete moves the open file to the Trash after asking, with a record to restore it', async () => {
    const path = join(folder, 'moved.md');
    scriptAnswers('Yes', 'OK');
    await focusItem('moved.md');
    await pressKeys(DELETE);
    await waitFor(() => !existsSync(path), 'moved.md to leave the folder');
    await waitFor(() => shownDialogs().length === 2, 'the notice');
    const [question, notice] = shownDialogs();
    assert.equal(question.message, 'Move "moved.md" to the Trash? The open document "moved.md" stays open in the editor.');
    assert.equal(notice.message, '"moved.md" was moved to the Trash. It stays open; Save writes it again at its old place, Save As stores it elsewhere.');
    const records = readdirSync(trashInfo).map((name) => readFileSync(join(trashInfo, name), 'utf8'));
    assert.ok(records.some((text) => text.includes(`\nPath=${path}\n`)), records.join('\n'));
    await waitFor(async () => !(await treeNames()).includes('moved.md'), 'the tree to drop moved.md');
    assert.equal(await title(), '*moved.md - Scribbet');
  });

  test('quick open finds a file of the folder by three letters', async () => {
    scriptAnswers("Don't Save");
    await session.execute('window.__scribbetWindow.editor.focus(); return null;');
    await pressKeys(CTRL, 'p');
    await waitFor(() => session.execute('return document.activeElement?.classList.contains("quick-open-query")'), 'the quick open box');
    await type('fi1');
    await waitFor(
      () => session.execute('return document.querySelector("#quick-open-item-0 .quick-open-name")?.textContent === "file10.md"'),
      'file10.md as the first result',
    );
    assert.equal(await session.execute('return document.querySelectorAll(".quick-open-item").length'), 1);
    await pressKeys(ENTER);
    await waitFor(async () => (await title()) === 'file10.md - Scribbet', 'file10.md to open');
    assert.equal(await session.execute('return document.querySelector("#quick-open").hidden'), true);
  });
});
