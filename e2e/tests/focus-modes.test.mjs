import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { LONG_WAIT_MS, Session, waitFor } from '../driver.mjs';
import { openFile, placeCaret, writeAndOpen } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// Focus and typewriter modes in the real program: F8 dims all but the block at the caret and the
// containers on its way, F9 keeps the caret's line in the middle of the window; both are stored.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'focus-modes-e2e');
const path = join(folder, 'long.md');
const F8 = '\uE038';
const F9 = '\uE039';
const DOWN = '\uE015';
const paragraphs = Array.from({ length: 60 }, (_, i) => `Paragraph number ${i} with a few words.`).join('\n\n');

describe('focus and typewriter modes', () => {
  let session;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    writeFileSync(path, `Before the quote.\n\n> - inside the item\n\n${paragraphs}\n`);
    scriptAnswers();
    session = await Session.startPage();
    await openFile(session, path);
  });
  after(async () => {
    await session?.end();
  });

  const caretAt = (word) => placeCaret(session, word);

  test('F8 marks the focus path and dims the rest', async () => {
    assert.equal(await caretAt('inside'), true);
    await session.pressKeys(F8);
    await waitFor(() => session.execute(`return document.querySelector('#app').classList.contains('focus-mode')`), 'focus mode');
    const marks = await session.execute(
      `return [...document.querySelectorAll('#editor .md-focus, #editor .md-focus-path')].map((e) => e.tagName + ':' + (e.classList.contains('md-focus') ? 'focus' : 'path'));`,
    );
    assert.deepEqual(marks, ['BLOCKQUOTE:path', 'UL:path', 'LI:path', 'P:focus']);
    const opacity = await session.execute(
      `const p = [...document.querySelectorAll('#editor .ProseMirror > p')];
       return [getComputedStyle(p[0]).opacity, getComputedStyle(document.querySelector('#editor .md-focus')).opacity];`,
    );
    assert.deepEqual(opacity, ['0.35', '1']);
    await waitFor(() => JSON.parse(readFileSync(join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json'), 'utf8')).focusMode === true, 'the stored setting');
    await session.pressKeys(F8);
    await waitFor(() => session.execute(`return !document.querySelector('#app').classList.contains('focus-mode')`), 'focus mode off');
  });

  test('F9 keeps the caret line in the middle of the window within a pixel', async () => {
    const offCentre = () =>
      session.execute(
        `const container = document.querySelector('#editor');
         const selection = getSelection();
         const range = document.createRange();
         range.setStart(selection.focusNode, selection.focusOffset);
         const rect = range.getClientRects()[0] ?? selection.focusNode.parentElement.getBoundingClientRect();
         const box = container.getBoundingClientRect();
         return (rect.top + rect.bottom) / 2 - (box.top + container.clientHeight / 2);`,
      );
    assert.equal(await caretAt('number 20 '), true);
    await session.pressKeys(F9);
    await waitFor(() => session.execute(`return document.querySelector('#app').classList.contains('typewriter-mode')`), 'typewriter mode');
    await waitFor(async () => Math.abs(await offCentre()) < 1, 'the caret centred when the mode came on');
    for (let i = 0; i < 5; i += 1) await session.pressKeys(DOWN);
    await waitFor(async () => Math.abs(await offCentre()) < 1, 'the caret centred after moving down');
    const typed = await session.execute(`return getSelection().focusNode.parentElement.textContent`);
    assert.match(typed, /Paragraph number 2[2-5]/);
    await session.pressKeys(F9);
  });

  test('F9 centres after caret moves only: scrolled away, a diagram drawn near the screen leaves the view where it is', async () => {
    const far = join(folder, 'diagram.md');
    await writeAndOpen(session, far, `Top line.\n\n${paragraphs}\n\n\`\`\`mermaid\ngraph TD\n  A[Far] --> B[Down]\n\`\`\`\n\nLast line.\n`);
    assert.equal(await caretAt('Top'), true);
    await session.pressKeys(F9);
    await waitFor(() => session.execute(`return document.querySelector('#app').classList.contains('typewriter-mode')`), 'typewriter mode');
    // The mode centres the caret when it comes on: scrolled away only once that has happened.
    await session.steady(() => session.execute('return document.querySelector("#editor").scrollTop'), 'the view at rest once the mode is on');
    const scrolled = await session.execute('const main = document.querySelector("#editor"); main.scrollTop = main.scrollHeight; return main.scrollTop;');
    await waitFor(() => session.execute('return document.querySelector("#editor .md-diagram-preview svg") !== null'), 'the diagram to draw when scrolled to', LONG_WAIT_MS);
    await session.pageTurn();
    assert.ok((await session.execute('return document.querySelector("#editor").scrollTop')) >= scrolled - 1, 'the view stays where it was scrolled to');
    await session.pressKeys(F9);
  });
});
