import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';
import { CTRL, SHIFT, clickOn as clickWith, pressKeys, saveAndWait, showMarkdown as start, typeKeys as type, windowTitle } from '../editing.mjs';
import { offerClipboard, releaseClipboard } from '../x-clipboard.mjs';

// Writing a document from the keyboard in the real program: Markdown typed by hand turns into
// structure, links open only on Ctrl+click and only for web addresses, task boxes toggle.

const BACKSPACE = '\uE003';

/** The editor's document as JSON, and its Markdown. */
const docOf = (session) => session.execute('return window.__scribbetWindow.editor.view().state.doc.toJSON();');
const markdownOf = (session) => session.execute('return window.__scribbetWindow.editor.getMarkdown();');

function types(node, found = []) {
  found.push(node.type);
  for (const child of node.content ?? []) types(child, found);
  return found;
}

describe('typing Markdown in the real program', () => {
  let session;

  before(async () => {
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    releaseClipboard();
    await session?.end();
  });

  test('a list begun with "-", "+" or "*" is saved with that bullet; a list made by the command with the default', async () => {
    const folder = join(process.env.SCRIBBET_E2E_WORK, 'typed-bullets');
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    for (const [name, keysTyped, written] of [
      ['dash.md', ['- one', keys.ENTER, 'two'], '- one\n- two\n'],
      ['plus.md', ['+ one'], '+ one\n'],
      ['star.md', ['* one'], '* one\n'],
      ['command.md', ['one', [CTRL, SHIFT, ']']], '* one\n'],
    ]) {
      // A new untitled document, written from nothing and saved under a name of its own.
      await pressKeys(session, CTRL, 'n');
      await waitFor(async () => (await windowTitle(session)) === 'Untitled - Scribbet', 'a new document');
      await session.execute('window.__scribbetWindow.editor.focus(); return null;');
      for (const step of keysTyped) {
        if (Array.isArray(step)) await pressKeys(session, ...step);
        else await type(session, step);
      }
      const path = join(folder, name);
      scriptAnswers(path);
      await saveAndWait(session, path);
      assert.equal(readFileSync(path, 'utf8'), written, name);
    }
    scriptAnswers();
  });

  test('"## " inside a quote makes a heading there', async () => {
    await start(session);
    await type(session, '> ## Title');
    const doc = await docOf(session);
    assert.equal(doc.content[0].type, 'blockquote');
    assert.equal(doc.content[0].content[0].type, 'heading');
    assert.equal(doc.content[0].content[0].attrs.level, 2);
    // The caret is in the heading, whose "## " shows as its open source; closed, it is plain text.
    assert.equal(await markdownOf(session), '> ## Title\n');
  });

  test('Enter turns a fence, a first "---", a table row and "$$" into blocks', async () => {
    await start(session);
    await type(session, '```js title', keys.ENTER, 'let a');
    assert.equal(await markdownOf(session), '```js title\nlet a\n```\n');

    await start(session);
    await type(session, '---', keys.ENTER, 'a: 1');
    const front = await docOf(session);
    assert.equal(front.content[0].type, 'frontmatter');
    assert.equal(front.content[0].content[0].text, 'a: 1');

    await start(session);
    await type(session, '|a|b|', keys.ENTER, 'c');
    assert.equal(await markdownOf(session), '| a   | b   |\n| --- | --- |\n| c   |     |\n');

    await start(session);
    await type(session, '$$', keys.ENTER, 'x^2');
    assert.equal(await markdownOf(session), '$$\nx^2\n$$\n');
  });

  test('a typed address becomes a literal link over the address alone', async () => {
    await start(session);
    await type(session, 'see https://example.org/a. then');
    const links = await session.execute(
      `const found = [];
       window.__scribbetWindow.editor.view().state.doc.descendants((node) => {
         for (const mark of node.marks) if (mark.type.name === 'link') found.push([node.text, mark.attrs.href, mark.attrs.literal]);
       });
       return found;`,
    );
    assert.deepEqual(links, [['https://example.org/a', 'https://example.org/a', true]]);
    assert.equal(await markdownOf(session), 'see https://example.org/a. then\n');
  });

  test('"(" pairs with ")", and Backspace removes both', async () => {
    await start(session);
    await type(session, 'f (');
    assert.equal(await markdownOf(session), 'f ()\n');
    await type(session, 'x)');
    assert.equal(await markdownOf(session), 'f (x)\n');
    await type(session, ' (', BACKSPACE);
    assert.equal(await markdownOf(session), 'f (x) \n');
  });

  test('Ctrl+click on a script or file link opens nothing and the page stays', async () => {
    const page = await session.execute('return location.href');
    const windows = (await session.handles()).length;
    for (const markdown of ['[x](javascript:alert(1))', '[x](file:///etc/passwd)']) {
      await start(session, markdown);
      const written = await markdownOf(session);
      await session.watchLeaving();
      await clickWith(session, '#editor .ProseMirror a', { hold: [keys.CTRL] });
      await clickWith(session, '#editor .ProseMirror a', { button: 1 });
      assert.equal(await session.stayed(), true, 'the page never began to leave');
      assert.equal(await session.execute('return location.href'), page);
      assert.equal(await markdownOf(session), written);
    }
    assert.equal((await session.handles()).length, windows);
    assert.deepEqual(shownDialogs(), [], 'nothing was opened, not even tried');
  });

  test('a real middle click pastes the primary selection, not the clipboard, where it is clicked', async () => {
    /** Selects "one" (which makes it the primary selection) and middle-clicks after the end of the second paragraph with the X pointer. */
    const middleClick = async () => {
      await start(session, 'one two\n\nthree');
      await session.execute(
        `const view = window.__scribbetWindow.editor.view();
         view.focus();
         const text = view.dom.querySelector('p').firstChild;
         const range = document.createRange();
         range.setStart(text, 0);
         range.setEnd(text, 3);
         document.getSelection().removeAllRanges();
         document.getSelection().addRange(range);
         return null;`,
      );
      // The point after the end of the second paragraph, once the page has laid it out for good: the
      // same on either side of a turn of the page, and the paragraph is what lies there.
      const point = () =>
        session.execute(
          `const second = window.__scribbetWindow.editor.view().dom.querySelectorAll('p')[1];
           const box = second.getBoundingClientRect();
           const [x, y] = [Math.round(box.right - 5), Math.round(box.top + box.height / 2)];
           return second.contains(document.elementFromPoint(x, y)) ? [x, y, window.innerHeight] : null;`,
        );
      const [x, y, inner] = await session.steady(point, 'the second paragraph laid out');
      await waitFor(() => execFileSync('xclip', ['-o', '-selection', 'primary'], { encoding: 'utf8' }) === 'one', 'the primary selection');
      const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Untitled - Scribbet$'], { encoding: 'utf8' }).trim().split('\n')[0];
      const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', window], { encoding: 'utf8' });
      const field = (name) => Number(new RegExp(`${name}=(\\d+)`).exec(geometry)[1]);
      // The page sits at the bottom of the window, under the menu bar.
      execFileSync('xdotool', ['mousemove', String(field('X') + x), String(field('Y') + field('HEIGHT') - inner + y), 'click', '2']);
    };
    await offerClipboard('UTF8_STRING', 'from the clipboard');
    await middleClick();
    await waitFor(async () => (await markdownOf(session)) !== 'one two\n\nthree\n', 'the paste');
    assert.equal(await markdownOf(session), 'one two\n\nthreeone\n');
    // The same click with the editor's handling kept from the release: the web view pastes by itself.
    await session.execute(
      `window.__keepFromEditor = (event) => event.stopImmediatePropagation();
       document.addEventListener('mouseup', window.__keepFromEditor, true);
       document.addEventListener('auxclick', window.__keepFromEditor, true);
       return null;`,
    );
    try {
      // What the web view pastes by itself depends on what the clipboards hold; it is not nothing.
      await middleClick();
      await waitFor(async () => (await markdownOf(session)) !== 'one two\n\nthree\n', "the web view's own paste");
    } finally {
      await session.execute(
        `document.removeEventListener('mouseup', window.__keepFromEditor, true);
         document.removeEventListener('auxclick', window.__keepFromEditor, true);
         return null;`,
      );
    }
  });

  test('a task box click toggles in one undo step', async () => {
    await start(session, 'x\n\n- [ ] task');
    await clickWith(session, '#editor .md-task-box');
    await waitFor(async () => (await markdownOf(session)).includes('[x] task'), 'the checked task');
    await session.pressKeys(keys.CTRL, 'z');
    assert.equal(await markdownOf(session), 'x\n\n* [ ] task\n');
  });

  test('Backspace at the start of a task makes it a plain item', async () => {
    await start(session, '- [ ] task');
    await session.execute(
      `const view = window.__scribbetWindow.editor.view();
       view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.near(view.state.doc.resolve(3))));
       return null;`,
    );
    await type(session, BACKSPACE);
    assert.equal(await markdownOf(session), '* task\n');
  });
  // Real key input goes through GTK's own input method, whose Ctrl+Shift+U starts a character typed
  // by its code: the code shows as text being composed until Space commits the character.
  test('a character composed in the input method lands at the caret, in one piece', async () => {
    for (const [code, character] of [['e9', '\u00e9'], ['1f600', '\u{1f600}'], ['6f22', '\u6f22']]) {
      await start(session, 'one two');
      await type(session, keys.LEFT, keys.LEFT, keys.LEFT);
      await pressKeys(session, CTRL, SHIFT, 'u');
      await type(session, code);
      const composing = await session.execute(
        'const view = window.__scribbetWindow.editor.view(); return { composing: view.composing, text: view.dom.textContent };',
      );
      assert.deepEqual(composing, { composing: true, text: `one u${code}two` }, code);
      await type(session, ' ');
      // The input method commits in a turn of its own: the composition ends, however long that takes.
      await waitFor(async () => !(await session.execute('return window.__scribbetWindow.editor.view().composing;')), 'the end of the composition');
      assert.equal(await markdownOf(session), `one ${character}two\n`, code);
      // The caret stays after the composed character: the next key follows it.
      await type(session, 'z');
      assert.equal(await markdownOf(session), `one ${character}ztwo\n`, code);
    }
  });
});
