// Probe, not a benchmark: what appending rows to a long table costs the web engine in the real
// editor, style and layout apart. A spreadsheet table of PROBE_ROWS rows (5,000) is pasted into an
// empty document; then, for each variant of the table's style or surroundings, copies of a row are
// put before its last row (1, 100, 400 at a time, as a paste's steps put them) and the style
// (a computed style read) and the layout (a read of the table's boxes) they ask for are timed
// apart, ms, PROBE_ROUNDS rounds; also what setting the variant up and taking it away cost.
// Usage: bash e2e/run.sh <path-to-scribbet> bench/probes/table-append-probe.mjs
import { join } from 'node:path';
import { measureInEmptyDocument, pasteSpreadsheet } from '../spreadsheet.mjs';

const ROWS = Number(process.env.PROBE_ROWS ?? 5000);
const ROUNDS = Number(process.env.PROBE_ROUNDS ?? 3);
const VARIANTS = (process.env.PROBE_VARIANTS ?? 'as-now,not-editable,no-nth-child,fixed,fixed-block,contain').split(',');
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-table-append');

const MEASURE = `
  const [variant] = arguments;
  const view = window.__scribbetWindow.editor.view();
  const table = view.dom.querySelector('table');
  const tbody = table.querySelector('tbody') ?? table;
  const out = [];
  const time = (name, read) => {
    const start = performance.now();
    read();
    out.push([name, Math.round(performance.now() - start)]);
  };
  const lay = (name) => time(name, () => table.getClientRects());
  const style = (name, element) => time(name, () => getComputedStyle(element).color);
  const rules = [];
  const dropRules = (match) => {
    for (const sheet of document.styleSheets) {
      const list = sheet.cssRules;
      for (let i = list.length - 1; i >= 0; i--) {
        if (list[i].selectorText && match(list[i].selectorText)) {
          rules.push([sheet, i, list[i].cssText]);
          sheet.deleteRule(i);
        }
      }
    }
  };
  const setups = {
    'as-now': () => () => {},
    'not-editable': () => {
      view.dom.contentEditable = 'false';
      return () => { view.dom.contentEditable = 'true'; };
    },
    'no-nth-child': () => {
      dropRules((s) => s.includes('nth-child'));
      return () => { for (const [sheet, i, text] of rules.reverse()) sheet.insertRule(text, i); };
    },
    fixed: () => {
      const cells = Array.from(tbody.rows[0].cells);
      const widths = cells.map((c) => c.getBoundingClientRect().width);
      const width = table.getBoundingClientRect().width;
      table.style.cssText = 'display: table; table-layout: fixed; width: ' + width + 'px';
      cells.forEach((c, i) => { c.style.width = widths[i] + 'px'; });
      return () => {
        table.style.cssText = '';
        cells.forEach((c) => { c.style.width = ''; });
      };
    },
    'fixed-block': () => {
      const width = table.getBoundingClientRect().width;
      table.style.cssText = 'width: ' + width + 'px';
      return () => { table.style.cssText = ''; };
    },
    'no-has': () => {
      dropRules((s) => s.includes(':has('));
      return () => { for (const [sheet, i, text] of rules.reverse()) sheet.insertRule(text, i); };
    },
    contain: () => {
      table.style.contain = 'layout paint';
      return () => { table.style.contain = ''; };
    },
  };
  // 'drop:a-b': the style rules from fraction a to fraction b of all (in order) taken out meanwhile.
  const flat = [];
  const walk = (list) => {
    for (let i = 0; i < list.length; i++) {
      const rule = list[i];
      if (rule.selectorText) flat.push(rule);
      else if (rule.cssRules) walk(rule.cssRules);
      else if (rule.styleSheet) walk(rule.styleSheet.cssRules);
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules);
  const dropRange = (from, to) => {
    const chosen = new Set(flat.slice(Math.floor(from * flat.length), Math.floor(to * flat.length)));
    const saved = [];
    for (const rule of chosen) {
      saved.push([rule, rule.style.cssText]);
      rule.style.cssText = '';
    }
    out.push(['rules emptied: ' + saved.length + ' of ' + flat.length + ', first ' + (saved[0]?.[0].selectorText ?? '').slice(0, 40), 0]);
    return () => { for (const [rule, text] of saved) rule.style.cssText = text; };
  };
  view.domObserver.stop();
  try {
    lay('before');
    const drop = variant.startsWith('drop:') ? variant.slice(5).split('-').map(Number) : null;
    const teardown = drop ? dropRange(drop[0], drop[1]) : setups[variant]();
    style('set up: style', table);
    lay('set up: layout');
    for (const count of [1, 100, 400]) {
      const last = tbody.lastElementChild;
      const made = Array.from({ length: count }, () => tbody.insertBefore(last.cloneNode(true), last));
      style(count + ' rows: style', made[0].firstElementChild);
      lay(count + ' rows: layout');
      for (const row of made) row.remove();
      lay(count + ' rows out: layout');
    }
    teardown();
    style('taken away: style', table);
    lay('taken away: layout');
  } finally {
    view.domObserver.start();
  }
  return out;`;

measureInEmptyDocument(folder, async (session) => {
  await pasteSpreadsheet(session, ROWS);
  console.log(`a pasted table of ${ROWS} rows; ms per read, ${ROUNDS} rounds:`);
  for (const variant of VARIANTS) {
    const rounds = [];
    for (let i = 0; i < ROUNDS; i += 1) rounds.push(await session.execute(MEASURE, variant));
    console.log(`${variant}:`);
    rounds[0].forEach(([name], i) => console.log(`  ${name.padEnd(28)} ${rounds.map((r) => String(r[i][1]).padStart(5)).join(' ')}`));
  }
});
