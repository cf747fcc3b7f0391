import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { CTRL, SHIFT, openFile, placeCaret, pressKeys, saveAndWait, searchedFor, typeAfter, writeAndOpen } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// Find and replace in the real program, through the find panel with real keys and clicks. A
// runaway regular expression over a long line runs in the search worker, which is ended on its time
// limit while the page goes on taking keys and saving.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'find-e2e');
const path = join(folder, 'notes.md');
const runaway = `${'a'.repeat(3_000)}b`;
const F3 = '\uE033';

describe('find and replace', () => {
  let session;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    writeFileSync(path, `# Notes\n\nalpha beta alpha\n\n${runaway}\n`);
    scriptAnswers();
    session = await Session.startPage();
    await openFile(session, path);
  });
  after(async () => {
    await session?.end();
  });

  const status = () => session.execute(`return document.querySelector('#find-panel .find-count').textContent`);
  const highlights = () => session.execute(`return document.querySelectorAll('#editor .md-find-match').length`);
  /** A page script: whether the matches are those of the current document (none waits for its refresh). */
  const findFresh = `const { state } = window.__scribbetWindow.editor.view();
    return state.plugins.find((plugin) => plugin.key === 'find$').getState(state)?.stale === false;`;

  /** Opens the panel with Ctrl and the key, types the query over the old one and waits for that many matches. */
  async function searchWith(key, query, count) {
    await pressKeys(session, CTRL, key);
    await waitFor(() => session.execute(`return !document.querySelector('#find-panel').hidden`), 'the find panel');
    await session.execute(`const q = document.querySelector('.find-query'); q.focus(); q.select(); return null;`);
    await session.typeText(query);
    await searchedFor(session, query);
    await waitFor(async () => new RegExp(`^(\\d of )?${count}( matches)?$`).test(await status()), `${count} matches`);
  }

  test('searches as the query is typed, steps with Enter and replaces all as one undo step', async () => {
    await pressKeys(session, CTRL, 'f');
    await waitFor(() => session.execute(`return document.activeElement?.classList.contains('find-query')`), 'the find field');
    await session.typeText('alpha');
    await searchedFor(session, 'alpha');
    await waitFor(async () => (await status()) === '1 of 2', 'the first match after the caret');
    assert.equal(await highlights(), 2);
    await session.pressKeys(keys.ENTER);
    await waitFor(async () => (await status()) === '2 of 2', 'the second match');

    await pressKeys(session, CTRL, 'h');
    await waitFor(() => session.execute(`return document.activeElement?.classList.contains('find-replacement')`), 'the replace field');
    await session.typeText('gamma');
    await session.click('#find-panel .find-replace-all');
    await waitFor(async () => (await status()) === 'No results', 'no match left');
    assert.equal(await session.execute(`return document.querySelector('#editor p').textContent`), 'gamma beta gamma');

    await session.pressKeys(keys.ESCAPE);
    await waitFor(() => session.execute(`return document.querySelector('#find-panel').hidden`), 'the closed panel');
    assert.equal(await highlights(), 0);
    await pressKeys(session, CTRL, 'z');
    await waitFor(() => session.execute(`return document.querySelector('#editor p').textContent === 'alpha beta alpha'`), 'one undo to restore both');
  });

  test('a runaway expression reports the time-out, and the page takes keys and saves meanwhile', async () => {
    await pressKeys(session, CTRL, 'f');
    await waitFor(() => session.execute(`return document.activeElement?.classList.contains('find-query')`), 'the find field');
    await session.click('#find-panel .find-option[title="Regular Expression"]');
    await session.execute(`const q = document.querySelector('.find-query'); q.select(); return null;`);
    // Each search request the page hands a worker, by its query.
    await session.execute(
      `const post = Worker.prototype.postMessage;
       window.__searched = [];
       Worker.prototype.postMessage = function (message, ...rest) {
         if (message?.query) window.__searched.push(message.query.text);
         return post.call(this, message, ...rest);
       };
       return null;`,
    );
    await session.typeText('(a+)+$');
    // The expression never ends its search: searched on the page's own thread it would hold the page
    // for good, and the page would answer nothing once the search began.
    await waitFor(async () => (await session.execute('return window.__searched')).includes('(a+)+$'), 'the search to begin in a worker');
    assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' }, 'the page answers while the search runs');

    // Keys typed meanwhile reach the editor, and the document saves.
    await typeAfter(session, 'Notes', 'X');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), `# NotesX\n\nalpha beta alpha\n\n${runaway}\n`);

    await waitFor(async () => (await status()) === 'Search took too long', 'the time-out', 20_000);

    // The ended worker gives way to a new one.
    await session.execute(`const q = document.querySelector('.find-query'); q.focus(); q.select(); return null;`);
    await session.typeText('al+pha');
    await waitFor(async () => (await status()) === '1 of 2', 'a new search');
  });

  test('replace-all leaves the front matter whole where a replacement would end it, and replaces the rest', async () => {
    const file = join(folder, 'front.md');
    await writeAndOpen(session, file, '---\ntitle: t\nQ---\n---\n\nQb and Qc\n');
    await searchWith('h', 'Q', 3);
    await session.execute(`const r = document.querySelector('.find-replacement'); r.focus(); r.select(); return null;`);
    await session.typeText('\uE003');
    await session.click('#find-panel .find-replace-all');
    // The body's matches are replaced; the front matter's would make a fence line of "Q---".
    await waitFor(() => session.execute(`return document.querySelector('#editor p')?.textContent === 'b and c'`), 'the body replaced');
    assert.equal(
      await session.execute(`return document.querySelector('#editor .frontmatter').getAttribute('data-notice')`),
      'A line "---" would end the front matter.',
    );
    await saveAndWait(session, file);
    assert.equal(readFileSync(file, 'utf8'), '---\ntitle: t\nQ---\n---\n\nb and c\n');
  });

  test('F3 and Shift+F3 from the editor keep a match in bold, italic, code or link text current while its source opens', async () => {
    const file = join(folder, 'formatted.md');
    await writeAndOpen(session, file, 'one bold two **bold** three *bold* x `bold` y [bold](https://example.org) z\n');
    await searchWith('f', 'bold', 5);
    assert.equal(await placeCaret(session, 'one'), true);
    const shown = () =>
      session.execute(
        `const view = window.__scribbetWindow.editor.view();
         const { from, to } = view.state.selection;
         const current = [...document.querySelectorAll('#editor .md-find-current')].map((e) => e.textContent).join('');
         let source = null;
         view.state.doc.descendants((node) => {
           if (node.isText && node.marks.some((mark) => mark.type.name === 'mdSource')) source = (source ?? '') + node.text;
         });
         return { selected: view.state.doc.textBetween(from, to), current, source };`,
      );
    const steps = [
      [[F3], '1 of 5', null],
      [[F3], '2 of 5', '**bold**'],
      [[F3], '3 of 5', '*bold*'],
      [[F3], '4 of 5', '`bold`'],
      [[F3], '5 of 5', '[bold](https://example.org)'],
      [[SHIFT, F3], '4 of 5', '`bold`'],
      [[SHIFT, F3], '3 of 5', '*bold*'],
    ];
    for (const [press, count, source] of steps) {
      await session.pressKeys(...press);
      await waitFor(async () => (await status()) === count, count);
      // Past the refresh after the source opened: the match is still the current one.
      await waitFor(() => session.execute(findFresh), 'the matches refreshed');
      assert.equal(await status(), count);
      assert.deepEqual(await shown(), { selected: 'bold', current: 'bold', source });
    }
    // Typing replaces exactly the selected match, inside its formatting.
    await session.typeText('X');
    await saveAndWait(session, file);
    assert.equal(readFileSync(file, 'utf8'), 'one bold two **bold** three *X* x `bold` y [bold](https://example.org) z\n');
  });
});
