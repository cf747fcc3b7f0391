// Pasting a spreadsheet table of 5,000 rows (as an office suite puts it on the clipboard) into an
// empty document, in the real program with xclip owning the clipboard: the time from the paste
// event to the end of its handling (a long table then shows its note of progress), to the next frame,
// until the table's first rows are in (for Markdown text, once it is read) and until the whole
// table is in the document; and the longest stretch the page could not run
// anything else from the key press until the frame after the whole table is in
// (bench/busy-watch.mjs). Each next to the page's own HTML parser reading the same text, and to
// pasting the same table as Markdown text, in the same run. Then the Markdown table with one row
// short of cells near its end ('ragged'): its piece does not join the rows already in by steps, so
// the paste is taken back and goes in whole; next to the even Markdown table. Started by
// bench/paste-table.sh.
import { join } from 'node:path';
import { keys, waitFor } from '../e2e/driver.mjs';
import { offerClipboard as offer } from '../e2e/x-clipboard.mjs';
import { BUSY_WATCH } from './busy-watch.mjs';
import { markdownTable, measureInEmptyDocument, spreadsheet } from './spreadsheet.mjs';
import { median } from './stats.mjs';

const ROWS = Number(process.env.PASTE_TABLE_ROWS ?? 5000);
const rounds = Number(process.env.PASTE_TABLE_ROUNDS ?? 3);
// 'html', 'markdown' or 'ragged', or several with commas, pastes only those (the baselines are measured all the same).
const only = (process.env.PASTE_TABLE_ONLY ?? '').split(',').filter(Boolean);
const picked = (name) => only.length === 0 || only.includes(name);
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-paste');

