import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { expectedTexts, judgeEdit, judgeUndo, wholeLines } from '../edit-judge.mjs';

// The edit trial's judge on hand-made saves: wrong ones it must reject, sound ones it must accept.
// A case is the file before and after, the texts shown before and after the edit, and the blocks
// the saved file reads as (by default, as shown).

const paragraphs = (...texts) => texts.map((text) => ({ path: 'paragraph', text }));

describe('the edit judge', () => {
  const file = 'Intro.\n\nSee the docs page now.\n\nLast one.\n';
  const lines = (from, to) => wholeLines(file, file.indexOf(from), file.indexOf(to) + to.length);
  const texts = ['Intro.', 'See the docs page now.', 'Last one.'];
  for (const { about, edit, shownTexts, saved, readBack, reach = ['See', 'now.'], fault } of [
    {
      about: 'Enter that split the paragraph, saved as two',
      edit: { kind: 'enter', index: 1, offset: 11 },
      shownTexts: ['Intro.', 'See the doc', 's page now.', 'Last one.'],
      saved: 'Intro.\n\nSee the doc\n\ns page now.\n\nLast one.\n',
      fault: null,
    },
    {
      about: 'Enter that made the text before the caret literal source',
      edit: { kind: 'enter', index: 1, offset: 11 },
      shownTexts: ['Intro.', 'See the [doc', 's page now.', 'Last one.'],
      saved: 'Intro.\n\nSee the [doc\n\ns page now.\n\nLast one.\n',
      fault: /did not do what it says/,
    },
    {
      about: 'a save that wrote the split and touched the next paragraph',
      edit: { kind: 'enter', index: 1, offset: 11 },
      shownTexts: ['Intro.', 'See the doc', 's page now.', 'Last one.'],
      saved: 'Intro.\n\nSee the doc\n\ns page now.\n\nLast one!\n',
      readBack: paragraphs('Intro.', 'See the doc', 's page now.', 'Last one.'),
      fault: /outside the edited blocks/,
    },
    {
      about: 'a save the file reads otherwise than shown',
      edit: { kind: 'delete', index: 1, offset: 4 },
      shownTexts: ['Intro.', 'See he docs page now.', 'Last one.'],
      saved: 'Intro.\n\nSee he docs page now.\n\nLast one.\n',
      readBack: paragraphs('Intro.', 'See he docs page now.', 'Last', 'one.'),
      fault: /reads otherwise than the view shows/,
    },
    {
      about: 'Delete that lifted the item instead of removing a letter',
      edit: { kind: 'item-delete', index: 1, offset: 0 },
      shownTexts: texts,
      saved: file,
      fault: /did not do what it says/,
    },
    {
      about: 'a join with the paragraph before, its blank line gone',
      edit: { kind: 'join', index: 1, offset: 0 },
      shownTexts: ['Intro.See the docs page now.', 'Last one.'],
      saved: 'Intro.See the docs page now.\n\nLast one.\n',
      reach: ['Intro.', 'now.'],
      fault: null,
    },
    {
      about: 'a word with a space typed, saved with CRLF line ends the file did not have',
      edit: { kind: 'word', index: 2, offset: 4, typed: 'ab c' },
      shownTexts: ['Intro.', 'See the docs page now.', 'Lastab c one.'],
      saved: file.replace('Last', 'Lastab c').replaceAll('\n', '\r\n'),
      reach: ['Last', 'one.'],
      fault: /line ends/,
    },
    {
      about: 'a letter over a selected word',
      edit: { kind: 'over', index: 1, offset: 8, end: 12, typed: 'q' },
      shownTexts: ['Intro.', 'See the q page now.', 'Last one.'],
      saved: file.replace('docs', 'q'),
      fault: null,
    },
  ]) {
    test(about, () => {
      const shown = paragraphs(...shownTexts);
      const wrong = judgeEdit({ edit, texts, shownTexts, shown, readBack: readBack ?? shown, before: file, saved, lines: lines(...reach) });
      if (fault) assert.match(wrong ?? 'accepted', fault);
      else assert.equal(wrong, null);
    });
  }

  test('a join may also leave the texts as they were (an item lifted, a heading lowered)', () => {
    assert.deepEqual(expectedTexts(['a', 'b'], { kind: 'join', index: 1, offset: 0 }), [['ab'], ['a', 'b']]);
  });

  test('Undo and a save must give back the very bytes', () => {
    assert.equal(judgeUndo(file, file), null);
    assert.match(judgeUndo('The quick\n\n&#x20;brown\n', 'The quick&#x20;brown\n') ?? 'accepted', /did not give back/);
  });
});
