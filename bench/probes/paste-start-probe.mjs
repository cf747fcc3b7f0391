// Probe, not a benchmark: what the page and the background reader's workers do from the paste of a
// long Markdown table (PROBE_ROWS rows, 5,000) to the whole table in, as a timeline. Pastes it
// PROBE_ROUNDS times (3) into an emptied document, and notes in the page, in ms from the paste event:
// each web worker made, each message posted to a worker and each answer (its first, then those that
// end a request), the first rows in, the whole table in, and every busy stretch over PROBE_OVER ms
// (30) of a 5 ms timer that runs late, until PROBE_TAIL ms (1000) after the whole table is in.
// PROBE_SUMMARY=1 prints only each paste's summary. PROBE_LABELS=1 also notes each of the page's
// timers, frames, idle callbacks and worker answers that runs PROBE_OVER ms or more, by its code.
// Run under e2e/run.sh:
//   bash e2e/run.sh $PWD/build/scribbet bench/probes/paste-start-probe.mjs
import { join } from 'node:path';
import { keys, waitFor } from '../../e2e/driver.mjs';
import { offerClipboard as offer } from '../../e2e/x-clipboard.mjs';
import { BUSY_WATCH } from '../busy-watch.mjs';
import { watchWorkers } from './worker-watch.mjs';
import { markdownTable, measureInEmptyDocument } from '../spreadsheet.mjs';

const ROWS = Number(process.env.PROBE_ROWS ?? 5000);
const ROUNDS = Number(process.env.PROBE_ROUNDS ?? 3);
const OVER = Number(process.env.PROBE_OVER ?? 30);
const QUIET = process.env.PROBE_SUMMARY === '1';
const TAIL = Number(process.env.PROBE_TAIL ?? 1000);
const LABELS = process.env.PROBE_LABELS === '1';
const folder = join(process.env.SCRIBBET_E2E_WORK, 'paste-start');

/** In the page, once: notes the workers made, what is posted to them and what they answer. */
const WATCH_WORKERS = watchWorkers('__pasteStart');

/** In the page, once: notes each callback of the page that runs `over` ms or more, by its code. */
const WATCH_CALLBACKS = `
  const [over] = arguments;
  if (window.__pasteStartLabels) return null;
  window.__pasteStartLabels = true;
  const note = (what, from) => { const probe = window.__pasteStart; if (probe?.origin) probe.events.push({ at: from - probe.origin, what }); };
  const timed = (fn, name) => function (...args) {
    const from = performance.now();
    try { return fn.apply(this, args); } finally {
      const ms = performance.now() - from;
      if (ms >= over) note(name + ' ran ' + ms.toFixed(0) + ' ms: ' + String(fn).replace(/\\s+/g, ' ').slice(0, 160), from);
    }
  };
  for (const name of ['setTimeout', 'requestAnimationFrame', 'requestIdleCallback']) {
    const original = window[name]?.bind(window);
    if (original) window[name] = (fn, ...rest) => original(typeof fn === 'function' ? timed(fn, name) : fn, ...rest);
  }
  const listen = Worker.prototype.addEventListener;
  Worker.prototype.addEventListener = function (type, fn, ...rest) { return listen.call(this, type, typeof fn === 'function' ? timed(fn, 'worker ' + type) : fn, ...rest); };
  let holder = Worker.prototype;
  while (!Object.getOwnPropertyDescriptor(holder, 'onmessage')) holder = Object.getPrototypeOf(holder);
  const onmessage = Object.getOwnPropertyDescriptor(holder, 'onmessage');
  Object.defineProperty(Worker.prototype, 'onmessage', { ...onmessage, set(fn) { onmessage.set.call(this, typeof fn === 'function' ? timed(fn, 'worker onmessage') : fn); } });
  return null;`;

/** In the page: empties the document and arms the notes for the next paste. */
const ARM = `${BUSY_WATCH}
  const [rows, over, tail] = arguments;
  const view = window.__scribbetWindow.editor.view();
  view.dispatch(view.state.tr.delete(0, view.state.doc.content.size));
  view.focus();
  const probe = window.__pasteStart;
  probe.events = [];
  probe.origin = 0;
  probe.ended = false;
  const note = (what) => probe.events.push({ at: performance.now() - probe.origin, what });
  const tableRows = () => {
    let count = 0;
    view.state.doc.forEach((child) => { if (child.type.name === 'table') count += child.childCount; });
    return count;
  };
  document.addEventListener('paste', () => {
    probe.origin = performance.now();
    note('paste event');
    window.addEventListener('paste', () => note('paste handled'), { once: true });
    const watch = busyWatch({ origin: probe.origin, over });
    let first = false;
    const frame = () => {
      const count = tableRows();
      if (!first && count > 0) {
        first = true;
        note('FIRST ROWS (' + count + ')');
      }
      if (count === rows && !document.querySelector('.md-table-filling-note')) {
        note('WHOLE TABLE');
        setTimeout(() => {
          watch.stop();
          for (const stretch of watch.stretches) probe.events.push({ at: stretch.at, what: 'BUSY ' + stretch.ms.toFixed(0) + ' ms (to ' + (stretch.at + stretch.ms).toFixed(0) + ')' });
          probe.events.sort((a, b) => a.at - b.at);
          probe.longest = watch.longest;
          probe.ended = true;
        }, tail);
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, { capture: true, once: true });
  return null;`;

measureInEmptyDocument(folder, async (session) => {
  await session.execute(WATCH_WORKERS);
  if (LABELS) await session.execute(WATCH_CALLBACKS, OVER);
  await offer('UTF8_STRING', markdownTable(ROWS - 1));
  for (let round = 0; round < ROUNDS; round += 1) {
    await session.execute(ARM, ROWS, OVER, TAIL);
    await session.pressKeys(keys.CTRL, 'v');
    await waitFor(() => session.execute('return window.__pasteStart.ended === true'), 'the paste to end', 180_000);
    const { events, longest } = await session.execute('return { events: window.__pasteStart.events, longest: window.__pasteStart.longest }');
    console.log(`\npaste ${round + 1} of ${ROWS} rows:`);
    if (!QUIET) for (const event of events) console.log(`  ${event.at.toFixed(0).padStart(7)} ms  ${event.what}`);
    const at = (what) => events.find((event) => event.what.startsWith(what))?.at ?? NaN;
    console.log(`  summary: first rows ${at('FIRST ROWS').toFixed(0)} ms, whole table ${at('WHOLE TABLE').toFixed(0)} ms, longest busy stretch ${longest.toFixed(0)} ms`);
  }
});
