import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keys } from '../driver.mjs';
import { CTRL, SHIFT, caretAfterText, saveAndWait, startWithFolder, writeAndOpen } from '../editing.mjs';

// Every key goes where the caret is: Tab, the arrows out of a block, Enter and Shift+Enter, typed
// through real key input into files opened from disk, and the saved bytes compared as they are.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'caret-keys-e2e');
const TAB = '\uE004';
const DELETE = '\uE017';

const markdownOf = (session) => session.execute('return window.__scribbetWindow.editor.getMarkdown();');
const docOf = (session) => session.execute('return window.__scribbetWindow.editor.view().state.doc.toJSON();');

/** Runs the steps: a text is typed key by key, an array of keys is pressed together. */
async function run(session, steps) {
  for (const step of steps) {
    if (typeof step === 'string') await session.typeText(step);
    else await session.pressKeys(...step);
  }
}

describe('keys at the caret', () => {
  let session;
  let count = 0;
  /** Writes the text to a fresh file and opens it; answers its path. */
  const openFresh = (text) => writeAndOpen(session, join(folder, `doc${(count += 1)}.md`), text);

  before(async () => {
    session = await startWithFolder(folder);
  });
  after(async () => {
    await session?.end();
  });

  const codeAndMath = 'Code:\n\n```js\nlet a = 1\n```\n\n$$\nx\n$$\n';
  const table = '| a | b |\n| --- | --- |\n| x **bold** y | c |\n';
  // The second block of the document as shown: its element and text.
  const secondBlock = () => session.execute('const block = window.__scribbetWindow.editor.view().dom.children[1]; return [block.tagName, block.textContent];');

  for (const { name, text, caret, steps, block, saved } of [
    {
      name: 'Tab in a paragraph leaves the focus in place and the next keys type there',
      text: '# Tab\n\nFirst paragraph here.\n\n```js\nlet a = 1\n```\n\nLast paragraph.\n',
      caret: 'here.',
      steps: [[TAB], 'XYZ'],
      saved: '# Tab\n\nFirst paragraph here.XYZ\n\n```js\nlet a = 1\n```\n\nLast paragraph.\n',
    },
    {
      name: 'Shift+Tab in a paragraph after a code block leaves the focus in place',
      text: '```js\nlet a = 1\n```\n\nLast paragraph.\n',
      caret: 'Last',
      steps: [[SHIFT, TAB], 'Q'],
      saved: '```js\nlet a = 1\n```\n\nLastQ paragraph.\n',
    },
    {
      name: 'Tab in a math block after a code block keeps typing in the formula',
      text: codeAndMath,
      caret: 'x',
      steps: [[TAB], 'Q', [SHIFT, TAB], 'R'],
      saved: 'Code:\n\n```js\nlet a = 1\n```\n\n$$\nxQR\n$$\n',
    },
    {
      name: 'Shift+Tab in a table cell moves to the cell before it',
      text: '| a | b |\n| --- | --- |\n| c | d |\n',
      caret: 'd',
      steps: [[SHIFT, TAB], 'X'],
      saved: '| a | b |\n| --- | --- |\n| cX | d |\n',
    },
    {
      name: 'Tab in a list item still nests it',
      text: '- a\n- b\n',
      caret: 'b',
      steps: [[TAB], 'c'],
      saved: '- a\n  - bc\n',
    },
    {
      name: 'Down from the last line of a math block that ends the document makes a paragraph after it',
      text: 'para\n\n$$\nx^2\n$$\n',
      caret: 'x^2',
      steps: [[keys.DOWN], 'after'],
      saved: 'para\n\n$$\nx^2\n$$\n\nafter\n',
    },
    {
      name: 'Right at the end of a math block that ends the document makes a paragraph after it',
      text: 'para\n\n$$\nx^2\n$$\n',
      caret: 'x^2',
      steps: [[keys.RIGHT], 'after'],
      saved: 'para\n\n$$\nx^2\n$$\n\nafter\n',
    },
    {
      name: 'Shift+Enter in a table cell inside open bold source keeps the break',
      text: table,
      caret: 'bo',
      steps: [[SHIFT, keys.ENTER], 'z'],
      saved: '| a | b |\n| --- | --- |\n| x **bo**<br>z**ld** y | c |\n',
    },
    {
      name: 'Delete at the start of a list item\'s text deletes its first letter',
      text: '1. Delta item.\n2. Echo item.\n',
      caret: 'Delta item.',
      steps: [[keys.RIGHT], [DELETE]],
      saved: '1. Delta item.\n2. cho item.\n',
    },
    {
      name: 'Backspace at the start of a heading underlined with "-" makes it one underlined with "="',
      text: 'Intro.\n\nTitle\n-----\n\nText.\n',
      caret: 'Intro.',
      steps: [[keys.RIGHT], [keys.BACKSPACE]],
      block: ['H1', 'Title\n====='],
      saved: 'Intro.\n\nTitle\n=====\n\nText.\n',
    },
    {
      name: 'Backspace at the start of a heading underlined with "=" makes it a paragraph',
      text: 'Intro.\n\nTitle\n=====\n\nText.\n',
      caret: 'Intro.',
      steps: [[keys.RIGHT], [keys.BACKSPACE]],
      block: ['P', 'Title'],
      saved: 'Intro.\n\nTitle\n\nText.\n',
    },
    {
      name: "punctuation after a quote and one contraction letter drops the pending closing quote",
      text: 'start\n',
      caret: 'start',
      steps: [" x 'n. y 's, z 't!"],
      saved: "start x 'n. y 's, z 't!\n",
    },
  ]) {
    test(name, async () => {
      const path = await openFresh(text);
      await caretAfterText(session, caret);
      await run(session, steps);
      assert.equal(await session.execute('return document.activeElement === window.__scribbetWindow.editor.view().dom'), true);
      if (block) assert.deepEqual(await secondBlock(), block);
      await saveAndWait(session, path);
      assert.equal(readFileSync(path, 'utf8'), saved);
    });
  }

  test('each Enter closes an undo step, also where the task keys or the enter rules take it', async () => {
    // The blocks as shown: a paragraph's text, another block's type and text, a task's box.
    const shown = () =>
      session.execute(
        `const out = [];
         window.__scribbetWindow.editor.view().state.doc.descendants((node) => {
           if (node.type.name === 'list_item' && node.attrs.checked !== null) out.push(node.attrs.checked ? '[x]' : '[ ]');
           if (!node.isTextblock && !(node.isBlock && node.isLeaf)) return true;
           out.push(node.type.name === 'paragraph' ? node.textContent : \`\${node.type.name}:\${node.textContent}\`);
           return false;
         });
         return out.join(' ');`,
      );
    for (const { text, caret, steps, undone } of [
      { text: '- [ ] x\n', caret: 'x', steps: ['ab', [keys.ENTER], 'cd'], undone: ['[ ] xab [ ] ', '[ ] xab', '[ ] x'] },
      {
        text: 'start\n',
        caret: 'start',
        steps: ['a', [keys.ENTER], '---', [keys.ENTER], 'x'],
        undone: ['starta hr: ', 'starta ---', 'starta ', 'starta', 'start'],
      },
    ]) {
      const path = await openFresh(text);
      await caretAfterText(session, caret);
      await run(session, steps);
      const seen = [];
      for (let k = 0; k < undone.length; k += 1) {
        await session.pressKeys(CTRL, 'z');
        seen.push(await shown());
      }
      assert.deepEqual(seen, undone);
      await session.typeText('!');
      await saveAndWait(session, path);
      assert.equal(readFileSync(path, 'utf8'), text.replace(caret, `${caret}!`));
    }
  });

  test('a list typed by hand is saved tight and shows the same spacing after reopening', async () => {
    const path = await openFresh('List:\n');
    await caretAfterText(session, 'List:');
    await run(session, [[keys.ENTER], '- one', [keys.ENTER], [TAB], 'two', [keys.ENTER], [SHIFT, TAB], 'three']);
    const typed = await docOf(session);
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), 'List:\n\n- one\n  - two\n- three\n');
    await writeAndOpen(session, join(folder, 'other.md'), 'x\n');
    await writeAndOpen(session, path, readFileSync(path, 'utf8'));
    assert.deepEqual(await docOf(session), typed);
  });
});
