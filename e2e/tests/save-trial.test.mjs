import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, keys, waitFor } from '../driver.mjs';
import { clickOn, describeChange, openFile, placeCaret, saveAndWait, typeAfter, windowTitle } from '../editing.mjs';
import { exampleDocuments } from '../commonmark-examples.mjs';
import { fileSeed, spoilSaves, trialFile } from '../save-trial.mjs';
import { seededRandom } from '../seeded-random.mjs';

// A short run of the save trial on every file of the corpus and on a sample of the CommonMark
// examples: random letters and short sequences of letters typed with real keys at random text
// positions, a save after each, and each save adds exactly the typed letter. The long run with a seed
// of one's own is `make trial-save`.
const corpus = new URL('../corpus/', import.meta.url).pathname;
const folder = join(process.env.SCRIBBET_E2E_WORK, 'save-trial-e2e');
const SEED = 20261215;
const KEYS = 13;
// The sample of examples, and the keys typed into each.
const EXAMPLES = 14;
const EXAMPLE_KEYS = 2;
const examples = await exampleDocuments();
const pick = seededRandom(SEED);
const sample = Array.from({ length: EXAMPLES }, () => examples.splice(Math.floor(pick() * examples.length), 1)[0]);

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
    const restoreSaves = await spoilSaves(session);
    try {
      const { faults } = await trialFile(session, path, { seed: SEED, keys: 2, name: 'spoiled.md' });
      assert.ok(faults.length > 0, 'the spoiled saves are found');
    } finally {
      await restoreSaves();
    }
  });

  test('no key is placed inside a letter with combining marks, where no caret can stand', async () => {
    const path = join(folder, 'combining.md');
    writeFileSync(path, `An opening line.\n\n${'e\u0301n\u0303o\u0308\u0304'.repeat(10)}\n\nA closing line.\n`);
    const { faults } = await trialFile(session, path, { seed: SEED, keys: 8, name: 'combining.md' });
    assert.deepEqual(faults, []);
  });

  // A letter after a word of a corpus file, and the blocks around it that must keep their bytes.
  // `source` is the text the word ends, when the letter goes after more than the word.
  for (const [index, { file, word, source = word, about }] of [
    { file: 'release-notes.md', word: 'packages', about: 'an anchor line after the list keeps its tags' },
    { file: 'release-notes.md', word: 'reload', about: 'escaped underscores on the line keep their escapes' },
    { file: 'loose-list.md', word: 'questions', about: 'a loose "-" list of link-first wrapped items keeps its markers' },
    { file: 'open-table.md', word: 'Quiet', about: 'a row without a closing pipe keeps its trailing blanks' },
    { file: 'garden-readme.md', word: 'where.', source: 'where._', about: 'it joins the open source of the emphasis it ends' },
  ].entries()) {
    test(`${file}: a letter after "${word}" is all the save writes (${about})`, async () => {
      // A folder of its own: the file shown before may be this one, which the disk watch would load again.
      const path = join(folder, `letter-${index}`, file);
      mkdirSync(join(folder, `letter-${index}`), { recursive: true });
      copyFileSync(join(corpus, file), path);
      const original = readFileSync(path, 'utf8');
      await openFile(session, path);
      await typeAfter(session, word, 'Q');
      await saveAndWait(session, path);
      const saved = readFileSync(path);
      assert.equal(saved.toString('utf8'), original.replace(source, `${source}Q`), describeChange(Buffer.from(original), saved));
    });
  }

  // A comment on a line of its own is edited in its source view, opened by a click on it; one inside a
  // list item's text opens as source beside the caret. Each key lands in the comment's text.
  for (const [index, { name, reach, from, to }] of [
    {
      name: 'a comment between blocks',
      reach: async () => {
        await clickOn(session, '.md-html-preview.md-html-muted');
        for (let i = 0; i < 6; i++) await session.pressKeys(keys.LEFT);
      },
      from: '\n<!-- added: v1.2 -->\n',
      to: '\n<!-- added: v1Q.2 -->\n',
    },
    {
      name: 'a comment inside a list item',
      reach: async () => {
        assert.equal(await placeCaret(session, 'config', { after: true }), true);
        for (let i = 0; i < 8; i++) await session.pressKeys(keys.RIGHT);
      },
      from: '. <!-- added: v1.2 -->',
      to: '. <!-- aQdded: v1.2 -->',
    },
  ].entries()) {
    test(`a letter typed inside ${name} is saved inside it`, async () => {
      const path = join(folder, `comments-${index}.md`);
      copyFileSync(join(corpus, 'release-notes.md'), path);
      const original = readFileSync(path, 'utf8');
      await openFile(session, path);
      await reach();
      await session.typeText('Q');
      await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title');
      await saveAndWait(session, path);
      const saved = readFileSync(path);
      assert.equal(saved.toString('utf8'), original.replace(from, to), describeChange(Buffer.from(original), saved));
    });
  }

  const files = readdirSync(corpus).filter((name) => name.endsWith('.md')).sort();
  for (const name of files) {
    test(name, async () => {
      const path = join(folder, name);
      copyFileSync(join(corpus, name), path);
      const { faults, keys } = await trialFile(session, path, { seed: fileSeed(SEED, name), keys: KEYS, name });
      assert.deepEqual(faults.map((f) => `${f.where ?? ''}: ${f.fault}`), []);
      assert.equal(keys, KEYS);
    });
  }

  for (const { name, text } of sample) {
    test(`example ${name}`, async () => {
      const path = join(folder, name);
      writeFileSync(path, text);
      const { faults, keys } = await trialFile(session, path, { seed: fileSeed(SEED, name), keys: EXAMPLE_KEYS, name });
      assert.deepEqual(faults.map((f) => `${f.where ?? ''}: ${f.fault}`), []);
      assert.equal(keys, EXAMPLE_KEYS);
    });
  }
});
