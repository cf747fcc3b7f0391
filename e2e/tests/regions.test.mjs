import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { placeCaret, saveAndWait, writeAndOpen } from '../editing.mjs';

// Inline source regions and undo steps in the real program, with real key and pointer input: the
// Markdown of the span at the caret shows in place, typed delimiters become formatting, and edits
// undo in the steps a writer expects.

const BACKSPACE = '\uE003';
const END = '\uE010';
const RIGHT = keys.RIGHT;

describe('inline source regions and undo steps', () => {
  let session;

  const editorCall = (body, ...args) => session.execute(`const editor = window.__scribbetWindow.editor; const view = editor.view();\n${body}`, ...args);

  /** Loads a text into the editor and focuses it with the caret at `caret` (default: the start). */
  async function load(markdown, caret = 1) {
    await session.executeAsync(
      `const [text, caret, done] = arguments;
       const editor = window.__scribbetWindow.editor;
       editor.setMarkdown(text).then(() => {
         const view = editor.view();
         view.focus();
         const Selection = view.state.selection.constructor;
         view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(caret))));
         done(null);
       }, (error) => done(String(error)));`,
      markdown,
      caret,
    );
  }

  const markers = () => session.execute('return [...document.querySelectorAll("#editor .md-marker")].map((e) => e.textContent).join("|")');
  const docText = () => editorCall("return view.state.doc.textBetween(0, view.state.doc.content.size, '\\n');");
  const undoDepth = () =>
    editorCall(`const history = view.state.plugins.find((p) => p.key.startsWith('history$'));
      return history.getState(view.state).done.eventCount;`);

  before(async () => {
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
  });

  // Saved files: what the region shows and the save writes carries no escape the reader does not need.
  const folder = join(process.env.SCRIBBET_E2E_WORK, 'regions-e2e');

  test('a tilde in bold shows and saves without an escape, and typed footnote-like text saves as typed', async () => {
    mkdirSync(folder, { recursive: true });
    const path = await writeAndOpen(session, join(folder, 'tilde.md'), 'Run took **~40 s**.\n\nNotes here\n');
    assert.equal(await placeCaret(session, '40', { after: true }), true);
    // The region shows the bold delimiters and no escape before the tilde.
    await waitFor(async () => (await markers()) === '**|**', 'the bold delimiters');
    assert.equal(await session.execute('return document.querySelector("#editor .ProseMirror p").textContent'), 'Run took **~40 s**.');
    await session.typeText(' or so,');
    assert.equal(await placeCaret(session, 'Notes here', { after: true }), true);
    await session.typeText(': [^note_1] and [^Ünï].');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), 'Run took **~40 or so, s**.\n\nNotes here: [^note_1] and [^Ünï].\n');
  });

  // A letter typed against a delimiter at either end of the open region goes into the source text the
  // region shows; here that makes the delimiters literal, and the save writes the letter and nothing else.
  for (const [index, { about, text, word, after: behind, written, shown }] of [
    {
      about: 'after a closing "_" that follows a full stop',
      text: '_A small tool to plan what grows where._ It reads\n',
      word: 'where.',
      after: true,
      written: '_A small tool to plan what grows where._Q It reads\n',
      shown: '_A small tool to plan what grows where._Q It reads',
    },
    {
      about: 'before an opening "_" that a bracket follows',
      text: 'Plan _(for spring)_ beds\n',
      word: '(for',
      after: false,
      written: 'Plan Q_(for spring)_ beds\n',
      shown: 'Plan Q_(for spring)_ beds',
    },
    {
      about: 'before an opening "**" at the start of a line',
      text: '**(a)** first\n',
      word: '(a)',
      after: false,
      written: 'Q**(a)** first\n',
      shown: 'Q**(a)** first',
    },
  ].entries()) {
    test(`a letter typed ${about} joins the region's source text`, async () => {
      mkdirSync(folder, { recursive: true });
      const path = await writeAndOpen(session, join(folder, `edge-${index}.md`), text);
      assert.equal(await placeCaret(session, word, { after: behind }), true);
      await waitFor(async () => (await markers()) !== '', 'the region at the caret');
      await session.typeText('Q');
      await saveAndWait(session, path);
      assert.equal(readFileSync(path, 'utf8'), written);
      await session.pressKeys(END);
      await waitFor(async () => (await markers()) === '', 'the region to close');
      assert.equal(await docText(), shown, 'the delimiters stay as literal text');
    });
  }

  // The browser moves text typed at the end of a link out of the link's element and builds the
  // element anew: the link must still know the reference it was read from.
  test('a letter typed at the end of a reference link\'s text in its open source stays in the link', async () => {
    mkdirSync(folder, { recursive: true });
    const text = 'Get it from the [upstream repository][1] today.\n\n[1]: https://example.com/repo\n';
    const path = await writeAndOpen(session, join(folder, 'reference.md'), text);
    assert.equal(await placeCaret(session, 'repository', { after: true }), true);
    await waitFor(async () => (await markers()) === '[|][1]', 'the reference in full');
    for (let i = 0; i < '][1]'.length; i++) await session.pressKeys(keys.LEFT);
    await session.typeText('Q');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), text.replace('repository]', 'repositoryQ]'));
  });

  // Enter inside the open source of a link, a code span or emphasis splits the formatted text: both
  // halves keep the formatting, as Enter does in formatted text, no syntax turns literal, and the
  // save writes the split.
  for (const [index, { about, text, word, left, written }] of [
    {
      about: 'a link',
      text: 'See the [docs page](https://example.com/docs) now.\n',
      word: 'docs',
      left: 1,
      written: 'See the [doc](https://example.com/docs)\n\n[s page](https://example.com/docs) now.\n',
    },
    { about: 'a code span', text: 'Use `package.json` as well.\n', word: 'package', left: 3, written: 'Use `pack`\n\n`age.json` as well.\n' },
    { about: 'emphasis', text: 'Some *fine words* here.\n', word: 'fine wo', left: 0, written: 'Some *fine wo*\n\n*rds* here.\n' },
  ].entries()) {
    test(`Enter inside the open source of ${about} splits it, both halves formatted`, async () => {
      mkdirSync(folder, { recursive: true });
      const path = await writeAndOpen(session, join(folder, `enter-${index}.md`), text);
      assert.equal(await placeCaret(session, word, { after: true }), true);
      await waitFor(async () => (await markers()) !== '', 'the region at the caret');
      for (let i = 0; i < left; i++) await session.pressKeys(keys.LEFT);
      await session.pressKeys(keys.ENTER);
      // The caret stands at the start of the second half, whose source shows.
      await waitFor(async () => (await markers()) !== '', "the second half's region");
      await session.pressKeys(END);
      await waitFor(async () => (await markers()) === '', 'the region to close');
      await saveAndWait(session, path);
      assert.equal(readFileSync(path, 'utf8'), written);
    });
  }

  // An image that carries the formatting at an end of the run stays inside the delimiters the region shows.
  for (const [index, [text, word, written]] of [
    ['Some **bold ![i](a.png)** end\n', 'bold', 'Some **boldQ ![i](a.png)** end\n'],
    ['Some **![i](a.png) bold** end\n', 'bo', 'Some **![i](a.png) boQld** end\n'],
    ['See [![i](a.png) docs](u) now\n', 'docs', 'See [![i](a.png) Qdocs](u) now\n'],
  ].entries()) {
    test(`a letter typed in ${JSON.stringify(text.trim())} saves as that letter alone`, async () => {
      mkdirSync(folder, { recursive: true });
      const path = await writeAndOpen(session, join(folder, `image-run-${index}.md`), text);
      assert.equal(await placeCaret(session, word, { after: word !== 'docs' }), true);
      await waitFor(async () => (await markers()) !== '', 'the region at the caret');
      await session.typeText('Q');
      await saveAndWait(session, path);
      assert.equal(readFileSync(path, 'utf8'), written);
    });
  }

  test('a click into bold text shows its delimiters only once the button is released', async () => {
    await load('plain **bold** end\n', 2);
    const point = await session.execute(`
      const rect = document.querySelector('#editor strong').getBoundingClientRect();
      return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };`);
    await session.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', x: point.x, y: point.y, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
      ] }],
    });
    await session.pageTurn();
    assert.equal(await markers(), '', 'nothing opens while the button is held');
    await session.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerUp', button: 0 }] }],
    });
    await session.call('DELETE', '/actions');
    await waitFor(async () => (await markers()) === '**|**', 'the delimiters after the release');
    assert.equal(await editorCall('return editor.getMarkdown();'), 'plain **bold** end\n');
  });

  test('typed delimiters make bold text, and Backspace at once gives the typed text back', async () => {
    await load('start\n', 6);
    await session.typeText(' **word**');
    await waitFor(async () => (await markers()) === '**|**', 'the region of the new bold word');
    assert.equal(await editorCall('return editor.getMarkdown();'), 'start **word**\n');
    await session.pressKeys(BACKSPACE);
    await waitFor(async () => (await markers()) === '', 'the region to go');
    assert.equal(await docText(), 'start **word**');
    assert.equal(await editorCall("return view.state.doc.rangeHasMark(0, view.state.doc.content.size, view.state.schema.marks['strong']);"), false);
  });

  test('entering and leaving a region unchanged leaves the document unmodified and the undo history as it was', async () => {
    await load('a **b** c\n', 1);
    const depth = await undoDepth();
    await session.pressKeys(RIGHT);
    await session.pressKeys(RIGHT);
    await waitFor(async () => (await markers()) === '**|**', 'the region at the caret');
    await session.pressKeys(END);
    await waitFor(async () => (await markers()) === '', 'the region to close');
    assert.equal(await editorCall('return editor.isModified();'), false);
    assert.equal(await undoDepth(), depth);
    assert.equal(await editorCall('return editor.getMarkdown();'), 'a **b** c\n');
  });

  test('edits undo in steps: word starts, switches to deleting, Enter and a paste close a step', async () => {
    const cases = [
      { keys: ['ab cd'], after: ['ab ', ''] },
      { keys: ['ab', BACKSPACE, 'c'], after: ['a', 'ab', ''] },
      { keys: ['ab', keys.ENTER, 'cd'], after: ['ab\n', 'ab', ''] },
      { keys: ['ab', 'paste:XY', 'c'], after: ['abXY'] },
    ];
    for (const { keys: input, after: texts } of cases) {
      await load('\n');
      const actions = [];
      const flush = async () => {
        if (actions.length === 0) return;
        await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: actions.splice(0) }] });
        await session.call('DELETE', '/actions');
      };
      for (const part of input) {
        if (part.startsWith('paste:')) {
          await flush();
          await session.execute(
            `const data = new DataTransfer();
             data.setData('text/plain', arguments[0]);
             window.__scribbetWindow.editor.view().dom.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
             return null;`,
            part.slice('paste:'.length),
          );
        } else {
          for (const value of part.length === 1 ? [part] : [...part]) actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
        }
      }
      await flush();
      for (const text of texts) {
        await session.pressKeys(keys.CTRL, 'z');
        assert.equal((await docText()).replace(/\n$/, text.endsWith('\n') ? '\n' : ''), text, `undo after ${JSON.stringify(input)}`);
      }
    }
  });

  test('Ctrl+A in a code block selects its code, pressed again the whole document', async () => {
    await load('para\n\n```\ncode\n```\n', 9);
    const selection = () => editorCall('const { from, to } = view.state.selection; return [from, to, view.state.doc.content.size];');
    const [, , size] = await selection();
    await session.pressKeys(keys.CTRL, 'a');
    assert.deepEqual(await selection(), [7, 11, size]);
    await session.pressKeys(keys.CTRL, 'a');
    assert.deepEqual(await selection(), [0, size, size]);
  });

});

