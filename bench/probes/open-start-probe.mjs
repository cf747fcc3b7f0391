// Probe, not a benchmark: what the page does from the open of a long file to its first screen, and
// what its longest busy stretches hold, as a timeline. Opens a generated file of PROBE_KB (1024)
// PROBE_ROUNDS times (3), a new untitled document between opens, and notes in the page, in ms from
// the call that opens the file: the steps the program notes of its own work, the size told to the editor ahead, the text's arrival from the host,
// each web worker made (and its first answer), each message posted to a worker and each answer,
// each state the view is given (with its blocks and time), the first frame that shows the
// document's opening line, the end of the load, and every busy stretch over PROBE_OVER ms (30) of a
// 5 ms timer that runs late. Each round is printed as its timeline (PROBE_SUMMARY=1: only its
// summary: the first screen, editable, the longest busy stretches up to the first screen and in the load).
// Run under e2e/run.sh:
//   bash e2e/run.sh $PWD/build/scribbet bench/probes/open-start-probe.mjs
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../../e2e/driver.mjs';
import { largeDocument, OPENING_LINE } from '../../e2e/large-document.mjs';
import { BUSY_WATCH } from '../busy-watch.mjs';
import { watchWorkers } from './worker-watch.mjs';

const SIZE = Number(process.env.PROBE_KB ?? 1024) * 1024;
const ROUNDS = Number(process.env.PROBE_ROUNDS ?? 3);
const OVER = Number(process.env.PROBE_OVER ?? 30);
const QUIET = process.env.PROBE_SUMMARY === '1';
const folder = join(process.env.SCRIBBET_E2E_WORK, 'open-start');

/** In the page, once: notes the workers made, what is posted to them and what they answer. */
const WATCH_WORKERS = watchWorkers('__openStart');

/** In the page: arms the notes for the next open through session.openPath. */
const ARM = `${BUSY_WATCH}
  const [opening, over] = arguments;
  const { editor, session } = window.__scribbetWindow;
  const probe = window.__openStart;
  probe.events = [];
  probe.origin = 0;
  probe.done = false;
  const note = (what) => probe.events.push({ at: performance.now() - probe.origin, what });
  const view = editor.view();
  const restore = [];
  const wrap = (object, name, before, after) => {
    const original = object[name];
    if (typeof original !== 'function') return;
    object[name] = function (...args) {
      const at = performance.now();
      before?.(args);
      const result = original.apply(this, args);
      after?.(args, result, performance.now() - at);
      return result;
    };
    restore.push(() => { object[name] = original; });
  };
  wrap(editor, 'willLoad', (args) => note('told the size ahead: ' + args[0] + ' bytes'));
  wrap(session.host, 'readText', null, (args, result) => { result.then((text) => note('text arrived: ' + text.length + ' characters')); });
  wrap(editor, 'setMarkdown', (args) => note('setMarkdown of ' + args[0].length + ' characters'));
  wrap(view, 'updateState', null, (args, result, ms) => note('view shows ' + args[0].doc.childCount + ' blocks (' + ms.toFixed(1) + ' ms)'));
  const open = session.openPath;
  session.openPath = function (...args) {
    session.openPath = open;
    probe.origin = performance.now();
    note('openPath');
    const watch = busyWatch({ origin: probe.origin, over });
    // The steps the program notes of its own work (User Timing measures).
    const steps = typeof PerformanceObserver === 'function' ? new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) probe.events.push({ at: entry.startTime - probe.origin, what: 'step ' + entry.name + ' (' + entry.duration.toFixed(0) + ' ms)' });
    }) : null;
    steps?.observe({ entryTypes: ['measure'] });
    let shown = false;
    const frame = () => {
      if (!shown && view.dom.textContent.startsWith(opening)) {
        shown = true;
        note('FIRST SCREEN (frame)');
      }
      if (!probe.done) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const result = open.apply(this, args);
    result.finally(() => {
      note('editable');
      probe.done = true;
      for (const undo of restore) undo();
      setTimeout(() => {
        watch.stop();
        steps?.disconnect();
        for (const stretch of watch.stretches) probe.events.push({ at: stretch.at, what: 'BUSY ' + stretch.ms.toFixed(0) + ' ms (to ' + (stretch.at + stretch.ms).toFixed(0) + ')' });
        probe.events.sort((a, b) => a.at - b.at);
        probe.ended = true;
      }, 1000);
    });
    return result;
  };
  probe.ended = false;
  return null;`;

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const path = join(folder, 'open-start.md');
  writeFileSync(path, largeDocument(SIZE));
  const session = await Session.start();
  try {
    await session.waitForPage(30_000);
    await session.execute(WATCH_WORKERS);
    for (let round = 0; round < ROUNDS; round += 1) {
      await session.execute('window.__scribbetWindow.runner.fire("file.new"); return null;');
      await waitFor(async () => (await session.execute('return document.title')) === 'Untitled - Scribbet', 'the new document');
      await session.execute(ARM, OPENING_LINE, OVER);
      await session.execute('void window.__scribbetWindow.session.openPath(arguments[0], { confirm: false }); return null;', path);
      await waitFor(() => session.execute('return window.__openStart.ended === true'), 'the open to end', 600_000);
      const events = await session.execute('return window.__openStart.events');
      console.log(`\nopen ${round + 1} of ${Math.round(SIZE / 1024)} KB:`);
      if (!QUIET) for (const event of events) console.log(`  ${event.at.toFixed(0).padStart(7)} ms  ${event.what}`);
      const at = (what) => events.find((event) => event.what.startsWith(what))?.at ?? NaN;
      const busy = events.filter((event) => event.what.startsWith('BUSY')).map((event) => ({ at: event.at, ms: Number(event.what.split(' ')[1]) }));
      const first = at('FIRST SCREEN');
      const longest = (stretches) => Math.max(0, ...stretches.map((stretch) => stretch.ms));
      console.log(`  summary: first screen ${first.toFixed(0)} ms, editable ${at('editable').toFixed(0)} ms, longest busy up to the first screen ${longest(busy.filter((stretch) => stretch.at < first)).toFixed(0)} ms, in the load ${longest(busy.filter((stretch) => stretch.at < at('editable'))).toFixed(0)} ms`);
    }
  } finally {
    await session.end();
  }
}

await main();
