import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Writing a document from the keyboard in the real program: Markdown typed by hand turns into
// structure, links open only on Ctrl+click and only for web addresses, task boxes toggle.

const BACKSPACE = '\uE003';

/** The editor's document as JSON, and its Markdown. */
const docOf = (session) => session.execute('return window.__scribbetWindow.editor.view().state.doc.toJSON();');
const markdownOf = (session) => session.execute('return window.__scribbetWindow.editor.getMarkdown();');

/** Shows the text (or an empty document) and puts the caret at the end of its last text block, focused. */
async function start(session, markdown = '') {
  await session.executeAsync(
    `const [markdown, done] = arguments;
     const editor = window.__scribbetWindow.editor;
     editor.setMarkdown(markdown).then(() => {
       const view = editor.view();
       let end = 1;
       view.state.doc.descendants((node, pos) => { if (node.isTextblock) end = pos + 1 + node.content.size; return true; });
       view.focus();
       view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.near(view.state.doc.resolve(end))));
       done(null);
     });`,
    markdown,
  );
}

/** Types the keys in one action sequence, as real key input. */
async function type(session, ...values) {
  const actions = values.flatMap((value) => [...value].flatMap((key) => [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]));
  await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session.call('DELETE', '/actions');
}

/** Clicks the element's middle with the pointer button, holding the modifier keys meanwhile. */
async function clickWith(session, css, { button = 0, hold = [] } = {}) {
  const element = await session.element(css);
  const origin = { 'element-6066-11e4-a52e-4f924e86e5ba': element };
  await session.call('POST', '/actions', {
    actions: [
      { type: 'key', id: 'keyboard', actions: [...hold.map((value) => ({ type: 'keyDown', value })), { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, ...hold.map((value) => ({ type: 'keyUp', value }))] },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [...hold.map(() => ({ type: 'pause', duration: 0 })), { type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button }, { type: 'pointerUp', button }],
      },
    ],
  });
  await session.call('DELETE', '/actions');
}

function types(node, found = []) {
  found.push(node.type);
  for (const child of node.content ?? []) types(child, found);
  return found;
}

describe('typing Markdown in the real program', () => {
  let session;

  before(async () => {
    scriptAnswers();
    session = await Session.start();
    await waitFor(() => session.execute('return window.__scribbetWindow !== undefined'), 'the started page');
  });
  after(async () => {
    await session?.end();
  });

  test('"## " inside a quote makes a heading there', async () => {
    await start(session);
    await type(session, '> ## Title');
    const doc = await docOf(session);
    assert.equal(doc.content[0].type, 'blockquote');
    assert.deepEqual(doc.content[0].content[0], { type: 'heading', attrs: doc.content[0].content[0].attrs, content: [{ type: 'text', text: 'Title' }] });
    assert.equal(doc.content[0].content[0].attrs.level, 2);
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

  test('Ctrl+click on a script or file link opens nothing and the page stays', async () => {
    const page = await session.execute('return location.href');
    for (const markdown of ['[x](javascript:alert(1))', '[x](file:///etc/passwd)']) {
      await start(session, markdown);
      await clickWith(session, '#editor .ProseMirror a', { hold: [keys.CTRL] });
      await clickWith(session, '#editor .ProseMirror a', { button: 1 });
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(await session.execute('return location.href'), page);
      assert.equal(await markdownOf(session), `${markdown}\n`);
    }
    assert.equal((await session.handles()).length, 1);
    assert.deepEqual(shownDialogs(), [], 'nothing was opened, not even tried');
  });

  test('a middle click pastes nothing', async () => {
    await start(session, 'one two');
    await session.execute(
      `const view = window.__scribbetWindow.editor.view();
       const text = view.dom.querySelector('p').firstChild;
       const range = document.createRange();
       range.setStart(text, 0);
       range.setEnd(text, 3);
       const selection = document.getSelection();
       selection.removeAllRanges();
       selection.addRange(range);
       return null;`,
    );
    await clickWith(session, '#editor .ProseMirror p', { button: 1 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await markdownOf(session), 'one two\n');
  });

  test('a task box click toggles in one undo step', async () => {
    await start(session, 'x\n\n- [ ] task');
    await clickWith(session, '#editor .md-task-box');
    await waitFor(async () => (await markdownOf(session)).includes('[x] task'), 'the checked task');
    await session.pressKeys(keys.CTRL, 'z');
    assert.equal(await markdownOf(session), 'x\n\n* [ ] task\n');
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
});
