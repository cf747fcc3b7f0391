// Probe, not a benchmark: where the layout of a long pasted table goes. Pastes a spreadsheet table
// (PROBE_ROWS rows), then lays out copies of the editor's table DOM outside the editable element:
// whole, under variants of style, printing [style ms, layout ms] per round (PROBE_ROUNDS); or, with
// PROBE_MODE=grow, growing by PROBE_STEP rows at a time (appended, or before the last row as a
// paste's steps put them), printing each step's time. Run under e2e/run.sh:
//   bash e2e/run.sh $PWD/build/scribbet bench/probes/table-layout-probe.mjs
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { keys, Session, waitFor } from '../../e2e/driver.mjs';
import { offerClipboard as offer, releaseClipboard } from '../../e2e/x-clipboard.mjs';
import { openEmptyDocument, spreadsheetRows } from '../spreadsheet.mjs';

const ROWS = Number(process.env.PROBE_ROWS ?? 5000);
const folder = join(process.env.SCRIBBET_E2E_WORK, 'probe');
const html = `<table><tbody>${spreadsheetRows(ROWS)}</tbody></table>`;

const session = await Session.start();
try {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  await openEmptyDocument(session, folder);
  await offer('text/html', html);
  await session.execute('window.__scribbetWindow.editor.view().focus(); return null;');
  await session.pressKeys(keys.CTRL, 'v');
  await waitFor(() => session.execute(`return document.querySelectorAll('#editor .ProseMirror tr').length === ${ROWS} && !document.querySelector('.md-table-filling')`), 'the table', 120_000);
  await new Promise((r) => setTimeout(r, 3000));
  const result = process.env.PROBE_MODE === 'grow' ? await session.execute(`
    const [variants, step] = arguments;
    const view = window.__scribbetWindow.editor.view();
    const template = view.dom.querySelector('table').cloneNode(true);
    view.dispatch(view.state.tr.delete(0, view.state.doc.content.size));
    document.body.offsetHeight;
    const rows = Array.from(template.querySelectorAll('tr'));
    const out = {};
    for (const v of variants) {
      const holder = document.createElement('div');
      holder.className = 'ProseMirror';
      const table = template.cloneNode(false);
      if (v.tableStyle) table.setAttribute('style', v.tableStyle);
      if (v.colgroup) {
        const cg = document.createElement('colgroup');
        for (let i = 0; i < 4; i++) { const c = document.createElement('col'); c.style.width = '9em'; cg.append(c); }
        table.append(cg);
      }
      const body = document.createElement('tbody');
      table.append(body);
      if (v.wrap) { const w = document.createElement('div'); w.style.overflowX = 'auto'; w.append(table); holder.append(w); } else holder.append(table);
      document.querySelector('#editor').append(holder);
      const times = [];
      let at = 0;
      const size = v.whole ? rows.length : step;
      while (at < rows.length) {
        const chunk = rows.slice(at, at === 0 && !v.whole ? 60 : at + size).map((r) => r.cloneNode(true));
        at += chunk.length;
        const t0 = performance.now();
        if (v.beforeLast && at > chunk.length) body.lastElementChild.before(...chunk); else body.append(...chunk);
        document.body.offsetHeight;
        times.push(Math.round(performance.now() - t0));
      }
      out[v.name] = { sum: times.reduce((a, b) => a + b, 0), max: Math.max(...times), times: times.join(' '), width: table.offsetWidth, cols: Array.from(rows[0].children).map((c, i) => body.rows[2].cells[i].offsetWidth).join(',') };
      holder.remove();
      document.body.offsetHeight;
    }
    return out;`, [
      { name: 'editor-whole', whole: true },
      { name: 'editor-grow' },
      { name: 'editor-grow-before-last', beforeLast: true },
      { name: 'fixed-colgroup-whole', whole: true, tableStyle: 'display:table;table-layout:fixed;width:1px', wrap: true, colgroup: true },
      { name: 'fixed-colgroup-grow', tableStyle: 'display:table;table-layout:fixed;width:1px', wrap: true, colgroup: true },
      { name: 'table-auto-grow', tableStyle: 'display:table;table-layout:auto;width:auto', wrap: true },
    ], Number(process.env.PROBE_STEP ?? 400)) : await session.execute(`
    const [variants, rounds] = arguments;
    const view = window.__scribbetWindow.editor.view();
    const original = view.dom.querySelector('table');
    const sample = original.querySelector('tr:nth-child(3)').outerHTML;
    const template = original.cloneNode(true);
    // The editor's own table once more, shown again from hidden.
    const editorShow = [];
    for (let i = 0; i < rounds; i++) {
      original.style.display = 'none';
      document.body.offsetHeight;
      const t0 = performance.now();
      original.style.display = '';
      getComputedStyle(original.querySelector('tr:last-child td')).color;
      const t1 = performance.now();
      document.body.offsetHeight;
      editorShow.push([Math.round(t1 - t0), Math.round(performance.now() - t1)]);
    }
    view.dispatch(view.state.tr.delete(0, view.state.doc.content.size));
    document.body.offsetHeight;
    const editorHost = document.querySelector('#editor');
    const out = { sample, editorShow };
    for (const v of variants) out[v.name] = [];
    for (let r = 0; r < rounds; r++) {
      for (const v of variants) {
        const holder = document.createElement('div');
        if (v.pmClass) holder.className = 'ProseMirror';
        const table = template.cloneNode(true);
        if (v.tableStyle) table.setAttribute('style', v.tableStyle);
        if (v.unwrapP) table.querySelectorAll('td > p, th > p').forEach((p) => p.replaceWith(...p.childNodes));
        if (v.cellStyle) table.querySelectorAll('td, th').forEach((c) => c.setAttribute('style', v.cellStyle));
        if (v.colgroup) {
          const cg = document.createElement('colgroup');
          for (let i = 0; i < 4; i++) { const c = document.createElement('col'); c.style.width = '10em'; cg.append(c); }
          table.prepend(cg);
        }
        if (v.wrap) { const w = document.createElement('div'); w.style.overflowX = 'auto'; w.append(table); holder.append(w); } else holder.append(table);
        (v.outside ? document.body : editorHost).append(holder);
        const t0 = performance.now();
        getComputedStyle(table.querySelector('tr:last-child td')).color;
        const t1 = performance.now();
        document.body.offsetHeight;
        const t2 = performance.now();
        out[v.name].push([Math.round(t1 - t0), Math.round(t2 - t1)]);
        holder.remove();
        document.body.offsetHeight;
      }
    }
    return out;`, JSON.parse(process.env.PROBE_VARIANTS ?? 'null') ?? [
      { name: 'editor-css', pmClass: true },
      { name: 'bare-outside', outside: true, tableStyle: '' },
      { name: 'pm-display-table-auto', pmClass: true, tableStyle: 'display:table;table-layout:auto;width:auto', wrap: true },
      { name: 'pm-display-table-fixed-100', pmClass: true, tableStyle: 'display:table;table-layout:fixed;width:100%', wrap: true },
      { name: 'pm-display-table-fixed-maxcontent', pmClass: true, tableStyle: 'display:table;table-layout:fixed;width:max-content', wrap: true },
      { name: 'pm-fixed-colgroup', pmClass: true, tableStyle: 'display:table;table-layout:fixed;width:max-content', wrap: true, colgroup: true },
      { name: 'editor-css-noP', pmClass: true, unwrapP: true },
      { name: 'editor-css-cells-nopad', pmClass: true, cellStyle: 'padding:0;border:0' },
    ], Number(process.env.PROBE_ROUNDS ?? 2));
  console.log(JSON.stringify(result, null, 1));
} finally {
  releaseClipboard();
  await session.end();
}
