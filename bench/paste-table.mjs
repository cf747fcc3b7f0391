// Pasting a spreadsheet table of 5,000 rows (as an office suite puts it on the clipboard) into an
// empty document, in the real program with xclip owning the clipboard: the time the page's thread
// is busy from the paste event to the end of its handling and to the next frame, and the longest
// stretch the page could not run anything else from the key press to the frame after the paste (a
// timer asking to run every 5 ms notes the longest wait between two of its runs), next to the
// page's own HTML parser reading the same text and to pasting the same table as Markdown text, in
// the same run. Started by bench/paste-table.sh.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../e2e/driver.mjs';
import { offerClipboard as offer, releaseClipboard } from '../e2e/x-clipboard.mjs';

const ROWS = Number(process.env.PASTE_TABLE_ROWS ?? 5000);
const rounds = Number(process.env.PASTE_TABLE_ROUNDS ?? 3);
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-paste');
const dialogs = process.env.SCRIBBET_AUTOMATION_DIALOGS;
const CTRL = '\uE009';

const cellStyle = 'overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;';
function spreadsheet(rows) {
  const row = (i) =>
    `<tr style="height:21px;"><td style="${cellStyle}font-weight:bold;">Item ${i}</td><td style="${cellStyle}text-align:right;">${i * 7}</td>` +
    `<td style="${cellStyle}">note ${i}<br>second line</td><td style="${cellStyle}"></td></tr>`;
  return (
    '<meta http-equiv="content-type" content="text/html; charset=utf-8"><style type="text/css"><!--td {border: 1px solid #cccccc;}--></style>' +
    '<table cellspacing="0" cellpadding="0" dir="ltr" border="1" style="table-layout:fixed;font-size:10pt;font-family:Arial"><colgroup><col width="100"/><col width="100"/><col width="100"/><col width="100"/></colgroup><tbody>' +
    Array.from({ length: rows }, (_, i) => row(i)).join('') +
    '</tbody></table>'
  );
}

function markdownTable(rows) {
  const lines = ['| Item | Value | Note | x |', '| --- | --- | --- | --- |'];
  for (let i = 0; i < rows; i += 1) lines.push(`| Item ${i} | ${i * 7} | note ${i} second line |  |`);
  return lines.join('\n');
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const path = join(folder, 'empty.md');
  writeFileSync(path, '\n');
  const session = await Session.start();
  try {
    await session.waitForPage();
    writeFileSync(join(dialogs, 'answers'), JSON.stringify(path) + '\n');
    await session.execute('void window.__scribbetWindow.session.open(); return null;');
    await waitFor(async () => (await session.execute('return document.title')) === 'empty.md - Scribbet', 'the document');

    const pasteOnce = async () => {
      await session.execute(`
        const view = window.__scribbetWindow.editor.view();
        const Selection = view.state.selection.constructor;
        view.dispatch(view.state.tr.delete(0, view.state.doc.content.size));
        view.focus();
        window.__paste = null;
        const probe = (window.__busy = { longest: 0, done: false });
        let last = performance.now();
        const tick = () => {
          const at = performance.now();
          probe.longest = Math.max(probe.longest, at - last - 5);
          last = at;
          if (!probe.done) setTimeout(tick, 5);
        };
        setTimeout(tick, 5);
        document.addEventListener('paste', () => {
          const start = performance.now();
          // Runs after the editor's own handling of the same event.
          window.addEventListener('paste', () => {
            const handled = performance.now();
            requestAnimationFrame(() => {
              const frame = performance.now() - start;
              // The probe's own wait after the frame ends the stretch that held the page.
              setTimeout(() => {
                probe.done = true;
                window.__paste = { handled: handled - start, frame, longest: probe.longest };
              }, 5);
            });
          }, { once: true });
        }, { capture: true, once: true });
        return null;`);
      const keys = [{ type: 'keyDown', value: CTRL }, { type: 'keyDown', value: 'v' }, { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: CTRL }];
      await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
      await session.call('DELETE', '/actions');
      await waitFor(() => session.execute('return window.__paste'), 'the paste', 120_000);
      const result = await session.execute('return window.__paste');
      const rows = await session.execute('return document.querySelectorAll("#editor .ProseMirror tr").length');
      if (rows !== ROWS) throw new Error(`expected ${ROWS} rows, found ${rows}`);
      return result;
    };

    const html = spreadsheet(ROWS);
    await offer('text/html', html);
    const htmlPastes = [];
    for (let i = 0; i < rounds; i += 1) htmlPastes.push(await pasteOnce());

    const parse = [];
    for (let i = 0; i < rounds; i += 1) {
      parse.push(
        await session.execute(
          'const [html] = arguments; const start = performance.now(); new DOMParser().parseFromString(html, "text/html"); return performance.now() - start;',
          html,
        ),
      );
    }

    await offer('UTF8_STRING', markdownTable(ROWS - 1));
    const markdownPastes = [];
    for (let i = 0; i < rounds; i += 1) markdownPastes.push(await pasteOnce());

    const handled = median(htmlPastes.map((p) => p.handled));
    const frame = median(htmlPastes.map((p) => p.frame));
    const longest = median(htmlPastes.map((p) => p.longest));
    const parsed = median(parse);
    const markdown = median(markdownPastes.map((p) => p.handled));
    const markdownLongest = median(markdownPastes.map((p) => p.longest));
    console.log(`spreadsheet table of ${ROWS} rows (${(html.length / 1024).toFixed(0)} KB of HTML), median of ${rounds}:`);
    console.log(`  paste handled:            ${handled.toFixed(0)} ms  (${(handled / parsed).toFixed(1)}x the page's HTML parse, ${(handled / markdown).toFixed(2)}x a Markdown paste of the same table)`);
    console.log(`  paste to the next frame:  ${frame.toFixed(0)} ms`);
    console.log(`  longest busy stretch:     ${longest.toFixed(0)} ms  (${(longest / parsed).toFixed(1)}x the page's HTML parse, ${(longest / markdownLongest).toFixed(2)}x the Markdown paste's)`);
    console.log(`  baseline HTML parse:      ${parsed.toFixed(0)} ms  (one task of the page that cannot be cut)`);
    console.log(`  baseline Markdown paste:  ${markdown.toFixed(0)} ms handled, longest busy stretch ${markdownLongest.toFixed(0)} ms`);
  } finally {
    releaseClipboard();
    await session.end();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
