import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CTRL, describeChange, pressKeys, saveAndWait, startWithCopy, startWithFolder, typeAfter, writeAndOpen } from '../editing.mjs';
import { keys, waitFor } from '../driver.mjs';
import { shownDialogs } from '../scripted-dialogs.mjs';

// Letters typed with real keys in and next to links of a file, each saved with Ctrl+S: the file on
// disk changes by that letter alone. References keep their form (a shortcut or collapsed one whose
// text changed becomes a full reference to its label), a letter at a link's end never makes a
// second link nor writes its address again, and a link whose text is partly emphasised stays one.
const fixture = new URL('../../web/src/editor/save/fixtures/cases/typed-links.md', import.meta.url).pathname;
const folder = join(process.env.SCRIBBET_E2E_WORK, 'typed-links-e2e');

/** Each step: where the caret goes (after or before a word), the letter, and the sound texts of the file after its save. */
const steps = [
  { word: 'ups', letter: 'Q', becomes: [['[upstream repository][1]', '[upsQtream repository][1]']] },
  { word: 'accou', letter: 'Q', becomes: [['[service accounts] first', '[service accouQnts][service accounts] first']] },
  { word: 'web', letter: 'Q', becomes: [['[web server][]', '[webQ server][web server]']] },
  { word: 'docs', letter: 'Q', becomes: [['docs,', 'docsQ,']] },
  { word: 'rest', letter: 'Q', becomes: [['rest.', 'restQ.']] },
  {
    word: 'them online',
    letter: 'l',
    becomes: [
      ['online](https://example.com/search?q=notes&lang=en) soon', 'onlinel](https://example.com/search?q=notes&lang=en) soon'],
      ['online](https://example.com/search?q=notes&lang=en) soon', 'online](https://example.com/search?q=notes&lang=en)l soon'],
    ],
  },
  {
    word: 'there',
    before: true,
    letter: 'h',
    becomes: [
      ['forum](https://example.com/forum?a=1&b=2)there', 'forum](https://example.com/forum?a=1&b=2)hthere'],
      ['forum](https://example.com/forum?a=1&b=2)there', 'forumh](https://example.com/forum?a=1&b=2)there'],
    ],
  },
  { word: 'below', letter: 'Q', becomes: [['below.', 'belowQ.']] },
];

describe('letters typed in and next to links', () => {
  let session;
  let path;

  before(async () => {
    ({ session, path } = await startWithCopy(fixture, folder));
  });
  after(async () => {
    await session?.end();
  });

  let text = readFileSync(fixture, 'utf8');
  for (const step of steps) {
    test(`"${step.letter}" typed ${step.before ? 'before' : 'after'} "${step.word}" is saved alone`, async () => {
      await typeAfter(session, step.word, step.letter, { after: !step.before });
      await saveAndWait(session, path);
      const saved = readFileSync(path, 'utf8');
      const sound = step.becomes.map(([from, to]) => {
        assert.ok(text.includes(from), `the file holds ${from}`);
        return text.replace(from, to);
      });
      assert.ok(sound.includes(saved), sound.map((expected) => describeChange(Buffer.from(expected), Buffer.from(saved))).join('; or '));
      assert.deepEqual(shownDialogs(), [], 'no question was asked');
      text = saved;
    });
  }
});