measureInEmptyDocument(folder, async (session) => {

  const pasteOnce = async () => {
    await session.execute(`${BUSY_WATCH}
      const view = window.__scribbetWindow.editor.view();
      const Selection = view.state.selection.constructor;
      view.dispatch(view.state.tr.delete(0, view.state.doc.content.size));
      view.focus();
      window.__paste = null;
      const [rows] = arguments;
      const stretches = [];
      const tableRows = () => {
        let count = 0;
        view.state.doc.forEach((child) => {
          if (child.type.name === 'table') count += child.childCount;
        });
        return count;
      };
      let lastRows = 0;
      let times = null;
      // From the paste event on, each turn of the watch notes the table's rows, and the turn that
      // finds the whole table in and the note counting its rows gone, once a frame followed the
      // paste's handling, ends the paste.
      const watch = busyWatch({
        onTurn: (busy, from, at) => {
          if (!times) return;
          if (busy >= 100) stretches.push([Math.round(from - times.start), Math.round(busy), lastRows, tableRows()]);
          lastRows = tableRows();
          if (lastRows > 0 && times.first === undefined) times.first = at - times.start;
          if (times.frame !== undefined && times.whole === undefined && lastRows === rows && !document.querySelector('.md-table-filling-note')) {
            times.whole = at - times.start;
            requestAnimationFrame(() => {
              // The watch's own wait after the frame that shows the whole table ends the last stretch.
              setTimeout(() => {
                watch.stop();
                window.__paste = { handled: times.handled, frame: times.frame, first: times.first, whole: times.whole, longest: watch.longest, stretches };
              }, 5);
            });
          }
        },
      });
      document.addEventListener('paste', () => {
        times = { start: performance.now() };
        // Runs after the editor's own handling of the same event.
        window.addEventListener('paste', () => {
          times.handled = performance.now() - times.start;
          requestAnimationFrame(() => {
            times.frame = performance.now() - times.start;
          });
        }, { once: true });
      }, { capture: true, once: true });
      return null;`, ROWS);
    await session.pressKeys(keys.CTRL, 'v');
    await waitFor(() => session.execute('return window.__paste'), 'the paste', 120_000);
    const result = await session.execute('return window.__paste');
    const rows = await session.execute('return document.querySelectorAll("#editor .ProseMirror tr").length');
    if (rows !== ROWS) throw new Error(`expected ${ROWS} rows, found ${rows}`);
    return result;
  };

  const htmlText = spreadsheet(ROWS);
  await offer('text/html', htmlText);
  const htmlPastes = [];
  for (let i = 0; picked('html') && i < rounds; i += 1) htmlPastes.push(await pasteOnce());

  const parse = [];
  for (let i = 0; i < rounds; i += 1) {
    parse.push(
      await session.execute(
        'const [html] = arguments; const start = performance.now(); new DOMParser().parseFromString(html, "text/html"); return performance.now() - start;',
        htmlText,
      ),
    );
  }

  // The host's read of the clipboard, as the paste event makes it: a task of the page that stays.
  // It reads the HTML alone (a build whose host reads both flavours always ignores the argument).
  const reads = [];
  for (let i = 0; i < rounds; i += 1) {
    reads.push(
      await session.execute(`
        const start = performance.now();
        const request = new XMLHttpRequest();
        request.open('POST', '/__invoke/' + encodeURIComponent('plugin:clipboard|read'), false);
        request.setRequestHeader('X-Arg-selection', 'clipboard');
        request.setRequestHeader('X-Arg-flavours', 'html-else-text');
        request.send('');
        JSON.parse(request.responseText);
        return performance.now() - start;`),
    );
  }

  await offer('UTF8_STRING', markdownTable(ROWS - 1));
  const markdownPastes = [];
  for (let i = 0; picked('markdown') && i < rounds; i += 1) markdownPastes.push(await pasteOnce());

  // A row of two cells 300 rows before the end: read in the last pieces, after most rows are in.
  await offer('UTF8_STRING', markdownTable(ROWS - 1, ROWS - 1 - 300));
  const raggedPastes = [];
  for (let i = 0; picked('ragged') && i < rounds; i += 1) raggedPastes.push(await pasteOnce());

  if (process.env.PASTE_TABLE_DETAIL) {
    // Every stretch of 100 ms or more: when it began after the paste event, how long, and the table's rows before and after.
    for (const [name, pastes] of [['HTML', htmlPastes], ['Markdown', markdownPastes], ['Ragged Markdown', raggedPastes]]) {
      pastes.forEach((paste, i) => console.log(`  ${name} paste ${i + 1}, stretches [at ms, ms, rows before, rows after]: ${JSON.stringify(paste.stretches)}`));
    }
  }
  const of = (list, key) => median(list.map((p) => p[key]));
  const parsed = median(parse);
  const html = { handled: of(htmlPastes, 'handled'), frame: of(htmlPastes, 'frame'), first: of(htmlPastes, 'first'), whole: of(htmlPastes, 'whole'), longest: of(htmlPastes, 'longest') };
  const markdown = { handled: of(markdownPastes, 'handled'), frame: of(markdownPastes, 'frame'), first: of(markdownPastes, 'first'), whole: of(markdownPastes, 'whole'), longest: of(markdownPastes, 'longest') };
  const ragged = { handled: of(raggedPastes, 'handled'), frame: of(raggedPastes, 'frame'), first: of(raggedPastes, 'first'), whole: of(raggedPastes, 'whole'), longest: of(raggedPastes, 'longest') };
  const ratio = (value, base) => `${(value / base).toFixed(1)}x`;
  console.log(`spreadsheet table of ${ROWS} rows (${(htmlText.length / 1024).toFixed(0)} KB of HTML), median of ${rounds}; ms, and ratio to the page's own HTML parse:`);
  for (const [name, figures, pastes] of [['HTML paste', html, htmlPastes], ['Markdown paste', markdown, markdownPastes], ['Ragged Markdown paste', ragged, raggedPastes]]) {
    if (pastes.length === 0) continue;
    console.log(`  ${name}:`);
    console.log(`    paste handled:          ${figures.handled.toFixed(0).padStart(6)} ms  ${ratio(figures.handled, parsed)}`);
    console.log(`    to the next frame:      ${figures.frame.toFixed(0).padStart(6)} ms  ${ratio(figures.frame, parsed)}`);
    console.log(`    first rows in:          ${figures.first.toFixed(0).padStart(6)} ms  ${ratio(figures.first, parsed)}`);
    console.log(`    whole table in:         ${figures.whole.toFixed(0).padStart(6)} ms  ${ratio(figures.whole, parsed)}`);
    console.log(`    longest busy stretch:   ${figures.longest.toFixed(0).padStart(6)} ms  ${ratio(figures.longest, parsed)}`);
    // The first paste of a window may find the background reader's workers not started yet.
    console.log(`    each paste in turn, first rows / whole table / longest busy stretch: ${pastes.map((p) => [p.first, p.whole, p.longest].map((v) => v.toFixed(0)).join(' / ')).join(', ')} ms`);
  }
  const read = median(reads);
  console.log(`  baseline HTML parse:      ${parsed.toFixed(0).padStart(6)} ms  (the page's DOMParser on the same text: one task that cannot be cut)`);
  console.log(`  baseline host read:       ${read.toFixed(0).padStart(6)} ms  ${ratio(read, parsed)}  (the host's read of the clipboard in the paste event, which stays)`);
  if (markdownPastes.length > 0 && raggedPastes.length > 0) {
    console.log(`  Ragged to even Markdown:  whole table in ${(ragged.whole / markdown.whole).toFixed(2)}x, longest busy stretch ${(ragged.longest / markdown.longest).toFixed(2)}x`);
  }
  if (htmlPastes.length === 0 || markdownPastes.length === 0) return;
  console.log(`  HTML paste's first step:  ${ratio(html.handled, read + parsed)} the host read and HTML parse together; longest busy stretch ${ratio(html.longest, read + parsed)}`);
  console.log(`  HTML to Markdown paste:   whole table in ${(html.whole / markdown.whole).toFixed(2)}x, longest busy stretch ${(html.longest / markdown.longest).toFixed(2)}x`);
});
