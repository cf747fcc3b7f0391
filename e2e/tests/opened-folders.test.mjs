import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { runSecondStart, Session, waitFor } from '../driver.mjs';
import { openFile } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// A folder the user opens (named at the start, chosen with File › Open Folder… or named by a later
// start) shows in the window it went to: the side bar with its Files panel, the window in front.
const work = process.env.SCRIBBET_E2E_WORK;
const top = join(work, 'opened-folders-e2e');
const folders = ['at-start', 'from-dialog', 'later-start'].map((name) => join(top, name));

/** The title of the X window that has the input focus. */
function focusedTitle() {
  try {
    return execFileSync('xdotool', ['getwindowfocus', 'getwindowname'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

describe('a folder the user opens', () => {
  let session;
  let label;
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });

  /** Whether the side bar is shown with its Files panel, and the name at the tree's root. */
  const shown = () =>
    session.execute(
      `return [
         document.querySelector('#sidebar').checkVisibility(),
         document.querySelector('.sidebar-tab[aria-selected="true"]')?.dataset.panel,
         document.querySelector('#sidebar-files').checkVisibility() && document.querySelector('.file-tree-root')?.textContent,
       ]`,
    );

  /** Hides the side bar, its Outline panel chosen, as a user leaves it. */
  async function hideOnOutline() {
    await session.click('#sidebar-tab-outline');
    await menu('view.sidebar');
    await waitFor(async () => (await shown())[0] === false, 'the side bar to hide');
  }

  before(async () => {
    rmSync(top, { recursive: true, force: true });
    for (const folder of folders) {
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'notes.md'), '# Notes\n');
    }
    writeFileSync(join(top, 'open.md'), '# Open\n');
    session = await Session.start([folders[0]]);
    label = await session.label();
    await session.waitForPage();
  });
  after(async () => {
    await session?.end();
  });

  test('named at the start, it shows in the side bar of the first window', async () => {
    const own = await session.call('GET', '/window');
    await session.switchToLabel('main');
    await session.waitForPage();
    await waitFor(async () => (await shown())[2] === 'at-start', 'the start folder in the side bar');
    assert.deepEqual(await shown(), [true, 'files', 'at-start']);
    await session.switchTo(own);
  });

  test('chosen with File › Open Folder…, it shows in the side bar on its Files panel', async () => {
    await hideOnOutline();
    scriptAnswers(folders[1]);
    await menu('file.openFolder');
    await waitFor(async () => (await shown())[2] === 'from-dialog', 'the chosen folder in the side bar');
    assert.deepEqual(await shown(), [true, 'files', 'from-dialog']);
  });

  test('named by a later start while a document is open, it shows in the window it went to, in front', async () => {
    await openFile(session, join(top, 'open.md'));
    await hideOnOutline();
    const { code } = await runSecondStart([folders[2]]);
    assert.equal(code, 0);
    await waitFor(async () => (await shown())[2] === 'later-start', 'the folder in the side bar');
    assert.deepEqual(await shown(), [true, 'files', 'later-start']);
    await waitFor(() => focusedTitle() === 'open.md - Scribbet', 'the window to be in front');
  });
});
