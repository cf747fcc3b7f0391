import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';

// The paragraph and format commands in the real program: real key presses in the editor, menu
// items sent as the host sends them, and the undo steps they leave.

const CTRL = '\uE009';
const SHIFT = '\uE008';

describe('format commands in the editor', () => {
  let session;
  let label;

  const markdown = () => session.execute('return window.__scribbetWindow.editor.getMarkdown()');

  /** Loads a text into the editor and puts the caret `offset` characters into the first `word` (or selects `word` whole). */
  async function load(text, word, offset) {
    await session.executeAsync(
      `const [text, done] = arguments;
       window.__scribbetWindow.editor.setMarkdown(text).then(() => done(null), (e) => done(String(e)));`,
      text,
    );
    const placed = await session.execute(
      `const [word, offset] = arguments;
       const view = window.__scribbetWindow.editor.view();
       let found = -1;
       view.state.doc.descendants((node, pos) => {
         if (found >= 0 || !node.isText) return found < 0;
         const at = node.text.indexOf(word);
         if (at >= 0) found = pos + at;
         return found < 0;
       });
       if (found < 0) return false;
       view.focus();
       const Selection = view.state.selection.constructor;
       const anchor = offset === null ? found : found + offset;
       const head = offset === null ? found + word.length : anchor;
       view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, anchor, head)));
       return true;`,
      word,
      offset ?? null,
    );
    assert.equal(placed, true, `"${word}" is in the editor`);
  }

  const press = (...keys) => session.pressKeys(...keys);
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });

  async function expectMarkdown(expected, what) {
    await waitFor(async () => (await markdown()) === expected, `${what}: ${JSON.stringify(expected)}`).catch(async (error) => {
      assert.equal(await markdown(), expected, what);
      throw error;
    });
  }

  before(async () => {
    session = await Session.start();
    label = await session.label();
    await waitFor(() => session.execute('return Boolean(window.__scribbetWindow && window.__scribbetWindow.editor)'), 'the editor');
  });
  after(async () => {
    await session?.end();
  });

  test('Ctrl+B on a word makes it bold, a second press takes the bold away, each one undo step', async () => {
    await load('alpha beta gamma\n', 'beta', 2);
    await press(CTRL, 'b');
    await expectMarkdown('alpha **beta** gamma\n', 'after the first press');
    await press(CTRL, 'b');
    await expectMarkdown('alpha beta gamma\n', 'after the second press');
    await press(CTRL, 'z');
    await expectMarkdown('alpha **beta** gamma\n', 'after one undo');
    await press(CTRL, 'z');
    await expectMarkdown('alpha beta gamma\n', 'after two undos');
    await press(CTRL, SHIFT, 'z');
    await expectMarkdown('alpha **beta** gamma\n', 'after Ctrl+Shift+Z');
    await press(CTRL, 'y');
    await expectMarkdown('alpha beta gamma\n', 'after Ctrl+Y');
  });

  test('Ctrl+K on a selected word makes a link and puts the caret before its ")"', async () => {
    await load('see site now\n', 'site');
    await press(CTRL, 'k');
    await waitFor(
      () => session.execute('return window.__scribbetWindow.editor.view().state.doc.textContent === "see [site]() now"'),
      'the link source shown',
    );
    const around = await session.execute(`
      const { state } = window.__scribbetWindow.editor.view();
      const head = state.selection.head;
      return state.doc.textBetween(head - 1, head + 1);`);
    assert.equal(around, '()');
    // Typing goes into the address.
    await session.typeText('x.md');
    await expectMarkdown('see [site](x.md) now\n', 'the typed address');
  });

  test('Ctrl+1 in a table cell does nothing; Ctrl+] there moves to the next cell', async () => {
    const table = '| one   | two  |\n| ----- | ---- |\n| three | four |\n';
    await load(table, 'one', 1);
    await press(CTRL, '1');
    await expectMarkdown(table, 'after Ctrl+1');
    await press(CTRL, ']');
    await waitFor(
      () => session.execute('return window.__scribbetWindow.editor.view().state.selection.$head.parent.textContent === "two"'),
      'the caret in the next cell',
    );
    assert.equal(await markdown(), table);
  });

  test('a menu item and its shortcut give the same result', async () => {
    const cases = [
      ['paragraph.heading2', [CTRL, '2'], 'Title here\n', '## Title here\n'],
      ['paragraph.quote', [CTRL, SHIFT, 'q'], 'Title here\n', '> Title here\n'],
      ['format.emphasis', [CTRL, 'i'], 'Title here\n', '*Title* here\n'],
      ['paragraph.bulletList', [CTRL, SHIFT, ']'], 'Title here\n', '* Title here\n'],
    ];
    for (const [id, keys, text, expected] of cases) {
      await load(text, 'Title', 2);
      await press(...keys);
      await expectMarkdown(expected, `${id} by its shortcut`);
      await load(text, 'Title', 2);
      assert.deepEqual(await menu(id), { ok: null });
      await expectMarkdown(expected, `${id} from the menu`);
    }
  });

  test('each command is one undo step', async () => {
    await load('alpha beta\n', 'alpha', 2);
    const seen = [await markdown()];
    for (const keys of [[CTRL, 'b'], [CTRL, '3'], [CTRL, SHIFT, 'q'], [CTRL, 'u']]) {
      await press(...keys);
      await waitFor(async () => (await markdown()) !== seen[seen.length - 1], `a change from ${keys.join('+')}`);
      seen.push(await markdown());
    }
    assert.deepEqual(seen.slice(1), ['**alpha** beta\n', '### **alpha** beta\n', '> ### **alpha** beta\n', '> ### **<u>alpha</u>** beta\n']);
    for (let i = seen.length - 2; i >= 0; i--) {
      await press(CTRL, 'z');
      await expectMarkdown(seen[i], `undo back to step ${i}`);
    }
  });
});
