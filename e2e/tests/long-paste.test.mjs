import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keys, Session, waitFor } from '../driver.mjs';
import { CTRL, placeCaret, saveAndWait, writeAndOpen } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';
import { offerClipboard as offer, releaseClipboard } from '../x-clipboard.mjs';

// A long spreadsheet table pasted in the real program goes into the document over many frames:
// meanwhile typing and undo change nothing, a save writes the whole table, and the paste is one
// undo step. xclip owns the clipboard; the keys go through WebDriver.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'long-paste-e2e');
const ROWS = 3000;

const cell = 'overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;';
const spreadsheet =
  '<meta http-equiv="content-type" content="text/html; charset=utf-8"><table cellspacing="0" cellpadding="0" dir="ltr" border="1"><tbody>' +
  Array.from(
    { length: ROWS },
    (_, i) =>
      `<tr style="height:21px;"><td style="${cell}font-weight:bold;">Item ${i}</td><td style="${cell}text-align:right;">${i * 7}</td>` +
      `<td style="${cell}">note ${i}<br>second line</td><td style="${cell}"></td></tr>`,
  ).join('') +
  '</tbody></table>';
const markdownTable = ['| Item | Value | Note |', '| --- | --: | --- |', ...Array.from({ length: ROWS }, (_, i) => `| Item ${i} | ${i * 7} | note *${i}* |`)].join('\n');