// Letters that make text read as an address (a mail address may not end in "-" or "_", one more
// letter makes it one), after a character reference that ends an address, and beside an address
// that a "_" ends: the file changes by the letter alone (the reference stays one; the address
// before it becomes a link, as it shows), and the view links what the file reads as an address.
describe('letters typed at bare addresses', () => {
  const start =
    'An opening paragraph.\n\nMail a.b-c_d@a.b_ today.\n\nmailto:a.b-c_d@a.b-\n\nSee www.e.com/b&amp; now.\n\nVisit www.e.com_ soon.\n\n' +
    'Also www.e.com/c&copy; and https://e.com/d&amp; then.\n';
  const steps = [
    // A letter typed before the blank in front of an address that a reference ends leaves the
    // address as the file wrote it.
    { word: 'See', letter: 's', from: 'See www', to: 'Sees www' },
    { word: 'Also', letter: 'o', from: 'Also www', to: 'Alsoo www' },
    { word: 'and', letter: 'd', from: 'and https', to: 'andd https' },
    { word: 'a.b-c_d@a.b_', letter: 'n', from: 'a.b_ today', to: 'a.b_n today', link: 'a.b-c_d@a.b_n' },
    { word: 'mailto:a.b-c_d@a.b-', letter: 'Q', from: 'a.b-\n', to: 'a.b-Q\n', link: 'a.b-c_d@a.b-Q' },
    // A letter in a later word leaves the address as the file wrote it, "&amp;" after it and all.
    { word: 'now', letter: 's', from: '&amp; now.', to: '&amp; nows.' },
    { word: ' nows.', before: true, letter: 't', from: 'www.e.com/b&amp; nows', to: '[www.e.com/b](https://www.e.com/b)&amp;t nows' },
    { word: 'Visit', letter: 'Q', from: 'Visit www', to: 'VisitQ www' },
  ];
  let session;
  let path;

  before(async () => {
    const where = join(process.env.SCRIBBET_E2E_WORK, 'typed-addresses-e2e');
    session = await startWithFolder(where);
    path = await writeAndOpen(session, join(where, 'addresses.md'), start);
  });
  after(async () => {
    await session?.end();
  });

  const links = () => session.execute('return [...window.__scribbetWindow.editor.view().dom.querySelectorAll("a")].map((a) => a.textContent);');
  let text = start;
  for (const step of steps) {
    test(`"${step.letter}" typed ${step.before ? 'before' : 'after'} "${step.word}" is saved alone`, async () => {
      await typeAfter(session, step.word, step.letter, { after: !step.before });
      await saveAndWait(session, path);
      const saved = readFileSync(path, 'utf8');
      assert.ok(text.includes(step.from), `the file holds ${step.from}`);
      const expected = text.replace(step.from, step.to);
      assert.equal(saved, expected, describeChange(Buffer.from(expected), Buffer.from(saved)));
      assert.deepEqual(shownDialogs(), [], 'no question was asked');
      if (step.link) {
        await pressKeys(session, keys.DOWN);
        await waitFor(async () => (await links()).includes(step.link), `a link shown as ${step.link}`);
      }
      text = saved;
    });
  }
});

// A letter typed far from an address the caret has just left: the address linked as the caret left
// its paragraph and the source shown where the caret arrived come in one batch, which reaches from
// one paragraph to the other; an address between them that the batch did not touch keeps the form
// the file wrote it in ("&amp;" after it), and the file changes by the letter alone.
test('a letter typed after moving past an address is saved alone', async () => {
  const where = join(process.env.SCRIBBET_E2E_WORK, 'typed-addresses-far-e2e');
  const start = 'Write to a.b-c_d@a.b_ soon.\n\nsee www.e.com/b&amp; now and *x* and **y**\n';
  const session = await startWithFolder(where);
  try {
    const path = await writeAndOpen(session, join(where, 'far.md'), start);
    await typeAfter(session, 'a.b-c_d@a.b_', 'n');
    await saveAndWait(session, path);
    const first = start.replace('a.b_ soon', 'a.b_n soon');
    assert.equal(readFileSync(path, 'utf8'), first);
    await pressKeys(session, CTRL, keys.END);
    await pressKeys(session, 's');
    await saveAndWait(session, path);
    const expected = first.replace('**y**\n', '**y**s\n');
    const saved = readFileSync(path, 'utf8');
    assert.equal(saved, expected, describeChange(Buffer.from(expected), Buffer.from(saved)));
    assert.deepEqual(shownDialogs(), [], 'no question was asked');
  } finally {
    await session.end();
  }
});
