import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { copyFileSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../driver.mjs';
import { fileSeed, trialFile } from '../save-trial.mjs';

// A short run of the save trial on every file of the corpus: random letters typed with real keys at
// random text positions, a save after each, and each save adds exactly the typed letter. The long
// run with a seed of one's own is `make trial-save`.
const corpus = new URL('../corpus/', import.meta.url).pathname;
const folder = join(process.env.SCRIBBET_E2E_WORK, 'save-trial-e2e');
const SEED = 20261215;
const KEYS = 15;

// Files whose links and references are not yet written back in the form they were read.
const LATER = new Set(['reference-links.md', 'link-emphasis.md', 'meeting-notes.md']);

describe(`random letters typed and saved (seed ${SEED})`, () => {
  let session;
  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    session = await Session.startPage();
  });
  after(() => session?.end());

  test('the trial tells a save that wrote more than the letter', async () => {
    const path = join(folder, 'spoiled.md');
    copyFileSync(join(corpus, 'todo.md'), path);
    // The writer doubles every "e" of what it writes anew: the letter's block no longer reads as typed.
    await session.execute('window.__scribbetWindow.editor.setSerializeHook((text) => text.replaceAll("e", "ee")); return null;');
    try {
      const { faults } = await trialFile(session, path, { seed: SEED, keys: 2, name: 'spoiled.md' });
      assert.ok(faults.length > 0, 'the spoiled saves are found');
    } finally {
      await session.execute('window.__scribbetWindow.editor.setSerializeHook(null); return null;');
    }
  });

  const files = readdirSync(corpus).filter((name) => name.endsWith('.md') && !LATER.has(name)).sort();
  for (const name of files) {
    test(name, async () => {
      const path = join(folder, name);
      copyFileSync(join(corpus, name), path);
      const { faults, keys } = await trialFile(session, path, { seed: fileSeed(SEED, name), keys: KEYS, name });
      assert.deepEqual(faults.map((f) => `${f.where ?? ''}: ${f.fault}`), []);
      assert.equal(keys, KEYS);
    });
  }
});
