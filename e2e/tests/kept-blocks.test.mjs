import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keys, Session, waitFor } from '../driver.mjs';
import { CTRL, describeChange, placeCaret, pressKeys, saveAndWait, SHIFT, typeAfter, typeKeys, windowTitle, writeAndOpen } from '../editing.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// A letter typed in one block of a file and saved with Ctrl+S in the real program: every block it
// was not typed in keeps its bytes, when the typed block must be read with its neighbours, and when
// the typed block cannot be written to read back as shown and the user saves it anyway.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'kept-blocks-e2e');

/** A list indented by `indent` whose item holds a second line, indented code and a quote, between two paragraphs. */
function indentedList(indent) {
  const inner = ' '.repeat(indent.length + 4);
  return (
    `# Example\n\nAn opening paragraph.\n\n${indent}1.  A paragraph\n${inner}with two lines.\n\n` +
    `${inner}    indented code\n\n${inner}> A block quote.\n\nA closing paragraph after the example.\n`
  );
}

const references =
  '# Guide notes\n\n' +
  'See the **[Project Guide]** for a complete introduction\nto the project, and [the API][api] for the calls.\n\n' +
  '[Project Guide]: https://example.com/guide\n\n\n' +
  '[api]: https://example.com/api "API"\n\n' +
  '*   A list written with   wide markers\n*   and a second item\n\n' +
  'Closing words with a [shortcut][] link.\n\n' +
  '[shortcut]: <https://example.com/short>\n';

describe('blocks not typed in keep their bytes', () => {
  let session;
  const setSerializeHook = (script) => session.execute(`window.__scribbetWindow.editor.setSerializeHook(${script}); return null;`);

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
  });

  for (const [name, indent] of [
    ['three', '   '],
    ['two', '  '],
  ]) {
    test(`a letter typed after a list indented by ${name} spaces leaves the list, its indented code and its quote as written`, async () => {
      const text = indentedList(indent);
      const path = await writeAndOpen(session, join(folder, `list-${name}.md`), text);
      await typeAfter(session, 'af', 't');
      await saveAndWait(session, path);
      const saved = readFileSync(path);
      assert.equal(saved.toString('utf8'), text.replace('after', 'aftter'), describeChange(Buffer.from(text), saved));
      assert.deepEqual(shownDialogs(), []);
    });
  }

  test('"Save Anyway" writes only the block that does not read back; references and definitions stay as they stood', async () => {
    const path = await writeAndOpen(session, join(folder, 'references.md'), references);
    // The last letter of a word typed over (a letter only inserted goes into the file as it
    // stands, without the writer).
    assert.equal(await placeCaret(session, 'complete', { after: true }), true);
    await pressKeys(session, SHIFT, '\uE012');
    await typeKeys(session, 'Q');
    await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title');
    // The writer turns the typed letter into another one, so the typed block reads back otherwise.
    await setSerializeHook(`(text) => text.replaceAll('Q', 'X')`);
    try {
      scriptAnswers('Save Anyway');
      await saveAndWait(session, path);
    } finally {
      await setSerializeHook('null');
    }
    const [question, ...rest] = shownDialogs();
    assert.equal(question?.message.split('\n')[0], 'references.md cannot be saved exactly as shown: block 2 (paragraph) reads back differently.');
    assert.deepEqual(rest, []);
    const anyway = references.replace('complete', 'completX');
    const saved = readFileSync(path);
    assert.equal(saved.toString('utf8'), anyway, describeChange(Buffer.from(references), saved));

    // The next letter, typed in another block, is written alone and asks nothing.
    scriptAnswers();
    await typeAfter(session, 'Closing', 's');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), anyway.replace('Closing', 'Closings'));
    assert.deepEqual(shownDialogs(), []);
    assert.equal(await windowTitle(session), 'references.md - Scribbet');
  });

  test('"Save Anyway" after a letter in an empty item that then takes in the code after it: the next letter too keeps the bullet and every other block', async () => {
    const text = 'An opening paragraph.\n\n-\n\n      code\n\nA closing paragraph.\n';
    const path = await writeAndOpen(session, join(folder, 'empty-item.md'), text);
    await session.execute(
      `const view = window.__scribbetWindow.editor.view();
       let at = -1;
       view.state.doc.descendants((node, pos) => {
         if (at < 0 && node.type.name === 'list_item') at = pos + 2;
         return at < 0;
       });
       view.focus();
       view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.near(view.state.doc.resolve(at))));
       return null;`,
    );
    await typeKeys(session, 'v');
    await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title');
    const question = 'empty-item.md cannot be saved exactly as shown: the file reads back as 3 blocks instead of 4: block 2 (bullet list) runs into a block beside it.';
    for (const [letters, written] of [
      ['v', text.replace('-\n', '- v\n')],
      ['vw', text.replace('-\n', '- vw\n')],
    ]) {
      if (letters === 'vw') await typeAfter(session, 'v', 'w');
      scriptAnswers('Save Anyway');
      await saveAndWait(session, path);
      assert.deepEqual(shownDialogs().map((d) => d.message.split('\n')[0]), [question]);
      const saved = readFileSync(path);
      assert.equal(saved.toString('utf8'), written, describeChange(Buffer.from(text), saved));
    }
    scriptAnswers();
  });
});

// Enter or Backspace at a block's start, saved with Ctrl+S, then undone with Ctrl+Z and saved again:
// the file is given back byte for byte, the blocks the undo shows again written as the file held them.
describe('an edit saved and undone gives the file back', () => {
  let session;

  before(async () => {
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
  });

  for (const { name, text, caret, key } of [
    // Enter before the space after "quick": the new paragraph starts with a space, saved as a reference.
    { name: 'Enter before a space', text: 'Intro.\n\nThe quick brown fox.\n', caret: ['quick', { after: true }], key: keys.ENTER },
    { name: 'Backspace in a shortcut reference', text: 'Works with [user accounts] and more.\n\n[user accounts]: https://example.com/u\n', caret: ['accou', { after: true }], key: keys.BACKSPACE },
    { name: 'a paragraph joined to an ATX heading', text: '## Head line\n\nFirst line,\nsecond line.\n', caret: ['First', {}], key: keys.BACKSPACE },
    { name: 'an item joined in a list numbered with ones', text: '1. One step with a [link\nthat wraps](/u).\n1. Two step.\n1. Three step.\n', caret: ['Two', {}], key: keys.BACKSPACE },
    { name: 'a paragraph joined to a link', text: '[docs](https://example.com/d)\n\nNext para here.\n', caret: ['Next', {}], key: keys.BACKSPACE },
    { name: 'Enter inside nested emphasis', text: '**foo *bar **baz**\nbim* bop**\n', caret: ['ba', { after: true }], key: keys.ENTER },
  ]) {
    test(name, async () => {
      const path = await writeAndOpen(session, join(folder, `undone-${name.replaceAll(' ', '-')}.md`), text);
      assert.equal(await placeCaret(session, ...caret), true);
      await pressKeys(session, key);
      await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title');
      await saveAndWait(session, path);
      assert.notEqual(readFileSync(path, 'utf8'), text);
      await pressKeys(session, CTRL, 'z');
      await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title after the undo');
      await saveAndWait(session, path);
      const saved = readFileSync(path);
      assert.equal(saved.toString('utf8'), text, describeChange(Buffer.from(text), saved));
      assert.deepEqual(shownDialogs(), []);
    });
  }
});
