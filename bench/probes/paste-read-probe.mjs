// Where the paste event's task goes for a long spreadsheet table pasted as HTML, in the real
// program with xclip owning the clipboard: the host's read held until it answers, as a read of
// both flavours (HTML, then text) and of the HTML alone, with reading the answer's text and its
// JSON.parse; the page's HTML parse; and taking the table's middle rows out of the parsed HTML
// with a range. Each next to the page's HTML parse of the same text in the same run (medians).
// Usage: bash e2e/run.sh <path-to-scribbet> bench/probes/paste-read-probe.mjs (PASTE_TABLE_ROWS, PASTE_TABLE_ROUNDS)
import { Session } from '../../e2e/driver.mjs';
import { offerClipboard as offer } from '../../e2e/x-clipboard.mjs';
import { measureInProgram, spreadsheet } from '../spreadsheet.mjs';
import { median } from '../stats.mjs';

const ROWS = Number(process.env.PASTE_TABLE_ROWS ?? 5000);
const rounds = Number(process.env.PASTE_TABLE_ROUNDS ?? 5);

measureInProgram(() => Session.startPage(), async (session) => {
  const html = spreadsheet(ROWS);
  await offer('text/html', html);
  const runs = [];
  for (let i = 0; i < rounds; i += 1) {
    runs.push(
      await session.execute(
        `
        const [html] = arguments;
        const t = {};
        let at = performance.now();
        const lap = (name) => { const now = performance.now(); t[name] = now - at; at = now; };
        for (const flavours of ['both', 'html-else-text']) {
          at = performance.now();
          const request = new XMLHttpRequest();
          request.open('POST', '/__invoke/' + encodeURIComponent('plugin:clipboard|read'), false);
          request.setRequestHeader('X-Arg-selection', 'clipboard');
          request.setRequestHeader('X-Arg-flavours', flavours);
          request.send('');
          lap('read ' + flavours + ': request');
          const text = request.responseText;
          lap('read ' + flavours + ': its text');
          JSON.parse(text);
          lap('read ' + flavours + ': JSON.parse');
          t['read ' + flavours + ': answer, KB'] = text.length / 1024;
        }
        const parse = () => new DOMParser().parseFromString(html, 'text/html').body;
        const rowsOf = (body) => Array.from(body.querySelectorAll('tr'));
        at = performance.now();
        const body = parse();
        lap('HTML parse');
        const rows = rowsOf(body);
        at = performance.now();
        const range = body.ownerDocument.createRange();
        range.setStartBefore(rows[60]);
        range.setEndAfter(rows[rows.length - 2]);
        range.deleteContents();
        lap('middle rows out with a range');
        return t;`,
        html,
      ),
    );
  }
  const parse = median(runs.map((r) => r['HTML parse']));
  console.log(`spreadsheet table of ${ROWS} rows (${(html.length / 1024).toFixed(0)} KB of HTML), median of ${rounds}; ms, and ratio to the page's HTML parse:`);
  for (const name of Object.keys(runs[0])) {
    const value = median(runs.map((r) => r[name]));
    console.log(`  ${name.padEnd(40)} ${value.toFixed(1).padStart(8)}${name.endsWith('KB') ? '' : `  ${(value / parse).toFixed(2)}x`}`);
  }
});
