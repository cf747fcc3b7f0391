// One-off trial (not committed): real keys into a 20,000-row table, pauses, a save, the file compared.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { keys, programLog, Session, waitFor } from './driver.mjs';
import { scriptAnswers } from './scripted-dialogs.mjs';
import { keyTimes, resetKeyProbe, startBusyProbe, stopBusyProbe, typeAtPace } from '../bench/key-probe.mjs';

const folder = join(process.env.SCRIBBET_E2E_WORK, 'trial');
mkdirSync(folder, { recursive: true });
const path = join(folder, 'table.md');
const rows = Number(process.env.ROWS ?? 20000);
const text = `| Name | Value | Note |\n| --- | ---: | :--- |\n${Array.from({ length: rows }, (_, i) => `| row ${i} | ${i * 7} | text of row ${i} |`).join('\n')}\n`;
writeFileSync(path, text);
const session = await Session.start();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  await session.waitForPage(30_000);
  await session.call('POST', '/timeouts', { script: 600_000 });
  scriptAnswers();
  await session.execute(`window.__open = 0; window.__scribbetWindow.session.openPath(arguments[0], { confirm: false }).then(() => window.__open = 1, (e) => window.__open = String(e)); return null;`, path);
  await waitFor(() => session.execute('return window.__open'), 'open', 300_000);
  console.log('open:', await session.execute('return window.__open'));
  await session.execute(
    `const s = window.__scribbetWindow.session; window.__kept = [];
     const own = s.unsavedText.bind(s);
     s.unsavedText = async () => { const t0 = performance.now(); const r = await own(); window.__kept.push({ ms: Math.round(performance.now() - t0), text: r === undefined ? 'undefined' : r === null ? 'null' : r.length, value: typeof r === 'string' ? r : null }); return r; };
     const ed = window.__scribbetWindow.editor; window.__log = [];
     let lastDoc = ed.view().state.doc;
     ed.onChange(() => { const d = ed.view().state.doc; window.__log.push('change ' + Math.round(performance.now()) + (d === lastDoc ? ' same doc' : ' new doc')); lastDoc = d; });
     for (const name of ['checkSave', 'prepareSave', 'readBack']) {
       const own = ed[name].bind(ed);
       window.__docs = [];
       ed[name] = (...args) => { const t0 = performance.now(); if (name === 'checkSave') { const d = ed.view().state.doc; const sh = ed.shownDocument(); window.__docs.push([d, sh]); const n = window.__docs.length; window.__log.push('ask ' + n + ' doc same as before ' + (n > 1 && window.__docs[n - 2][0] === d) + ' shown same ' + (n > 1 && window.__docs[n - 2][1] === sh)); } const r = own(...args); const done = () => window.__log.push(name + ' ' + Math.round(t0) + '+' + Math.round(performance.now() - t0)); if (r && r.then) r.then(done, done); else done(); return r; };
     }
     const view = window.__scribbetWindow.editor.view();
     const Selection = view.state.selection.constructor;
     const near = Selection.near(view.state.doc.resolve(Math.floor(view.state.doc.content.size / 2)));
     view.focus(); view.dispatch(view.state.tr.setSelection(near).scrollIntoView()); return null;`,
  );
  await sleep(1000);
  for (const typed of ['ab', 'cd']) {
    await resetKeyProbe(session);
    await startBusyProbe(session);
    console.log('typing at', Math.round(await session.execute('return performance.now()')));
    await typeAtPace(session, typed, 80);
    console.log('key work', JSON.stringify((await keyTimes(session, typed.length)).map((t) => Math.round(t.work))));
    await sleep(typed === 'ab' ? Number(process.env.PAUSE ?? 6000) : Number(process.env.PAUSE2 ?? 6000));
    await session.execute('return null');
    await sleep(20);
    console.log(`typed ${typed}: longest busy ${Math.round(await stopBusyProbe(session))} ms; kept so far`, JSON.stringify(await session.execute('return window.__kept.map(k => ({ ms: k.ms, text: k.text }))')));
  }
  await startBusyProbe(session);
  const t0 = Date.now();
  await session.pressKeys(keys.CTRL, 's');
  await waitFor(async () => !(await session.execute('return document.title')).startsWith('*'), 'saved', 300_000);
  await session.execute('return null');
  await sleep(20);
  console.log(`save: ${Date.now() - t0} ms, longest busy ${Math.round(await stopBusyProbe(session))} ms`);
  console.log(JSON.stringify(await session.execute('return window.__log')));
  const written = readFileSync(path, 'utf8');
  const at = written.indexOf('abcd');
  console.log('file is the original with "abcd" typed once:', at >= 0 && written.slice(0, at) + written.slice(at + 4) === text, 'at', at, 'length', written.length, text.length);
  const kept = await session.execute('const k = window.__kept.filter(k => k.value !== null).at(-1); return k ? k.value : null');
  console.log('last kept text equals the file written:', kept === written);
  console.log(programLog(session.pid).split('\n').filter((l) => l.includes('[hback]')).join('\n'));
} finally {
  await session.end();
}
