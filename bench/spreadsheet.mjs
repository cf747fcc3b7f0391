// What the paste benchmarks paste: a spreadsheet table as an office suite puts it on the clipboard,
// or the same rows as Markdown text, into an empty document opened through the open command.
import { join } from 'node:path';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { Session, keys, waitFor } from '../e2e/driver.mjs';
import { offerClipboard, releaseClipboard } from '../e2e/x-clipboard.mjs';
import { scriptAnswers } from '../e2e/scripted-dialogs.mjs';

const cellStyle = 'overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;';

/** The `<tr>` elements of `count` rows: a bold name, a number, a note over two lines and an empty cell. */
export function spreadsheetRows(count) {
  const row = (i) =>
    `<tr style="height:21px;"><td style="${cellStyle}font-weight:bold;">Item ${i}</td><td style="${cellStyle}text-align:right;">${i * 7}</td>` +
    `<td style="${cellStyle}">note ${i}<br>second line</td><td style="${cellStyle}"></td></tr>`;
  return Array.from({ length: count }, (_, i) => row(i)).join('');
}

/** The clipboard's HTML of a table of `count` such rows, with the suite's head, style and columns. */
export function spreadsheet(count) {
  return (
    '<meta http-equiv="content-type" content="text/html; charset=utf-8"><style type="text/css"><!--td {border: 1px solid #cccccc;}--></style>' +
    '<table cellspacing="0" cellpadding="0" dir="ltr" border="1" style="table-layout:fixed;font-size:10pt;font-family:Arial"><colgroup><col width="100"/><col width="100"/><col width="100"/><col width="100"/></colgroup><tbody>' +
    spreadsheetRows(count) +
    '</tbody></table>'
  );
}

/**
 * The same rows as Markdown text, after a header and its delimiter row: what a paste of text reads.
 * With `shortAt`, that row has two cells of the four.
 */
export function markdownTable(rows, shortAt = -1) {
  const lines = ['| Item | Value | Note | x |', '| --- | --- | --- | --- |'];
  for (let i = 0; i < rows; i += 1) lines.push(i === shortAt ? `| Item ${i} | ${i * 7} |` : `| Item ${i} | ${i * 7} | note ${i} second line |  |`);
  return lines.join('\n');
}

/** Writes an empty `empty.md` in the folder and opens it through the open command, once the page is up. */
export async function openEmptyDocument(session, folder) {
  const path = join(folder, 'empty.md');
  writeFileSync(path, '\n');
  await session.waitForPage();
  scriptAnswers(path);
  await session.execute('void window.__scribbetWindow.session.open(); return null;');
  await waitFor(async () => (await session.execute('return document.title')) === 'empty.md - Scribbet', 'the document');
}

/**
 * Runs `measure` with the session `start` gives; then lets the clipboard go and ends the session. A
 * failure is printed and sets the exit code.
 */
export function measureInProgram(start, measure) {
  const run = async () => {
    const session = await start();
    try {
      await measure(session);
    } finally {
      releaseClipboard();
      await session.end();
    }
  };
  run().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}

/** `measureInProgram` with the program started on an empty document, opened in a fresh `folder`. */
export function measureInEmptyDocument(folder, measure) {
  measureInProgram(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    return Session.start();
  }, async (session) => {
    await openEmptyDocument(session, folder);
    await measure(session);
  });
}

/**
 * Pastes a spreadsheet table of `rows` rows as HTML with Ctrl+V into the open document and waits
 * until every row is in and the note over the table is gone, then 1.5 s more for the page to settle.
 */
export async function pasteSpreadsheet(session, rows) {
  await offerClipboard('text/html', spreadsheet(rows));
  await session.execute('window.__scribbetWindow.editor.view().focus(); return null;');
  await session.pressKeys(keys.CTRL, 'v');
  const whole = `return document.querySelectorAll('#editor .ProseMirror tr').length === ${rows} && !document.querySelector('.md-table-filling-note')`;
  await waitFor(() => session.execute(whole), 'the pasted table', 180_000);
  await new Promise((resolve) => setTimeout(resolve, 1500));
}