describe('pasting a long table', () => {
  let session;
  const press = (...k) => session.pressKeys(...k);
  const tableRows = () =>
    session.execute(`
      let rows = 0;
      window.__scribbetWindow.editor.view().state.doc.forEach((child) => {
        if (child.type.name === 'table') rows += child.childCount;
      });
      return rows;`);

  /** Pastes after "keep"; with `typing`, then types two letters and undoes while the paste goes in. */
  const pasteAfterKeep = async (typing = false) => {
    assert.equal(await placeCaret(session, 'keep', { after: true }), true);
    await press(CTRL, 'v');
    if (!typing) return;
    await session.typeText('zz');
    await press(CTRL, 'z');
  };
  /**
   * Pastes after "keep" and, once the table's first rows are in, sends "zz" and Ctrl+Z in one
   * action sequence. Answers which of those keys reached the page while rows were still to come:
   * 'all', 'letters' (the undo came once the paste was whole) or 'none'; on a fast or a busy
   * machine the paste may finish before some of them.
   */
  const keysWhileTableGoesIn = async () => {
    await session.execute(`
      if (window.__rowsAtKey) return;
      window.__rowsAtKey = [];
      addEventListener('keydown', () => {
        let rows = 0;
        window.__scribbetWindow.editor.view().state.doc.forEach((child) => {
          if (child.type.name === 'table') rows += child.childCount;
        });
        window.__rowsAtKey.push(rows);
      }, true);`);
    assert.equal(await placeCaret(session, 'keep', { after: true }), true);
    await press(CTRL, 'v');
    await waitFor(async () => (await tableRows()) > 0, 'the paste to begin', 60_000);
    await session.execute('window.__rowsAtKey = []');
    const key = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
    const actions = [...key('z'), ...key('z'), { type: 'keyDown', value: CTRL }, ...key('z'), { type: 'keyUp', value: CTRL }];
    await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await session.call('DELETE', '/actions');
    await waitFor(async () => (await session.execute('return window.__rowsAtKey.length')) === 4, 'the four keys', 60_000);
    const rowsAtKey = await session.execute('return window.__rowsAtKey');
    const during = rowsAtKey.map((rows) => rows < ROWS);
    if (during.every(Boolean)) return 'all';
    return during[0] && during[1] ? 'letters' : 'none';
  };
  /** Saves, and the file holds `text`. */
  const savedAs = async (path, text) => {
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), text);
  };
  /** One undo takes the paste back: the saved file is `text` again. */
  const undoneTo = async (path, text) => {
    await press(CTRL, 'z');
    await savedAs(path, text);
  };

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    releaseClipboard();
    await session?.end();
  });

  test('is one undo step, refuses typing and undo meanwhile, and a save mid-way writes the whole table', async () => {
    const path = await writeAndOpen(session, join(folder, 'long.md'), 'keep\n');
    await offer('text/html', spreadsheet);

    // Left to finish: the whole table, then one undo takes all of it away. While its rows come in
    // the table shows the rows in so far, a note before it counting them; once whole the note goes.
    await pasteAfterKeep();
    await waitFor(async () => (await tableRows()) > 0, 'the paste to begin', 60_000);
    const midway = await session.execute(`
      let rows = 0;
      window.__scribbetWindow.editor.view().state.doc.forEach((child) => {
        if (child.type.name === 'table') rows += child.childCount;
      });
      const table = document.querySelector('#editor .ProseMirror table');
      const notes = Array.from(document.querySelectorAll('#editor .md-table-filling-note'));
      // Over the table: its bottom edge in the table's top margin, its left edge at the table's, outside the editable element.
      const over = (note) => {
        const box = note.getBoundingClientRect();
        const at = table.getBoundingClientRect();
        return !note.closest('.ProseMirror') && box.bottom <= at.top && box.bottom > at.top - 40 && Math.abs(box.left - at.left) < 1;
      };
      const toolbar = document.querySelector('.md-table-toolbar');
      return { rows, shown: table.getBoundingClientRect().height > 0 ? table.querySelectorAll('tr').length : 0, notes: notes.map((note) => [note.textContent, note.getBoundingClientRect().height > 0, over(note)]), toolbar: Boolean(toolbar && !toolbar.hidden) };`);
    if (midway.rows < ROWS) {
      // The caret is after the table: its toolbar does not show meanwhile.
      assert.deepEqual(midway, { rows: midway.rows, shown: midway.rows, notes: [[`Pasting a table: ${midway.rows.toLocaleString('en')} of ${ROWS.toLocaleString('en')} rows`, true, true]], toolbar: false });
    }
    await waitFor(async () => (await tableRows()) === ROWS, 'the whole table', 120_000);
    // The note goes with the last rows.
    await waitFor(async () => (await session.execute('return document.querySelectorAll("#editor .md-table-filling-note").length')) === 0, 'the note to go');
    assert.deepEqual(
      await session.execute(`
        const table = document.querySelector('#editor .ProseMirror table');
        return { shown: table.getBoundingClientRect().height > 0, rows: table.querySelectorAll('tr').length, notes: document.querySelectorAll('#editor .md-table-filling-note').length };`),
      { shown: true, rows: ROWS, notes: 0 },
    );
    await saveAndWait(session, path);
    const whole = readFileSync(path, 'utf8');
    const lines = whole.split('\n');
    assert.equal(lines[0], 'keep');
    assert.equal(lines.filter((line) => line.startsWith('| ')).length, ROWS + 1);
    assert.match(lines[2], /^\| \*\*Item 0\*\* +\| 0 +\| note 0 second line +\|/);
    assert.match(lines[ROWS + 2], new RegExp(`^\\| \\*\\*Item ${ROWS - 1}\\*\\* +\\| ${(ROWS - 1) * 7} +\\| note ${ROWS - 1} second line`));
    await undoneTo(path, 'keep\n');

    // Typed keys and an undo while the table goes in change nothing; a save then writes it whole.
    // Where only the letters came while it went in, the undo takes the whole paste back in one
    // step; where the paste outran the letters too, the attempt is saved away and made again.
    let during = 'none';
    let undoneWhole = false;
    for (let attempt = 1; attempt <= 5; attempt++) {
      during = await keysWhileTableGoesIn();
      if (during === 'all') break;
      await waitFor(async () => [0, ROWS].includes(await tableRows()), 'the paste or its undo to end', 120_000);
      if (during === 'letters') {
        await savedAs(path, 'keep\n');
        undoneWhole = true;
      } else {
        await saveAndWait(session, path);
      }
      await writeAndOpen(session, path, 'keep\n');
    }
    if (during !== 'all') {
      assert.ok(undoneWhole, 'the paste was whole before the typed letters reached the page, five times over');
      return;
    }
    await savedAs(path, whole);
    assert.equal(await tableRows(), ROWS);
    await undoneTo(path, 'keep\n');
  });

  test('takes no key sent with the paste key, and goes where it was asked for when the caret moves', async () => {
    const path = await writeAndOpen(session, join(folder, 'keys.md'), 'first\n\nkeep\n');
    await offer('text/html', spreadsheet);
    assert.equal(await placeCaret(session, 'keep', { after: true }), true);
    // The paste key, then the caret to the first line and two letters, in one action sequence: they
    // reach the page while the pasted HTML is still read, before any of the table is in.
    const key = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
    const actions = [{ type: 'keyDown', value: CTRL }, ...key('v'), { type: 'keyUp', value: CTRL }, ...key(keys.UP), ...key(keys.UP), ...key('z'), ...key('z')];
    await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await session.call('DELETE', '/actions');
    await waitFor(async () => (await tableRows()) === ROWS, 'the whole table', 120_000);
    await saveAndWait(session, path);
    const lines = readFileSync(path, 'utf8').split('\n');
    assert.deepEqual(lines.slice(0, 3), ['first', '', 'keep']);
    assert.equal(lines.filter((line) => line.startsWith('| ')).length, ROWS + 1);
    assert.ok(!lines.some((line) => line.includes('zz')), 'no typed letters');
    await undoneTo(path, 'first\n\nkeep\n');
  });

  test('as Markdown text, is read off the page and goes in whole, and a save while it is read writes it all', async () => {
    const path = await writeAndOpen(session, join(folder, 'long-text.md'), 'keep\n\nother\n');
    await offer('UTF8_STRING', markdownTable);

    await pasteAfterKeep();
    await waitFor(async () => (await tableRows()) === ROWS + 1, 'the whole table', 120_000);
    await saveAndWait(session, path);
    const whole = readFileSync(path, 'utf8');
    const lines = whole.split('\n');
    assert.deepEqual([lines[0], lines.at(-2)], ['keep', 'other']);
    assert.equal(lines.filter((line) => line.startsWith('| ')).length, ROWS + 2);
    assert.match(lines[2], /^\| Item +\| +Value \| Note +\|$/);
    // Every row once, in order (the text is read in pieces, by several background readers).
    const rows = lines.slice(4, ROWS + 4);
    const wrong = rows.findIndex((line, i) => !new RegExp(`^\\| Item ${i} +\\| +${i * 7} \\| note \\*${i}\\* +\\|$`).test(line));
    assert.equal(wrong, -1, `row ${wrong}: ${rows[wrong]}`);
    await undoneTo(path, 'keep\n\nother\n');

    // Keys typed while the text is read change nothing; a save then writes the whole paste.
    await pasteAfterKeep(true);
    await savedAs(path, whole);
    await undoneTo(path, 'keep\n\nother\n');
  });

  test('as Markdown text with a row short of cells near its end, is taken back and goes in whole, one undo step', async () => {
    // The steps meet the short row after most rows are in: the paste is taken back and goes in whole.
    const short = ROWS - 300;
    const lines = markdownTable.split('\n');
    lines[short + 2] = `| Item ${short} | ${short * 7} |`;
    const path = await writeAndOpen(session, join(folder, 'ragged.md'), 'keep\n\nother\n');
    await offer('UTF8_STRING', lines.join('\n'));
    await pasteAfterKeep();
    await waitFor(async () => (await tableRows()) === ROWS + 1, 'the whole table', 120_000);
    await saveAndWait(session, path);
    const saved = readFileSync(path, 'utf8').split('\n');
    assert.deepEqual([saved[0], saved[1], saved.at(-2), saved.at(-1)], ['keep', '', 'other', '']);
    // Every row once, in order, the short one as written.
    const rows = saved.slice(4, ROWS + 4);
    const wrong = rows.findIndex((line, i) =>
      i === short ? !new RegExp(`^\\| Item ${i} +\\| +${i * 7} \\|( +\\|)?$`).test(line) : !new RegExp(`^\\| Item ${i} +\\| +${i * 7} \\| note \\*${i}\\* +\\|$`).test(line),
    );
    assert.equal(wrong, -1, `row ${wrong}: ${rows[wrong]}`);
    assert.deepEqual(saved.slice(ROWS + 4), ['', 'other', '']);
    await undoneTo(path, 'keep\n\nother\n');
  });
});
