import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keys, waitFor } from '../driver.mjs';
import { activateMenuItem } from '../native-menu.mjs';
import { SHIFT, caretAfterText, saveAndWait, startWithFolder, writeAndOpen } from '../editing.mjs';

// Tables in the real program: the size popover, the toolbar over the table, and the table keys,
// through real key input and clicks; the saved files are compared as they are.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'tables-e2e');
const TAB = '\uE004';
const DOWN = '\uE015';
const RIGHT = '\uE014';

describe('tables', () => {
  let session;
  const press = (...k) => session.pressKeys(...k);

  const caretAfter = (text) => caretAfterText(session, text);

  const popover = () =>
    session.execute(`
      const p = document.querySelector('.md-table-popover');
      if (!p) return null;
      const active = document.activeElement;
      return {
        title: p.querySelector('.md-table-popover__title').textContent,
        cols: p.querySelector('[name=cols]').value,
        rows: p.querySelector('[name=rows]').value,
        rowsMax: p.querySelector('[name=rows]').max,
        focused: active && active.name,
      };`);

  const toolbar = () =>
    session.execute(`
      const t = document.querySelector('.md-table-toolbar');
      const table = document.querySelector('#editor .ProseMirror table');
      if (!t || t.hidden || !table) return null;
      const a = t.getBoundingClientRect();
      const b = table.getBoundingClientRect();
      return {
        above: Math.round(b.top - a.bottom),
        left: Math.round(a.left - b.left),
        pressed: [...t.querySelectorAll('[aria-pressed=true]')].map((x) => x.textContent),
      };`);

  /** Runs a command from its item of the window's menu. */
  const menu = (id) => activateMenuItem(session, id);

  const openFresh = (name, text) => writeAndOpen(session, join(folder, name), text);

  before(async () => {
    session = await startWithFolder(folder);
  });
  after(async () => {
    await session?.end();
  });

  test('Insert Table asks for the size under the caret and inserts the table; Tab, Enter and Shift+Enter work in it', async () => {
    const path = await openFresh('insert.md', 'Start\n');
    await caretAfter('Start');
    await menu('table.insert');
    await waitFor(popover, 'the popover');
    assert.deepEqual(await popover(), { title: 'Insert Table', cols: '3', rows: '3', rowsMax: '200', focused: 'cols' });
    // The field's text is selected: the typed digit replaces it.
    await session.typeText('2');
    await press(keys.ENTER);
    await waitFor(async () => (await popover()) === null, 'the popover to close');
    await waitFor(toolbar, 'the toolbar');
    const shown = await toolbar();
    assert.equal(shown.above, 4);
    assert.equal(shown.left, 0);
    // Inside a table Insert Table opens nothing.
    await menu('table.insert');
    await session.pageTurn();
    assert.equal(await popover(), null);
    await session.typeText('a');
    await press(TAB);
    await session.typeText('b');
    await press(TAB);
    await session.typeText('c');
    await press(keys.ENTER);
    await session.typeText('d');
    await press(SHIFT, keys.ENTER);
    await session.typeText('e');
    await press(keys.ENTER);
    await press(keys.ENTER);
    await session.typeText('f');
    await saveAndWait(session, path);
    assert.equal(
      readFileSync(path, 'utf8'),
      'Start\n\n| a      | b   |\n| ------ | --- |\n| c      |     |\n| d<br>e |     |\n|        |     |\n| f      |     |\n',
    );
  });

  test('the toolbar aligns, adds rows from its menu, and hides when the editor loses the focus', async () => {
    const path = await openFresh('toolbar.md', '| a | b |\n| --- | --- |\n| c | d |\n\nafter\n');
    await caretAfter('c');
    await waitFor(toolbar, 'the toolbar');
    await session.click('.md-table-toolbar [data-command="table.alignCenter"]');
    await waitFor(async () => (await toolbar())?.pressed.join() === 'Center', 'Center pressed');
    await session.click('.md-table-toolbar [aria-haspopup=menu]');
    // The buttons and the menu show the commands' own labels and shortcuts.
    assert.deepEqual(
      await session.execute(`return [...document.querySelectorAll('.md-table-toolbar [data-command]')].map((b) => b.textContent + ' / ' + b.title);`),
      [
        'Resize / Resize Table…',
        'Left / Align Left',
        'Center / Align Center',
        'Right / Align Right',
        'Delete / Delete Table',
        'Insert Row Above / Insert Row Above',
        'Insert Row Below / Insert Row Below (Ctrl+Enter)',
        'Insert Column Before / Insert Column Before',
        'Insert Column After / Insert Column After',
        'Delete Row / Delete Row (Ctrl+Shift+Backspace)',
        'Delete Column / Delete Column',
      ],
    );
    await session.click('.md-table-menu [data-command="table.rowBelow"]');
    await session.typeText('x');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), '|   a   | b   |\n| :---: | --- |\n|   c   | d   |\n|   x   |     |\n\nafter\n');
    await session.execute('document.activeElement.blur(); return null;');
    await waitFor(async () => (await toolbar()) === null, 'the toolbar to hide');
  });

  test('the More menu opens under its own button; no tool tip comes back over the Resize popover', async () => {
    await openFresh('chrome.md', '| a | b |\n| --- | --- |\n| c | d |\n\nafter\n');
    await caretAfter('c');
    await waitFor(toolbar, 'the toolbar');
    await session.click('.md-table-toolbar [aria-haspopup=menu]');
    const boxes = await session.execute(
      `return ['.md-table-menu', '.md-table-toolbar [aria-haspopup=menu]'].map((css) => {
         const b = document.querySelector(css).getBoundingClientRect();
         return { left: Math.round(b.left), top: Math.round(b.top), bottom: Math.round(b.bottom) };
       });`,
    );
    assert.equal(boxes[0].left, boxes[1].left, 'the menu starts under "More"');
    assert.ok(boxes[0].top >= boxes[1].bottom, 'the menu opens below "More"');
    await session.click('.md-table-toolbar [aria-haspopup=menu]');

    // The windows on the display: a tool tip is one of its own.
    const shownWindows = () =>
      execFileSync('bash', ['-c', 'for w in $(xdotool search --onlyvisible --name ""); do echo "$w $(xdotool getwindowgeometry $w | tail -1)"; done'], { encoding: 'utf8' })
        .split('\n')
        .filter((line) => line !== '' && !/Geometry: 1x1$/.test(line));
    const before = shownWindows();
    // The pointer rests on Resize, clicks it and moves a little, still on it, as a hand does.
    const [x, y] = await session.execute(`const b = document.querySelector('.md-table-toolbar [data-command="table.resize"]').getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`);
    const pointer = (actions) => session.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await pointer([{ type: 'pointerMove', origin: 'viewport', x, y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pointerMove', origin: 'viewport', x: x + 2, y }]);
    await waitFor(popover, 'the popover');
    // Well past the tool tip's delay.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.deepEqual(shownWindows().filter((line) => !before.includes(line)), [], 'no tool tip over the popover');
    await press(keys.ESCAPE);
    await waitFor(async () => (await popover()) === null, 'the popover to close');
    // Once the pointer has left the button, it has its tool tip again.
    await pointer([{ type: 'pointerMove', origin: 'viewport', x, y: y + 200 }]);
    await waitFor(() => session.execute(`return document.querySelector('.md-table-toolbar [data-command="table.resize"]').title === 'Resize Table…'`), 'the tool tip back');
    await session.call('DELETE', '/actions');
  });

  test('Resize keeps every row of a 300-row table when only the columns change; Escape cancels', async () => {
    const rows = Array.from({ length: 299 }, (_, i) => `| r${i} | x |`).join('\n');
    const path = await openFresh('long.md', `| h | i |\n| --- | --- |\n${rows}\n`);
    await caretAfter('r3');
    await waitFor(toolbar, 'the toolbar');
    await session.click('.md-table-toolbar [data-command="table.resize"]');
    await waitFor(popover, 'the popover');
    const asked = await popover();
    assert.deepEqual([asked.title, asked.cols, asked.rows, asked.rowsMax], ['Resize Table', '2', '300', '300']);
    await press(keys.ESCAPE);
    await waitFor(async () => (await popover()) === null, 'the popover to close');
    assert.equal(await session.execute('return document.activeElement === window.__scribbetWindow.editor.view().dom'), true);
    await session.click('.md-table-toolbar [data-command="table.resize"]');
    await waitFor(popover, 'the popover');
    await session.typeText('3');
    await press(keys.ENTER);
    await waitFor(async () => (await popover()) === null, 'the popover to close');
    await saveAndWait(session, path);
    const lines = readFileSync(path, 'utf8').trimEnd().split('\n');
    assert.equal(lines.length, 301);
    assert.equal(lines[300], '| r298 | x   |     |');
  });

  test('Shift+ArrowRight out of a cell selects cells, each tinted over its own box only', async () => {
    await openFresh('cells.md', 'Before.\n\n| a | b | e |\n| --- | --- | --- |\n| c | d | f |\n');
    await caretAfter('c');
    await press(SHIFT, RIGHT);
    // The tint is drawn over each selected cell; a cell that is not selected draws none.
    const cells = await session.execute(`
      return [...document.querySelectorAll('#editor .ProseMirror td')].map((cell) => {
        const tint = getComputedStyle(cell, '::after');
        return { text: cell.textContent, selected: cell.classList.contains('selectedCell'), tint: tint.content !== 'none' && tint.content !== '',
                 width: Math.round(parseFloat(tint.width)), height: Math.round(parseFloat(tint.height)), cell: [cell.clientWidth, cell.clientHeight] };
      });`);
    assert.deepEqual(cells.map((cell) => [cell.text, cell.selected, cell.tint]), [['c', true, true], ['d', true, true], ['f', false, false]]);
    for (const cell of cells.filter((c) => c.selected)) assert.deepEqual([cell.width, cell.height], cell.cell, `the tint of ${cell.text} covers its cell`);
  });

  test('a table shows the columns of its header: a letter in a short row adds that cell alone, and cells beyond the columns stay with their row', async () => {
    const text = 'Intro.\n\n| abc | def |\n| --- | --- |\n| bar |\n| bar | baz | boo |\n\nEnd.\n';
    const path = await openFresh('ragged.md', text);
    const shownCells = () => session.execute(`return [...document.querySelectorAll('#editor .ProseMirror tr')].map((tr) => [...tr.children].map((cell) => cell.textContent));`);
    assert.deepEqual(await shownCells(), [['abc', 'def'], ['bar', ''], ['bar', 'baz']]);
    await caretAfter('bar');
    await press(TAB);
    await session.typeText('w');
    await saveAndWait(session, path);
    const typed = text.replace('| bar |\n', '| bar | w |\n');
    assert.equal(readFileSync(path, 'utf8'), typed);
    await caretAfter('baz');
    await session.typeText('q');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), typed.replace('baz |', 'bazq |'));
    await menu('table.colAfter');
    await session.typeText('x');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), 'Intro.\n\n| abc | def  |     |\n| --- | ---- | --- |\n| bar | w    |     |\n| bar | bazq | x   | boo |\n\nEnd.\n');
  });

  test('a letter in a cell a row written without a closing pipe lacks adds that cell in the row\'s own style', async () => {
    const text = 'Intro.\n\n| a | b | c |\n|---|---|---|\n| x | 1 | y |\n|cd|2\n\nEnd.\n';
    const path = await openFresh('open-row.md', text);
    await caretAfter('2');
    await press(TAB);
    await session.typeText('n');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), text.replace('|cd|2\n', '|cd|2|n\n'));
  });

  test('a letter before an escaped pipe in a padded cell keeps the cell as wide as its column', async () => {
    const text = 'Intro.\n\n| f\\|oo  |\n| ------ |\n| b `\\|` az |\n\nEnd.\n';
    const path = await openFresh('escaped-pipe.md', text);
    const placed = await session.execute(`
      const view = window.__scribbetWindow.editor.view();
      let at = -1;
      view.state.doc.descendants((node, pos) => {
        if (at < 0 && node.isText && node.text.startsWith('f|oo')) at = pos;
        return at < 0;
      });
      if (at < 0) return false;
      view.focus();
      view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.near(view.state.doc.resolve(at))));
      return true;`);
    assert.equal(placed, true, 'the cell "f|oo" is shown');
    await session.typeText('n');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), text.replace('| f\\|oo  |', '| nf\\|oo |'));
  });

  test('ArrowDown on the last row of a table that ends the document makes a paragraph after it', async () => {
    const path = await openFresh('end.md', '| a | b |\n| --- | --- |\n| c | d |\n');
    await caretAfter('d');
    await press(DOWN);
    await session.typeText('z');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), '| a | b |\n| --- | --- |\n| c | d |\n\nz\n');
  });

  test('keys typed into a long table and a long task list keep the alignment, the numbers and the boxes, and save as typed', async () => {
    const rows = Array.from({ length: 500 }, (_, i) => `| row ${i} | ${i * 7} | text ${i} |`).join('\n');
    const tasks = Array.from({ length: 500 }, (_, i) => `${i + 1}. [${i % 3 ? ' ' : 'x'}] task ${i}`).join('\n');
    const text = `| Name | Value | Note |\n| --- | ---: | :--- |\n${rows}\n\n${tasks}\n`;
    const path = await openFresh('long.md', text);
    await caretAfter('text 250');
    await session.typeText('ab');
    await caretAfter('task 250');
    await session.typeText('cd');
    const shown = await session.execute(`
      const root = document.querySelector('#editor .ProseMirror');
      const cells = [...root.querySelectorAll('td')];
      const typed = cells.findIndex((td) => td.textContent === 'text 250ab');
      return {
        aligned: [cells[typed - 1]?.style.textAlign, cells[typed]?.style.textAlign],
        boxes: root.querySelectorAll('.md-task-box').length,
        checked: root.querySelectorAll('.md-task-box[aria-checked=true]').length,
        label: [...root.querySelectorAll('li')].find((li) => li.textContent.includes('task 250cd'))?.dataset.label,
      };`);
    assert.deepEqual(shown, { aligned: ['right', 'left'], boxes: 500, checked: 167, label: '251.' });
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), text.replace('text 250 |', 'text 250ab |').replace('task 250\n', 'task 250cd\n'));
  });
});
