// What the web engine pays, in the real program, when the editable element's children around a
// long pasted table change: a spreadsheet table of 5,000 rows is pasted into an empty document
// (so that it is the document's first block), then each change below is made by hand on the page
// and the layout it asks for timed with a read of the table's box (ms, three rounds): an element
// put in and taken out right before the table (in the flow's margin, out of the flow, hidden,
// replaced), the same with another element before the table first, the same after the table and in
// the element around the editable one, and rows added before the last row.
// Usage: bash e2e/run.sh <path-to-scribbet> bench/probes/table-sibling-probe.mjs
import { join } from 'node:path';
import { measureInEmptyDocument, pasteSpreadsheet } from '../spreadsheet.mjs';

const ROWS = 5000;
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-table-sibling');

const MEASURE = `
  const view = window.__scribbetWindow.editor.view();
  const table = view.dom.querySelector('table');
  const tbody = table.querySelector('tbody') ?? table;
  const t = [];
  const lay = (name) => {
    const start = performance.now();
    table.getClientRects();
    t.push([name, Math.round(performance.now() - start)]);
  };
  const note = () => {
    const element = document.createElement('div');
    element.className = 'md-table-filling-note md-table-filling-over';
    element.textContent = 'note';
    return element;
  };
  const rows = (count, name) => {
    const last = tbody.lastElementChild;
    const made = Array.from({ length: count }, () => tbody.insertBefore(last.cloneNode(true), last));
    lay(name);
    for (const row of made) row.remove();
    lay(name + ', taken out');
  };
  // The view would read these changes as edits.
  view.domObserver.stop();
  try {
    lay('nothing changed');
    let n = table.parentElement.insertBefore(note(), table);
    lay('before the table: put in');
    n.firstChild.textContent = 'note 2';
    lay('before the table: its text changed');
    n.style.display = 'none';
    lay('before the table: hidden');
    n.remove();
    lay('before the table: hidden, taken out');
    n = table.parentElement.insertBefore(note(), table);
    lay('before the table: put in again');
    const other = note();
    n.replaceWith(other);
    lay('before the table: replaced');
    other.remove();
    lay('before the table: taken out');
    n = note();
    table.after(n);
    lay('after the table: put in');
    n.remove();
    lay('after the table: taken out');
    n = view.dom.parentElement.appendChild(note());
    lay('around the editable element: put in');
    n.remove();
    lay('around the editable element: taken out');
    rows(1, 'one row added');
    rows(100, '100 rows added');
    rows(400, '400 rows added');
    const first = view.dom.insertBefore(document.createElement('div'), view.dom.firstChild);
    first.style.display = 'none';
    lay('another element before the table');
    n = table.parentElement.insertBefore(note(), table);
    lay('another before: put in before the table');
    n.remove();
    lay('another before: taken out');
    first.remove();
    lay('another element taken out again');
  } finally {
    view.domObserver.start();
  }
  return t;`;

measureInEmptyDocument(folder, async (session) => {
  await pasteSpreadsheet(session, ROWS);
  const rounds = [];
  for (let i = 0; i < 3; i += 1) rounds.push(await session.execute(MEASURE));
  console.log(`a pasted table of ${ROWS} rows, the document's first block; layout asked for by each change, ms (three rounds):`);
  rounds[0].forEach(([name], i) => console.log(`  ${name.padEnd(48)} ${rounds.map((r) => String(r[i][1]).padStart(5)).join(' ')}`));
});
