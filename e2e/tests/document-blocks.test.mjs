import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';
import { clickOn, placeCaret, showMarkdown as show, typeKeys as type } from '../editing.mjs';

// Footnotes, tables of contents, the outline and the front matter block in the real program, with
// real pointer moves, clicks and keys: what a reader of a long document uses to find their way.
// Showing the outline stores the side bar in the settings file, which sessions of a run share: it is
// removed before and after.
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json');

/** The text block holding the caret and whether the editor has the focus. */
const caretBlock = (session) =>
  session.execute(
    `const view = window.__scribbetWindow.editor.view();
     const { $head } = view.state.selection;
     return { type: $head.parent.type.name, text: $head.parent.textContent, focused: view.hasFocus() };`,
  );

/** Moves the pointer to the middle of the first element matching the CSS selector, pressing nothing. */
async function hover(session, css) {
  const [x, y] = await session.execute(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
    css,
  );
  await session.call('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: 'viewport', x, y }] }],
  });
  await session.call('DELETE', '/actions');
}

/** Paragraphs enough to push what follows them off the screen. */
const filler = Array.from({ length: 40 }, (_, i) => `Filler paragraph number ${i + 1}.`).join('\n\n');

describe('finding the way in a document', () => {
  let session;
  let label;
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });
  const popup = () =>
    session.execute('const p = document.querySelector(".md-footnote-popup"); return p ? { hidden: p.hidden, text: p.textContent } : null;');

  before(async () => {
    rmSync(settingsFile, { force: true });
    scriptAnswers();
    session = await Session.startPage();
    label = await session.label();
  });
  after(async () => {
    await session?.end();
    rmSync(settingsFile, { force: true });
  });

  test('a footnote reference previews its note on hover, Ctrl+click jumps to it and the arrow comes back', async () => {
    await show(session, `A claim with a note[^1] in it.\n\n${filler}\n\n[^1]: The note text.\n`);
    await waitFor(async () => (await session.execute('return document.querySelectorAll("#editor sup[data-type=footnote_reference]").length')) === 1, 'the reference');

    await hover(session, '#editor sup[data-type="footnote_reference"]');
    await waitFor(async () => (await popup())?.hidden === false, 'the popup');
    assert.equal((await popup()).text, 'The note text.');
    // A key pressed in the editor hides it again.
    await type(session, keys.RIGHT);
    await waitFor(async () => (await popup()).hidden === true, 'the popup hidden');

    await clickOn(session, '#editor sup[data-type="footnote_reference"]', { hold: [keys.CTRL] });
    await waitFor(async () => (await caretBlock(session)).text === 'The note text.', 'the caret in the note');
    assert.equal((await caretBlock(session)).focused, true);
    const noteShown = await session.execute(
      `const box = document.querySelector("#editor .md-footnote").getBoundingClientRect();
       return box.top >= 0 && box.top < window.innerHeight;`,
    );
    assert.equal(noteShown, true, 'the note is scrolled into view');
    // The label stands at the start of the note's first line, its text beside it.
    const beside = await session.execute(
      `const label = document.querySelector("#editor .md-footnote-label").getBoundingClientRect();
       const text = document.querySelector("#editor .md-footnote-content p").getBoundingClientRect();
       return label.right <= text.left && Math.abs(label.top - text.top) < label.height;`,
    );
    assert.equal(beside, true, 'the label beside the note');

    await clickOn(session, '#editor .md-footnote-back');
    await waitFor(async () => (await caretBlock(session)).text.startsWith('A claim'), 'the caret back at the reference');
    // Nothing of the document changed on the way.
    assert.equal(await session.execute('return window.__scribbetWindow.editor.isModified()'), false);
  });

  test('the Paragraph menu inserts a footnote, a table of contents and a front matter block where the caret is', async () => {
    const markdown = () => session.execute('return window.__scribbetWindow.editor.getMarkdown()');
    await show(session, '# Topic\n\nA claim.\n\nSee [^1] and [^3].');
    assert.equal(await placeCaret(session, 'A claim.', { after: true }), true);
    await menu('paragraph.footnote');
    // The first number not mentioned anywhere; the caret waits in the new note at the end.
    await waitFor(async () => (await caretBlock(session)).type === 'paragraph' && (await markdown()).includes('[^2]:'), 'the footnote');
    await type(session, 'Why.');
    assert.equal(await markdown(), '# Topic\n\nA claim.[^2]\n\nSee [^1] and [^3].\n\n[^2]: Why.\n');

    assert.equal(await placeCaret(session, 'Topic', { after: true }), true);
    await type(session, keys.DOWN, keys.END);
    await menu('paragraph.toc');
    await waitFor(async () => (await session.execute('return document.querySelectorAll("#editor .md-toc-entry").length')) === 1, 'the table of contents');
    assert.match(await markdown(), /^# Topic\n\nA claim\.\[\^2\]\n\n\[toc\]\n/);

    await menu('paragraph.frontmatter');
    await waitFor(async () => (await caretBlock(session)).type === 'frontmatter', 'the caret in the front matter');
    await type(session, 'title: Topic');
    assert.deepEqual(await session.execute('return window.__scribbetWindow.editor.frontmatter()'), { fence: '---', text: 'title: Topic' });
  });

  test('a table of contents lists the headings, follows their edits and jumps on a click', async () => {
    await show(session, `[toc]\n\n# One\n\n${filler}\n\n## Two\n\nLast words.\n`);
    const entries = () => session.execute('return [...document.querySelectorAll("#editor .md-toc-entry")].map((e) => e.textContent)');
    await waitFor(async () => (await entries()).length === 2, 'the entries');
    assert.deepEqual(await entries(), ['One', 'Two']);

    await clickOn(session, '#editor .md-toc-entry[data-index="1"]');
    // The caret in a heading shows its number signs as source.
    await waitFor(async () => (await caretBlock(session)).text === '## Two', 'the caret in the second heading');

    // Typing in the heading: the block follows the new text.
    await type(session, keys.END, ' more');
    await waitFor(async () => (await entries())[1] === 'Two more', 'the renamed entry');
  });

  test('the outline lists the headings, marks the one read and jumps to a clicked one', async () => {
    await show(session, `# One\n\n${filler}\n\n## Two\n\n### Three\n\n${filler}\n`);
    await menu('view.outline');
    const rows = () => session.execute('return [...document.querySelectorAll("#sidebar-outline .outline-entry")].map((e) => e.textContent)');
    await waitFor(async () => (await rows()).length === 3, 'the outline rows');
    assert.deepEqual(await rows(), ['One', 'Two', 'Three']);

    await clickOn(session, '#sidebar-outline .outline-item:nth-child(3) .outline-entry');
    await waitFor(async () => (await caretBlock(session)).text === '### Three', 'the caret in the third heading');
    const active = () => session.execute('return document.querySelector("#sidebar-outline .outline-item.active .outline-entry")?.textContent ?? null');
    await waitFor(async () => (await active()) === 'Three', 'the active entry follows the jump');
    await menu('view.sidebar');
  });

  test('the language field of a code block suggests names, takes one from the keys, and Escape keeps the old one', async () => {
    await show(session, 'Intro\n\n```js\nlet a = 1;\n```\n');
    // The block near the screen mounts its code editor first; the caret goes above it afterwards.
    await waitFor(async () => (await session.execute('return document.querySelectorAll("#editor .md-code .cm-editor").length')) === 1, 'the code editor');
    assert.equal(await placeCaret(session, 'Intro', { after: true }), true);
    await type(session, keys.DOWN);
    const field = '#editor .md-code.md-code-editing .md-code-language input';
    await waitFor(async () => (await session.execute('return document.querySelectorAll(arguments[0]).length', field)) === 1, 'the language field');
    const language = () => session.execute('return window.__scribbetWindow.editor.view().state.doc.child(1).attrs.language');
    const options = () =>
      session.execute(
        'return [...document.querySelectorAll("#editor .md-code-language li[role=option]")].map((o) => [o.textContent, o.getAttribute("aria-selected")])',
      );
    const retype = async (...typed) => {
      await clickOn(session, field);
      await type(session, keys.END, ...Array.from({ length: 12 }, () => keys.BACKSPACE), ...typed);
    };

    await retype('py');
    await waitFor(async () => (await options()).length > 0, 'the suggestions');
    const names = (await options()).map(([name]) => name);
    assert.ok(names.length <= 8 && names.every((name) => name.toLowerCase().startsWith('py')), JSON.stringify(names));
    assert.deepEqual(names, [...names].sort());
    const selected = async () => (await options()).findIndex(([, on]) => on === 'true');
    await type(session, keys.DOWN);
    assert.equal(await selected(), 0);
    await type(session, keys.UP);
    assert.equal(await selected(), -1, 'moving past the first returns to none');
    await type(session, keys.UP);
    assert.equal(await selected(), names.length - 1, 'up from none is the last');
    await type(session, keys.DOWN, keys.DOWN, keys.ENTER);
    await waitFor(async () => (await language()) === names[0], 'the chosen language');

    // Typed names lose spaces and backquotes; Escape restores the language shown before.
    await retype('c `p p');
    await type(session, keys.ENTER);
    await waitFor(async () => (await language()) === 'cpp', 'the typed language');
    await retype('rust');
    await type(session, keys.ESCAPE);
    assert.equal(await session.execute('return document.querySelector(arguments[0])?.value ?? null', field), 'cpp');
    assert.equal(await language(), 'cpp');
    assert.equal(await session.execute('return window.__scribbetWindow.editor.getMarkdown()'), 'Intro\n\n```cpp\nlet a = 1;\n```\n');
  });

  test('a line that would end the front matter is refused with a notice, and the block stays whole', async () => {
    await session.executeAsync(
      `const done = arguments[0];
       window.__scribbetWindow.editor.setMarkdown('Body.\\n', { fence: '---', text: 'title: x' }).then(() => done(null));`,
    );
    assert.equal(await placeCaret(session, 'title: x', { after: true }), true);
    await type(session, keys.ENTER, '---');
    const front = await session.execute('return window.__scribbetWindow.editor.frontmatter()');
    assert.equal(front.fence, '---');
    assert.ok(!front.text.split('\n').includes('---'), JSON.stringify(front));
    const notice = await session.execute('return document.querySelector("#editor .frontmatter")?.getAttribute("data-notice") ?? null');
    assert.equal(notice, 'A line "---" would end the front matter.');
    assert.equal(await session.execute('return window.__scribbetWindow.editor.getMarkdown()'), 'Body.\n');
  });
});
