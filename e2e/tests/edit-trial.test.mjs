import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../driver.mjs';
import { fileSeed, spoilSaves } from '../save-trial.mjs';
import { editTrial } from '../edit-trial.mjs';

// A short run of the edit trial on five files of the corpus: 20 random edits made with real keys, each
// saved and judged, then undone and saved again, which must give back the file's bytes. The sample
// makes the kinds of edit that save exactly today: Backspace inside text, a word with a space typed,
// and a letter typed over a selected word. Enter, Delete, joins at a block's start, and undoing an
// edit inside a shortcut or collapsed reference (which the seed does not reach here) still fault:
// they run in the long trial (`make trial-save`, EDITS and EDIT_KINDS).
const corpus = new URL('../corpus/', import.meta.url).pathname;
const folder = join(process.env.SCRIBBET_E2E_WORK, 'edit-trial-e2e');
const SEED = 20261218;
const EDITS = 4;
const KINDS = ['backspace', 'word', 'over'];
const FILES = ['garden-readme.md', 'meeting-notes.md', 'release-notes.md', 'todo.md', 'travel-journal.md'];

describe(`random edits saved and undone (seed ${SEED})`, () => {
  let session;
  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    session = await Session.startPage();
  });
  after(() => session?.end());

  test('the trial tells a save that wrote more than the edit', async () => {
    const path = join(folder, 'spoiled.md');
    copyFileSync(join(corpus, 'todo.md'), path);
    const restoreSaves = await spoilSaves(session);
    try {
      const { faults } = await editTrial(session, path, { seed: SEED, edits: 1, kinds: ['word'], name: 'spoiled.md' });
      assert.ok(faults.length > 0, 'the spoiled save is found');
    } finally {
      await restoreSaves();
    }
  });

  for (const name of FILES) {
    test(name, async () => {
      const path = join(folder, name);
      copyFileSync(join(corpus, name), path);
      const { faults, made } = await editTrial(session, path, { seed: fileSeed(SEED, name), edits: EDITS, kinds: KINDS, name });
      assert.deepEqual(faults.map((f) => `${f.where}: ${f.fault}`), []);
      assert.equal(Object.values(made).reduce((a, b) => a + b, 0), EDITS);
    });
  }
});
