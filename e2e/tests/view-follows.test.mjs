import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { CTRL, SHIFT, clickOn, placeCaret, pressKeys, searchedFor, useSettings, windowTitle, writeAndOpen } from '../editing.mjs';
import { shownMenu } from '../native-menu.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// The view follows the user in the real program: a find step, the caret back from the source view
// and a jump in the outline each leave what they point at on screen and marked; the file tree shows
// its keyboard focus and the open file; the keys that show the file tree and the outline take the
// keyboard there, and Escape brings it back; a code block's language field leaves the next block
// uncovered; a format command whose syntax is off is disabled in the menu. Real keys and clicks.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'view-follows-e2e');
const F3 = '\uE033';
const HOME = '\uE011';
const END = '\uE010';

const filler = (from, count) => Array.from({ length: count }, (_, i) => `Filler paragraph ${from + i} with a few words to make the page long.`).join('\n\n');

describe('the view follows the user', () => {
  let session;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(join(folder, 'notes'), { recursive: true });
    writeFileSync(join(folder, 'notes', 'a.md'), '# A\n');
    writeFileSync(join(folder, 'notes', 'b.md'), '# B\n');
    scriptAnswers();
    session = await Session.startPage([folder]);
  });
  after(async () => {
    await session?.end();
  });

  const menu = async (id) => session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload: id });

  /** Whether the rectangle lies inside the visible part of the element matched by the selector. */
  const inside = (rect, css) =>
    session.execute(
      `const [rect, css] = arguments;
       const box = document.querySelector(css).getBoundingClientRect();
       return rect !== null && rect.height > 0 && rect.top >= box.top && rect.bottom <= box.bottom;`,
      rect,
      css,
    );

  /** The rectangle of the rendered editor's caret (the selection's head). */
  const caretRect = () =>
    session.execute(
      `const view = window.__scribbetWindow.editor.view();
       const { top, bottom } = view.coordsAtPos(view.state.selection.head);
       return { top, bottom, height: bottom - top };`,
    );

  /** The text of the paragraph or heading that holds the rendered editor's caret. */
  const caretBlockText = () => session.execute(`return window.__scribbetWindow.editor.view().state.selection.$head.parent.textContent`);

  /** Clicks with the real pointer at a point of the window; with `move`, only moves the pointer there. */
  async function clickAt(x, y, { move = false } = {}) {
    const press = move ? [] : [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await session.call('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y) }, ...press],
        },
      ],
    });
    await session.call('DELETE', '/actions');
  }

  test('F3 scrolls the next match into view and marks it current; Escape leaves the caret on it', async () => {
    const text = `# Top\n\nThe first needle is here.\n\n${filler(0, 80)}\n\nThe last needle is there.\n`;
    await writeAndOpen(session, join(folder, 'needles.md'), text);
    await session.execute('window.__scribbetWindow.editor.focus(); return null;');
    await pressKeys(session, CTRL, HOME);
    await pressKeys(session, CTRL, 'f');
    await waitFor(() => session.execute(`return document.activeElement?.classList.contains('find-query')`), 'the find field');
    await session.typeText('needle');
    await searchedFor(session, 'needle');
    const status = () => session.execute(`return document.querySelector('#find-panel .find-count').textContent`);
    await waitFor(async () => (await status()) === '1 of 2', 'the first match');

    for (const [press, count, block] of [
      [[F3], '2 of 2', 'The last needle is there.'],
      [[F3], '1 of 2', 'The first needle is here.'],
      [[keys.ENTER], '2 of 2', 'The last needle is there.'],
    ]) {
      await session.pressKeys(...press);
      await waitFor(async () => (await status()) === count, count);
      const current = await session.execute(
        `const marked = document.querySelectorAll('#editor .md-find-current');
         if (marked.length !== 1) return null;
         const { top, bottom, height } = marked[0].getBoundingClientRect();
         return { text: marked[0].textContent, block: marked[0].closest('p').textContent, top, bottom, height };`,
      );
      assert.deepEqual(current && { text: current.text, block: current.block }, { text: 'needle', block }, `${count}: one current match`);
      assert.equal(await inside(current, '#editor'), true, `${count}: the current match is on screen`);
    }

    await session.pressKeys(keys.ESCAPE);
    await waitFor(() => session.execute(`return document.querySelector('#find-panel').hidden`), 'the closed panel');
    assert.equal(await session.execute(`return document.querySelector('#editor .ProseMirror').contains(document.activeElement)`), true);
    // The caret stays on the match the panel showed: typing replaces it.
    await session.typeText('pin');
    await waitFor(() => caretBlockText().then((t) => t === 'The last pin is there.'), 'the last match typed over');
    assert.equal(await inside(await caretRect(), '#editor'), true);
    await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the edit noted in the title');
  });

  /** Leaves source mode when a test ended in it, so that the tests after it start in the rendered view. */
  const leaveSourceMode = () =>
    session.executeAsync(
      `const done = arguments[0];
       const mode = window.__scribbetWindow.sourceMode;
       if (!mode.isActive()) done(null);
       else Promise.resolve(mode.toggle()).then(() => done(null), () => done(null));`,
    );

  /**
   * Ctrl+/ into the source view, which then shows its caret in its next animation frame: a scroll
   * made before that frame would be undone by it (on a busy machine the frame comes late).
   */
  async function enterSourceView() {
    await pressKeys(session, CTRL, '/');
    await waitFor(
      () => session.execute(`const m = window.__scribbetWindow.sourceMode; return m.isActive() && !m.busy && document.querySelector('#source-editor').contains(document.activeElement)`),
      'the source view',
    );
    // The caret shown: the view stays where it is on either side of a turn of the page.
    await session.steady(() => session.execute(`return document.querySelector('#source-editor .cm-scroller').scrollTop`), 'the source view to show its caret');
  }

  test('back from the source view the caret clicked far down is on screen', async (t) => {
    t.after(leaveSourceMode);
    const text = `# Tasks\n\n${filler(0, 60)}\n\n- [ ] first task\n- [ ] second task with a target word\n\n${filler(60, 10)}\n`;
    await writeAndOpen(session, join(folder, 'tasks.md'), text);
    await session.execute('window.__scribbetWindow.editor.focus(); return null;');
    await pressKeys(session, CTRL, HOME);
    await enterSourceView();
    // The source view scrolled to its end shows the task some lines above it; then a click inside
    // the word "target".
    await session.execute(`const s = document.querySelector('#source-editor .cm-scroller'); s.scrollTop = s.scrollHeight; return null;`);
    // The point inside the word once the source view has laid out the lines scrolled to: inside the
    // visible part of the view, and the same on either side of a turn of the page.
    const wordAt = () =>
      session.execute(
        `const line = [...document.querySelectorAll('#source-editor .cm-line')].find((l) => l.textContent.includes('target'));
         if (!line) return null;
         const view = document.querySelector('#source-editor .cm-scroller').getBoundingClientRect();
         const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
         for (let node; (node = walker.nextNode()); ) {
           const at = node.data.indexOf('target');
           if (at < 0) continue;
           const range = document.createRange();
           range.setStart(node, at + 2);
           range.setEnd(node, at + 3);
           const { left, top, bottom } = range.getBoundingClientRect();
           const point = { x: left + 1, y: (top + bottom) / 2 };
           return point.y > view.top && point.y < view.bottom && point.x > view.left && point.x < view.right ? point : null;
         }
         return null;`,
      );
    const word = await session.steady(wordAt, 'the word shown in the source view');
    await clickAt(word.x, word.y);
    await waitFor(
      () => session.execute(`const m = window.__scribbetWindow.sourceMode; const at = m.text().indexOf('target'); return m.caret() > at && m.caret() < at + 6`),
      'the caret inside the word',
    );
    await pressKeys(session, CTRL, '/');
    await waitFor(() => session.execute(`const m = window.__scribbetWindow.sourceMode; return !m.isActive() && !m.busy`), 'the rendered view');
    assert.equal(await caretBlockText(), 'second task with a target word');
    assert.equal(await inside(await caretRect(), '#editor'), true, 'the caret is on screen');
  });

  test('typed at the end of the source view, the caret line keeps clear of the status bar', async (t) => {
    t.after(leaveSourceMode);
    await writeAndOpen(session, join(folder, 'end.md'), `# End\n\n${filler(0, 60)}\n`);
    await session.execute('window.__scribbetWindow.editor.focus(); return null;');
    await enterSourceView();
    await pressKeys(session, CTRL, END);
    for (let i = 0; i < 3; i += 1) await session.pressKeys(keys.ENTER);
    await session.typeText('typed last');
    // The caret's rectangle: the character typed just before it.
    const boxes = () =>
      session.execute(
        `const { focusNode, focusOffset } = getSelection();
         if (!focusNode?.data?.endsWith('typed last') || focusOffset !== focusNode.data.length) return null;
         const range = document.createRange();
         range.setStart(focusNode, focusOffset - 1);
         range.setEnd(focusNode, focusOffset);
         const caret = range.getBoundingClientRect();
         const status = document.querySelector('#status-bar').getBoundingClientRect();
         return { caretTop: caret.top, caretBottom: caret.bottom, statusTop: status.top, rem: parseFloat(getComputedStyle(document.documentElement).fontSize) };`,
      );
    // Clear by at least 1 rem once the view has laid the new lines out.
    await waitFor(
      async () => {
        const box = await boxes();
        return box !== null && box.caretTop >= 0 && box.caretBottom + box.rem <= box.statusTop;
      },
      'the caret line clear of the status bar',
      15_000,
    ).catch(async (error) => assert.fail(`${error.message}: ${JSON.stringify(await boxes())}`));
  });

  test('a jump to the last heading, which cannot scroll to the top, marks that heading in the outline', async () => {
    const text = `# First\n\n${filler(0, 30)}\n\n## Middle\n\n${filler(30, 30)}\n\n## Last\n\nShort end.\n`;
    await writeAndOpen(session, join(folder, 'headings.md'), text);
    await menu('view.outline');
    const rows = () => session.execute('return [...document.querySelectorAll("#sidebar-outline .outline-entry")].map((e) => e.textContent)');
    await waitFor(async () => (await rows()).join() === 'First,Middle,Last', 'the outline rows');
    const active = () => session.execute('return document.querySelector("#sidebar-outline .outline-item.active .outline-entry")?.textContent ?? null');
    for (const [row, heading] of [
      [3, 'Last'],
      [2, 'Middle'],
      [3, 'Last'],
    ]) {
      await clickOn(session, `#sidebar-outline .outline-item:nth-child(${row}) .outline-entry`);
      // The caret in the heading opens its source, the "## " included.
      await waitFor(async () => (await caretBlockText()) === `## ${heading}`, `the caret in ${heading}`);
      await waitFor(async () => (await active()) === heading, `${heading} marked`);
      // Still marked once the scroll that the jump made has been seen.
      await session.pageTurn();
      assert.equal(await active(), heading);
    }
  });

  test('the file tree shows the focus that keys move after a click, and marks the open file', async () => {
    await writeAndOpen(session, join(folder, 'notes', 'b.md'), '# B\n');
    await menu('view.fileTree');
    const row = (name) => `#sidebar .file-tree-item[aria-level="2"] > .file-tree-row[data-path$="${name}"]`;
    await waitFor(() => session.execute('return document.querySelector(arguments[0]) !== null', row('notes')), 'the folder row');
    await clickOn(session, row('notes'));
    await waitFor(() => session.execute('return document.querySelectorAll("#sidebar .file-tree-item[aria-level=\'3\']").length === 2'), 'the folder listed');
    await session.pressKeys(keys.DOWN);
    const focused = () =>
      session.execute(
        `const item = document.activeElement;
         if (!item?.classList.contains('file-tree-item')) return null;
         const style = getComputedStyle(item.querySelector(':scope > .file-tree-row'));
         return { name: item.querySelector('.file-tree-name').textContent, outline: style.outlineStyle };`,
      );
    await waitFor(async () => (await focused())?.name === 'a.md', 'the focus on a.md');
    assert.notEqual((await focused()).outline, 'none', 'the focused row shows its focus');
    const background = (name) =>
      session.execute(`return getComputedStyle(document.querySelector(arguments[0])).backgroundColor`, `#sidebar .file-tree-row[data-path$="${name}"]`);
    const item = (name) => session.execute(`return document.querySelector(arguments[0]).parentElement.getAttribute('aria-current')`, `#sidebar .file-tree-row[data-path$="${name}"]`);
    assert.equal(await item('b.md'), 'true');
    assert.notEqual(await background('b.md'), await background('a.md'), 'the open file is marked');
    await menu('view.sidebar');
  });

  test('the keys that show the file tree and the outline take the keyboard there; Escape gives it back', async () => {
    await writeAndOpen(session, join(folder, 'side.md'), '# One\n\nFirst words.\n\n# Two\n\nSecond words.\n\n# Three\n');
    await useSettings(session, { sidebarVisible: false });
    assert.equal(await placeCaret(session, 'First'), true);
    const focus = () =>
      session.execute(
        `const a = document.activeElement;
         if (a?.closest('#editor .ProseMirror')) return { in: 'editor', text: window.__scribbetWindow.editor.view().state.selection.$head.parent.textContent };
         if (a?.classList.contains('file-tree-item')) return { in: 'tree', text: a.querySelector('.file-tree-name').textContent };
         if (a?.classList.contains('outline-entry')) return { in: 'outline', text: a.textContent };
         return { in: a?.tagName ?? null, text: null };`,
      );
    const sidebar = () =>
      session.execute(`const s = document.querySelector('#sidebar'); return s.hidden ? 'hidden' : s.querySelector('.sidebar-tab[aria-selected="true"]').dataset.panel`);
    const settled = async (what, check) => {
      let seen = null;
      await waitFor(async () => check((seen = await focus())), what).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(seen)}`));
      return seen;
    };
    const inEditor = (what) => settled(what, (f) => f.in === 'editor' && f.text === 'First words.');

    // Files by its key: an item of the tree takes the keys; Down moves in the tree, not in the document.
    await pressKeys(session, CTRL, SHIFT, '3');
    const first = await settled('the focus in the file tree', (f) => f.in === 'tree');
    assert.equal(await sidebar(), 'files');
    await session.pressKeys(keys.DOWN);
    const next = await settled('Down in the file tree', (f) => f.in === 'tree' && f.text !== first.text);
    await session.pressKeys(keys.ESCAPE);
    await inEditor('Escape back in the document, the caret where it was');

    // The same key again hides the side bar, the focus staying in the document; once more shows it
    // with the focus in the tree, on the item it had.
    await pressKeys(session, CTRL, SHIFT, '3');
    await waitFor(async () => (await sidebar()) === 'hidden', 'the hidden side bar');
    await inEditor('the focus left in the document');
    await pressKeys(session, CTRL, SHIFT, '3');
    await settled('the focus in the file tree again', (f) => f.in === 'tree' && f.text === next.text);

    // The outline by its key: its entries take the keys.
    await pressKeys(session, CTRL, SHIFT, '1');
    await waitFor(async () => (await sidebar()) === 'outline', 'the outline');
    await settled('the focus in the outline', (f) => f.in === 'outline' && f.text === 'One');
    await session.pressKeys(keys.DOWN);
    await settled('Down in the outline', (f) => f.in === 'outline' && f.text === 'Two');
    await session.pressKeys(keys.ESCAPE);
    await inEditor('Escape from the outline back in the document');
    await useSettings(session, { sidebarVisible: false });
  });

  test('a file tree row shows a tool tip only while its name is cut off', async () => {
    const long = `a-note-with-a-name-far-too-long-for-the-side-bar-${'x'.repeat(40)}.md`;
    writeFileSync(join(folder, long), '# Long\n');
    await writeAndOpen(session, join(folder, 'short.md'), '# Short\n');
    await useSettings(session, { sidebarVisible: false });
    await menu('view.fileTree');
    // The row of a name, found by the name it shows.
    const row = (name) =>
      `const row = [...document.querySelectorAll('#sidebar .file-tree-row')].find((r) => r.querySelector('.file-tree-name').textContent === ${JSON.stringify(name)});`;
    await waitFor(() => session.execute(`${row(long)} return row !== undefined`), 'the long name listed');
    const tip = async (name) => {
      const [x, y] = await session.execute(`${row(name)} const b = row.getBoundingClientRect(); return [b.right - 4, b.top + b.height / 2];`);
      await clickAt(x, y, { move: true });
      return session.execute(`${row(name)} return row.getAttribute('title');`);
    };
    assert.equal(await tip('short.md'), null, 'a name shown whole has no tool tip');
    assert.equal(await tip(long), join(folder, long), 'a name cut off has the full path as its tool tip');
    await useSettings(session, { sidebarVisible: false });
  });

  test("the language field of a code block leaves the next block's first line uncovered", async () => {
    const quote = Array.from({ length: 30 }, (_, i) => `word${i}`).join(' ');
    await writeAndOpen(session, join(folder, 'code.md'), `Intro\n\n\`\`\`js\nlet a = 1;\n\`\`\`\n> ${quote}\n`);
    await waitFor(async () => (await session.execute('return document.querySelectorAll("#editor .md-code .cm-editor").length')) === 1, 'the code editor');
    assert.equal(await placeCaret(session, 'Intro', { after: true }), true);
    await session.pressKeys(keys.DOWN);
    const field = '#editor .md-code.md-code-editing .md-code-language input';
    await waitFor(() => session.execute('return document.querySelector(arguments[0]) !== null', field), 'the language field');
    const boxes = await session.execute(
      `const field = document.querySelector(arguments[0]).getBoundingClientRect();
       const quote = document.querySelector('#editor blockquote p');
       const range = document.createRange();
       range.selectNodeContents(quote);
       const first = range.getClientRects()[0];
       return { fieldBottom: field.bottom, lineTop: first.top };`,
      field,
    );
    assert.ok(boxes.fieldBottom <= boxes.lineTop, JSON.stringify(boxes));
  });

  test('with inline math off, Format › Inline Math is disabled in the menu', async () => {
    const items = (await shownMenu(session)).items.find((top) => top.text === 'Format').items;
    const state = (id) => items.find((item) => item.id === id)?.enabled;
    assert.deepEqual([state('format.inlineMath'), state('format.strong')], [false, true]);
  });
});
