import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session } from '../driver.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';
import { showMarkdown as show, typeKeys as type } from '../editing.mjs';
import { shownMenu } from '../native-menu.mjs';

// The dialect's switches in the real program: with highlight, superscript, subscript and inline math
// on in the settings file (they apply to windows made afterwards), Markdown typed key by key turns
// into those marks and nodes, and so do inline HTML tags; the text written back is what was typed.
// Pairing of Markdown delimiters is on too: each typed delimiter gets its closer, which the typed
// closer steps over.
// Sessions of a run share one configuration folder: the settings file is removed afterwards.
const folder = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet');
const settingsFile = join(folder, 'settings.json');

/** The marks and inline nodes of the document other than plain text, as [name, text] pairs. */
const formatted = (session) =>
  session.execute(
    `const found = [];
     window.__scribbetWindow.editor.view().state.doc.descendants((node) => {
       if (node.isText) for (const mark of node.marks) found.push([mark.type.name, node.text]);
       else if (node.isInline) found.push([node.type.name, node.attrs.value ?? node.attrs.name ?? '']);
       return true;
     });
     return found;`,
  );

describe('the extra syntax typed in the real program', () => {
  let session;

  before(async () => {
    mkdirSync(folder, { recursive: true });
    writeFileSync(settingsFile, JSON.stringify({ highlight: true, superscript: true, subscript: true, inlineMath: true, autoPairMarkdown: true }));
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
    rmSync(settingsFile, { force: true });
  });

  test('with inline math on, Format › Inline Math is enabled in the menu', async () => {
    const items = (await shownMenu(session)).items.find((top) => top.text === 'Format').items;
    assert.equal(items.find((item) => item.id === 'format.inlineMath')?.enabled, true);
  });

  // Each text is typed into an empty paragraph; the caret leaves the typed span with the last
  // characters, which folds its source back into the formatted run.
  const cases = [
    ['a highlight', 'a ==word== b', [['highlight', 'word']]],
    ['a superscript after a letter', 'x^2^ y', [['superscript', '2']]],
    ['a subscript', 'H~2~O is water', [['subscript', '2']]],
    ['strikethrough between two tildes', 'a ~~gone~~ b', [['strike_through', 'gone']]],
    ['inline math', 'so $a+b$ holds', [['math_inline', 'a+b']]],
    ['an underline tag pair', 'an <u>under</u> word', [['underline', 'under']]],
    ['a bold tag pair', 'a <b>bold</b> word', [['html_inline', 'bold']]],
    ['emphasis', 'x *y* z', [['emphasis', 'y']]],
    ['strong emphasis', 'x **bold** z', [['strong', 'bold']]],
  ];
  for (const [what, typed, marks] of cases) {
    test(`${what} typed key by key becomes formatted and is written as typed`, async () => {
      await show(session);
      await type(session, typed);
      assert.deepEqual(await formatted(session), marks);
      assert.equal(await session.execute('return window.__scribbetWindow.editor.getMarkdown()'), `${typed}\n`);
    });
  }

  test('a typed asterisk gets its closer, which the next asterisk steps over', async () => {
    const shown = () =>
      session.execute('const { state } = window.__scribbetWindow.editor.view(); return [state.doc.child(0).textContent, state.selection.head - 1];');
    await show(session);
    await type(session, 'x *');
    assert.deepEqual(await shown(), ['x **', 3]);
    await type(session, 'y*');
    assert.deepEqual(await shown(), ['x *y*', 5]);
  });

  test('an asterisk and a space at the start of a line make a list item, its paired closer dropped', async () => {
    await show(session);
    await type(session, '*');
    assert.equal(await session.execute('return window.__scribbetWindow.editor.view().state.doc.child(0).textContent'), '**');
    await type(session, ' item');
    assert.deepEqual(
      await session.execute('const doc = window.__scribbetWindow.editor.view().state.doc; return [doc.child(0).type.name, doc.child(0).textContent];'),
      ['bullet_list', 'item'],
    );
    assert.equal(await session.execute('return window.__scribbetWindow.editor.getMarkdown()'), '* item\n');
  });

  test('the same characters typed where they cannot pair stay text', async () => {
    await show(session);
    await type(session, 'a==b and 9:30 end');
    assert.deepEqual(await formatted(session), []);
    assert.equal(await session.execute('return window.__scribbetWindow.editor.getMarkdown()'), 'a==b and 9:30 end\n');
  });
});
