import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { LONG_WAIT_MS, Session, waitFor } from '../driver.mjs';
import { CTRL, pressKeys, useSettings } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// A folder past the caps of the listing (5,000 entries) and of quick open's walk (10,000 files) in
// the real program: the tree shows the folder's first 5,000 in its own order and says that there
// are more; quick open says that it searched only part of the folder.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'large-folders-e2e');
const name = (i) => `note-${String(i).padStart(5, '0')}.md`;

describe('a folder past the caps', () => {
  let session;
  let label;
  let sidebarWas;
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });

  /** The names of the rows under the folder `many`, in shown order, and the line below them. */
  const underMany = () =>
    session.execute(`
      const row = [...document.querySelectorAll('.file-tree-name')].find((e) => e.textContent === 'many');
      const group = row?.closest('.file-tree-item').querySelector(':scope > .file-tree-group');
      if (!group) return null;
      return {
        names: [...group.querySelectorAll(':scope > .file-tree-item .file-tree-name')].map((e) => e.textContent),
        more: group.querySelector(':scope > .file-tree-more')?.textContent ?? null,
      };`);

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(join(folder, 'many'), { recursive: true });
    mkdirSync(join(folder, 'others'));
    writeFileSync(join(folder, 'top.md'), '# Top\n');
    // Made in a scrambled order, so that the system's listing order is not the names' order.
    const order = Array.from({ length: 6000 }, (_, i) => (i * 2459) % 6000);
    for (const i of order) writeFileSync(join(folder, 'many', name(i)), '');
    for (let i = 0; i < 4500; i += 1) writeFileSync(join(folder, 'others', `other-${i}.md`), '');
    scriptAnswers();
    session = await Session.start();
    label = await session.label();
    await session.waitForPage();
    // The side bar's state is a setting an earlier test file may have left either way: shown here,
    // and given back as it was when this file ends.
    sidebarWas = await session.execute('return window.__scribbetWindow.store.current().sidebarVisible');
    await useSettings(session, { sidebarVisible: true });
    await waitFor(() => session.execute('return document.querySelector("#sidebar")?.checkVisibility() === true'), 'the side bar');
    scriptAnswers(folder);
    await menu('file.openFolder');
    await waitFor(() => session.execute('return document.querySelectorAll(".file-tree-row").length === 4'), 'the tree to list the folder');
  });

  after(async () => {
    if (sidebarWas !== undefined) await useSettings(session, { sidebarVisible: sidebarWas });
    await session?.end();
  });

  test('the tree shows the first 5,000 entries by name and says that the folder holds more', async () => {
    // The folder's item takes the focus, as Tab would; ArrowRight opens it.
    assert.equal(
      await session.execute(`
        const row = [...document.querySelectorAll('.file-tree-name')].find((e) => e.textContent === 'many');
        row.closest('.file-tree-item').focus();
        return document.activeElement.classList.contains('file-tree-item');`),
      true,
    );
    await pressKeys(session, '\uE014');
    await waitFor(async () => (await underMany())?.names.length > 0, 'many to open', LONG_WAIT_MS);
    const shown = await underMany();
    assert.deepEqual(shown.names, Array.from({ length: 5000 }, (_, i) => name(i)));
    assert.equal(shown.more, 'This folder holds more than 5,000 entries; only the first 5,000 are listed.');
    // The root holds few: no such line there.
    assert.equal(await session.execute('return document.querySelectorAll(".file-tree-more").length'), 1);
  });

  test('quick open says that it searched only part of the folder', async () => {
    const walked = await session.executeAsync(
      `window.__scribbetWindow.folders.workspace.listFiles(['md']).then((listing) => arguments[0](listing.files))`,
    );
    assert.equal(walked.length, 10000);
    const walkedNames = new Set(walked.map((path) => path.slice(path.lastIndexOf('/') + 1)));
    const missed = [...Array.from({ length: 6000 }, (_, i) => name(i)), ...Array.from({ length: 4500 }, (_, i) => `other-${i}.md`)].find(
      (file) => !walkedNames.has(file),
    );
    await session.execute('window.__scribbetWindow.editor.focus(); return null;');
    await pressKeys(session, CTRL, 'p');
    await waitFor(() => session.execute('return document.activeElement?.classList.contains("quick-open-query")'), 'the quick open box');
    await session.typeText(missed.replace('.md', ''));
    const state = () =>
      session.execute(`
        const more = document.querySelector('.quick-open-more');
        return {
          status: document.querySelector('.quick-open-status').textContent,
          more: more && !more.hidden ? more.textContent : null,
        };`);
    await waitFor(async () => (await state()).status !== 'Loading…', 'the walk', LONG_WAIT_MS);
    assert.deepEqual(await state(), { status: 'No matching files', more: 'Only the first 10,000 files of the folder are searched.' });
    await pressKeys(session, '\uE00C');
    await waitFor(() => session.execute('return document.querySelector("#quick-open").hidden'), 'quick open to close');
  });
});
