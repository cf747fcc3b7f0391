import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { keys, Session, waitFor } from '../driver.mjs';
import { CTRL, placeCaret, saveAndWait, writeAndOpen } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';
import { offerClipboard as offer, releaseClipboard } from '../x-clipboard.mjs';

// A long spreadsheet table pasted in the real program goes into the document over many frames:
// meanwhile typing and undo change nothing, a save writes the whole table, and the paste is one
// undo step. xclip owns the clipboard; the keys go through WebDriver. Where a test checks what
// happens while a paste is under way, it holds the paste's later steps (the page's automation
// hook) until it has checked, so that a quick machine cannot finish the paste first.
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

  /** Pastes after "keep". */
  const pasteAfterKeep = async () => {
    assert.equal(await placeCaret(session, 'keep', { after: true }), true);
    await press(CTRL, 'v');
  };
  /** Holds the later steps of the pastes until `releaseSteps`: a paste stays under way meanwhile. */
  const holdSteps = () => session.execute('window.__releaseSteps = window.__scribbetHoldPasteSteps(); return null;');
  const releaseSteps = () => session.execute('window.__releaseSteps(); return null;');
  /** Sends the keys in one action sequence and waits until the page has seen each of them go up. */
  const sendKeys = async (actions) => {
    const ups = actions.filter((action) => action.type === 'keyUp').length;
    await session.execute(`
      window.__keyUps = 0;
      if (!window.__countingKeyUps) addEventListener('keyup', () => window.__keyUps++, true);
      window.__countingKeyUps = true;
      return null;`);
    await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await session.call('DELETE', '/actions');
    await waitFor(async () => (await session.execute('return window.__keyUps')) === ups, `the ${ups} keys`);
  };
  /** Sends the keys while a paste is held under way: the document stays as it was, the paste under way. */
  const keysChangeNothing = async (actions) => {
    await session.execute('window.__docBeforeKeys = window.__scribbetWindow.editor.view().state.doc; return null;');
    await sendKeys(actions);
    assert.deepEqual(
      await session.execute(`
        const view = window.__scribbetWindow.editor.view();
        return { same: view.state.doc === window.__docBeforeKeys, note: document.querySelectorAll('#editor .md-table-filling-note').length };`),
      { same: true, note: 1 },
    );
  };
  const key = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
  const letters = [...key('z'), ...key('z')];
  const undoKey = [{ type: 'keyDown', value: CTRL }, ...key('z'), { type: 'keyUp', value: CTRL }];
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
  // A test that failed while a paste was held lets it go, so that the next one starts afresh.
  afterEach(async () => {
    await session?.execute('window.__releaseSteps?.(); return null;');
  });
  after(async () => {
    releaseClipboard();
    await session?.end();
  });

  test('is one undo step, refuses typing and undo meanwhile, and a save mid-way writes the whole table', async () => {
    const path = await writeAndOpen(session, join(folder, 'long.md'), 'keep\n');
    await offer('text/html', spreadsheet);

    // Left to finish: the whole table, then one undo takes all of it away; the note counting its
    // rows goes with the last of them.
    await pasteAfterKeep();
    await waitFor(async () => (await tableRows()) === ROWS, 'the whole table', 120_000);
    await waitFor(async () => (await session.execute('return document.querySelectorAll("#editor .md-table-filling-note").length')) === 0, 'the note to go');
    assert.deepEqual(
      await session.execute(`
        const table = document.querySelector('#editor .ProseMirror table');
        return { shown: table.getBoundingClientRect().height > 0, rows: table.querySelectorAll('tr').length };`),
      { shown: true, rows: ROWS },
    );
    await saveAndWait(session, path);
    const whole = readFileSync(path, 'utf8');
    const lines = whole.split('\n');
    assert.equal(lines[0], 'keep');
    assert.equal(lines.filter((line) => line.startsWith('| ')).length, ROWS + 1);
    assert.match(lines[2], /^\| \*\*Item 0\*\* +\| 0 +\| note 0 second line +\|/);
    assert.match(lines[ROWS + 2], new RegExp(`^\\| \\*\\*Item ${ROWS - 1}\\*\\* +\\| ${(ROWS - 1) * 7} +\\| note ${ROWS - 1} second line`));
    await undoneTo(path, 'keep\n');

    // Held after its first step: the table shows the rows in so far, a note over it counting them,
    // and no toolbar (the caret is after the table).
    await holdSteps();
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
    assert.ok(midway.rows > 0 && midway.rows < ROWS, `${midway.rows} rows in while the paste is held`);
    assert.deepEqual(midway, { rows: midway.rows, shown: midway.rows, notes: [[`Pasting a table: ${midway.rows.toLocaleString('en')} of ${ROWS.toLocaleString('en')} rows`, true, true]], toolbar: false });

    // Typed letters and an undo change nothing; a save then writes the whole table, one undo step.
    await keysChangeNothing(letters);
    await keysChangeNothing(undoKey);
    await savedAs(path, whole);
    assert.equal(await tableRows(), ROWS);
    await releaseSteps();
    await undoneTo(path, 'keep\n');
  });

  test('takes no key sent with the paste key, and goes where it was asked for when the caret moves', async () => {
    const path = await writeAndOpen(session, join(folder, 'keys.md'), 'first\n\nkeep\n');
    await offer('text/html', spreadsheet);
    assert.equal(await placeCaret(session, 'keep', { after: true }), true);
    // The paste key, then the caret to the first line and two letters, in one action sequence: they
    // reach the page while the pasted HTML is still read, or its later steps held.
    await holdSteps();
    await sendKeys([{ type: 'keyDown', value: CTRL }, ...key('v'), { type: 'keyUp', value: CTRL }, ...key(keys.UP), ...key(keys.UP), ...letters]);
    await waitFor(async () => (await tableRows()) > 0, 'the paste to begin', 60_000);
    assert.ok((await tableRows()) < ROWS, 'the paste is held');
    await releaseSteps();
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

    // Keys typed while the paste is under way change nothing; a save then writes the whole paste.
    await holdSteps();
    await pasteAfterKeep();
    await waitFor(async () => (await tableRows()) > 0, 'the paste to begin', 60_000);
    await keysChangeNothing(letters);
    await keysChangeNothing(undoKey);
    await savedAs(path, whole);
    await releaseSteps();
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
