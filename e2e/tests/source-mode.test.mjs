import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { CTRL, describeChange, openFile, pressKeys, saveAndWait, typeAfter } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// Source mode in the real program: Ctrl+/ switches between the rendered view and the source view,
// carrying the edits and the caret both ways, and a save after both writes only what was edited.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'source-mode-e2e');
const path = join(folder, 'crlf.md');
const original = '# Notes\r\nIntro line.\r\nThird line here.\r\n\r\nA paragraph with words.\r\n\r\nLast block.\r\n';

describe('source mode', () => {
  let session;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    writeFileSync(path, original);
    scriptAnswers();
    session = await Session.startPage();
    await openFile(session, path);
  });
  after(async () => {
    await session?.end();
  });

  const sourceShown = () =>
    session.execute(
      `const mode = window.__scribbetWindow.sourceMode;
       const element = document.querySelector('#source-editor');
       return mode.isActive() && !mode.busy && !element.hidden && element.contains(document.activeElement);`,
    );
  const editorShown = () =>
    session.execute(
      `const mode = window.__scribbetWindow.sourceMode;
       return !mode.isActive() && !mode.busy && !document.querySelector('#editor').hidden;`,
    );

  test('a CRLF file edited in both views is saved with only the two edits, every line keeping CRLF', async () => {
    await typeAfter(session, 'words', 'X');

    await pressKeys(session, CTRL, '/');
    await waitFor(sourceShown, 'the source view');
    const text = await session.execute('return window.__scribbetWindow.sourceMode.text()');
    assert.equal(text, original.replaceAll('\r\n', '\n').replace('words', 'wordsX'), 'the source view shows the edit, with LF lines');

    // The caret to the end of line 3, then real keys.
    await session.execute(`window.__scribbetWindow.sourceMode.setCaret(arguments[0]); return null;`, text.indexOf('here.') + 'here.'.length);
    await session.typeText('Y');
    assert.equal(await session.execute('return window.__scribbetWindow.sourceMode.text()'), text.replace('here.', 'here.Y'));

    await pressKeys(session, CTRL, '/');
    await waitFor(editorShown, 'the rendered view');
    // The caret came back after the typed character.
    await session.typeText('Z');
    await waitFor(
      () => session.execute(`return document.querySelector('#editor').textContent.includes('here.YZ')`),
      'the rendered view to show both edits',
    );

    await saveAndWait(session, path);
    const expected = Buffer.from(original.replace('here.', 'here.YZ').replace('words', 'wordsX'));
    const written = readFileSync(path);
    assert.ok(written.equals(expected), describeChange(expected, written));
  });

  test('a save in source mode writes the source text, and the rendered view follows on leaving', async () => {
    await pressKeys(session, CTRL, '/');
    await waitFor(sourceShown, 'the source view');
    await session.execute(`window.__scribbetWindow.sourceMode.setCaret(0); return null;`);
    await session.typeText('S');
    await saveAndWait(session, path);
    const saved = readFileSync(path, 'utf8');
    assert.ok(saved.startsWith('S# Notes\r\n'), JSON.stringify(saved.slice(0, 20)));
    assert.equal(saved.split('\r\n').length, original.split('\r\n').length);

    await pressKeys(session, CTRL, '/');
    await waitFor(editorShown, 'the rendered view');
    assert.equal(await session.execute('return window.__scribbetWindow.session.isDirty()'), false);
    await waitFor(() => session.execute(`return document.querySelector('#editor p').textContent.startsWith('S# Notes')`), 'the rebased paragraph');
  });

  // The caret right after a line break goes to the source view on the next line: after its
  // indentation, or after the character reference that wrote the break.
  for (const [index, [about, loaded, typed]] of [
    ['a hard break', 'An opening paragraph.\n\nfoo  \n     bar\n', 'An opening paragraph.\n\nfoo  \n     Xbar\n'],
    ['a line feed written as a character reference', 'An opening paragraph.\n\nfoo&#10;&#10;bar\n', 'An opening paragraph.\n\nfoo&#10;X&#10;bar\n'],
  ].entries()) {
    test(`the caret right after ${about} goes to the source view where a letter typed lands after it`, async () => {
      const breaks = join(folder, `line-break-${index}.md`);
      writeFileSync(breaks, loaded);
      await openFile(session, breaks);
      // The caret right after the first line break.
      await session.execute(
        `const view = window.__scribbetWindow.editor.view();
         let at = -1;
         view.state.doc.descendants((node, pos) => {
           if (at < 0 && node.type.name === 'hardbreak') at = pos + node.nodeSize;
           return at < 0;
         });
         view.focus();
         view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.near(view.state.doc.resolve(at))));
         return null;`,
      );
      await pressKeys(session, CTRL, '/');
      await waitFor(sourceShown, 'the source view');
      await session.typeText('X');
      await saveAndWait(session, breaks);
      await pressKeys(session, CTRL, '/');
      await waitFor(editorShown, 'the rendered view');
      const expected = Buffer.from(typed);
      const written = readFileSync(breaks);
      assert.ok(written.equals(expected), describeChange(expected, written));
    });
  }
});
