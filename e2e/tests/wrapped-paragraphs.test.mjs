import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { describeChange, saveAndWait, startWithCopy, typeAfter } from '../editing.mjs';
import { shownDialogs } from '../scripted-dialogs.mjs';

// Typing in paragraphs wrapped over several lines, in the real program: each paragraph of the file
// holds a construct (reference links and images of every form, footnotes, emphasis, escapes,
// entities, inline HTML, autolinks, code spans, hard breaks) and, on another line, a word "editNN"
// after which a letter is typed. One save must change the file by those letters and nothing else.
const fixture = new URL('../../web/src/editor/save/fixtures/cases/wrapped-constructs.md', import.meta.url).pathname;
const folder = join(process.env.SCRIBBET_E2E_WORK, 'wrapped-e2e');
const path = join(folder, 'wrapped-constructs.md');

const original = readFileSync(fixture, 'utf8');
const words = original.match(/edit\d\d/g);
const expected = original.replace(/edit\d\d/g, '$&Q');
const paragraphs = (text) => text.split('\n\n');

describe('typing next to constructs in wrapped paragraphs', () => {
  let session;
  let saved;

  before(async () => {
    ({ session } = await startWithCopy(fixture, folder));
    for (const word of words) await typeAfter(session, word, 'Q');
    await saveAndWait(session, path);
    saved = readFileSync(path, 'utf8');
  });
  after(async () => {
    await session?.end();
  });

  const cases = paragraphs(expected)
    .map((paragraph, index) => ({ paragraph, index }))
    .filter(({ paragraph }) => /edit\d\dQ/.test(paragraph));
  for (const { paragraph, index } of cases) {
    test(`${JSON.stringify(paragraph)} is written as typed`, () => {
      assert.equal(paragraphs(saved)[index], paragraph);
    });
  }

  test('the file changed by the typed letters alone, byte for byte', () => {
    assert.equal(saved, expected, describeChange(Buffer.from(expected), Buffer.from(saved)));
    assert.deepEqual(shownDialogs(), [], 'no question was asked');
  });
});
