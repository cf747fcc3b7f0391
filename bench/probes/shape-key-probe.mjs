// Where one key's time goes in a file of one huge block (a long table or list), in the real page:
// the page's instrumentation of bench/typing-profile.page.js, the plugins' state fields, and a
// layout forced once the key's handling is done. A probe, without a baseline: run it under
// e2e/run.sh with PROBE_SHAPE=table|list|tasks|ordered, PROBE_COUNT rows or items, PROBE_KEYS keys
// (typed 1.5 s apart, so that the work after a pause shows as well).
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../../e2e/driver.mjs';
import { typeAtPace } from '../key-probe.mjs';

const SHAPE = process.env.PROBE_SHAPE ?? 'table';
const COUNT = Number(process.env.PROBE_COUNT ?? 20_000);
const KEYS = process.env.PROBE_KEYS ?? 'zqxw';
const texts = {
  table: () => `| Name | Value | Note |\n| --- | ---: | :--- |\n${Array.from({ length: COUNT }, (_, i) => `| row ${i} | ${i * 7} | text of row ${i} |`).join('\n')}\n`,
  list: () => `${Array.from({ length: COUNT }, (_, i) => `- item ${i} of the list`).join('\n')}\n`,
  tasks: () => `${Array.from({ length: COUNT }, (_, i) => `- [ ] item ${i} of the list`).join('\n')}\n`,
  ordered: () => `${Array.from({ length: COUNT }, (_, i) => `${i + 1}. item ${i} of the list`).join('\n')}\n`,
};
const folder = join(process.env.SCRIBBET_E2E_WORK, 'probe');

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const path = join(folder, `probe-${SHAPE}.md`);
  writeFileSync(path, texts[SHAPE]());
  const session = await Session.start();
  try {
    await session.waitForPage(30_000);
    await session.call('POST', '/timeouts', { script: 600_000 });
    const t0 = Date.now();
    await session.execute(`window.__opened = false; window.__scribbetWindow.session.openPath(arguments[0], { confirm: false }).then(() => { window.__opened = true; }); return null;`, path);
    await waitFor(() => session.execute('return window.__opened'), 'open', 600_000);
    console.log(`opened in ${Date.now() - t0} ms`);
    await new Promise((r) => setTimeout(r, 3000));
    await session.execute(`const view = window.__scribbetWindow.editor.view();
      const Selection = view.state.selection.constructor;
      const near = Selection.near(view.state.doc.resolve(Math.floor(view.state.doc.content.size / 2)));
      view.focus(); view.dispatch(view.state.tr.setSelection(near).scrollIntoView()); return null;`);
    await new Promise((r) => setTimeout(r, 2000));
    await session.execute(readFileSync(new URL('../typing-profile.page.js', import.meta.url), 'utf8') + `
      // The plugins' state fields, and a forced style and layout once the key's own handling is done.
      {
        const P = window.__prof;
        const view = window.__scribbetWindow.editor.view();
        for (const field of view.state.config.fields) {
          const apply = field.apply;
          field.apply = function (...args) {
            const t0 = performance.now();
            try { return apply.apply(this, args); } finally { if (P.cur) P.cur['field:' + field.name] = (P.cur['field:' + field.name] || 0) + performance.now() - t0; }
          };
        }
        document.addEventListener('keydown', () => {
          const key = P.cur;
          const f = () => { const t = performance.now(); void document.documentElement.getBoundingClientRect(); key['forced layout after key'] = performance.now() - t; };
          f.__probe = true;
          setTimeout(f, 0);
        }, true);
      }
      return null;`);
    await typeAtPace(session, KEYS, 1500);
    await new Promise((r) => setTimeout(r, 3000));
    const { keys, timers } = await session.execute('const p = window.__prof; return { keys: p.keys, timers: p.timers };');
    const names = [...new Set(keys.flatMap((k) => Object.keys(k)))];
    const rows = names.map((name) => ({ name, values: keys.map((k) => k[name] ?? 0) }));
    rows.sort((a, b) => b.values.reduce((s, v) => s + v, 0) - a.values.reduce((s, v) => s + v, 0));
    console.log(`\n${SHAPE} of ${COUNT}: ms per key (${keys.length} keys), nested parts inside their callers`);
    for (const row of rows.filter((r) => Math.max(...r.values) >= 0.3)) console.log(`${row.name.padEnd(64)} ${row.values.map((v) => v.toFixed(1).padStart(8)).join('')}`);
    console.log('\ndeferred callbacks longer than 3 ms');
    for (const t of timers) console.log(`${String(t.t).padStart(8)} ms key ${t.key} ${t.label.slice(0, 100)}\n      at ${t.site.slice(0, 200)}`);
  } finally {
    await session.end();
  }
}
await main();
