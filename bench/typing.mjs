// Typing into a long document in the real program. The files of e2e/corpus are joined and repeated
// to 10 KB and to 1 MB; each is opened, the caret put at the end of a plain paragraph in the middle
// of it, and real keys typed at a steady pace (80 ms from one key press to the next, as a quick
// typist). For each key the page's work from the keydown to the end of the frame after its input
// (bench/key-probe.mjs): median, 90th percentile and longest; the longest stretch the page's thread
// was busy from the first key until a second after the last (the change listeners, word count and
// outline run after a pause); and the time the driver took to send the keys. Each figure of the
// 1 MB document is printed next to the same keys in the 10 KB one, measured in the same run, as a
// ratio. Then the ordinary save of each (a spliced save): ten keys typed into the same paragraph,
// then Ctrl+S after a pause of 1.5 s (the check of the save made ahead after a pause has run) or
// straight after the keys; the time from the Ctrl+S key to the saved document, and the longest busy
// stretch from the first key until a second after the save, again 1 MB next to 10 KB.
// Started by bench/typing.sh.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { keys, Session, waitFor } from '../e2e/driver.mjs';
import { largeDocument } from '../e2e/large-document.mjs';
import { startBusyWatch, stopBusyWatch } from './busy-watch.mjs';
import { keyTimes, resetKeyProbe, typeAtPace } from './key-probe.mjs';
import { openFile } from './open-file.mjs';
import { median, quantile } from './stats.mjs';

const SMALL = 10_000;
const LARGE = Number(process.env.TYPING_SIZE ?? 1_000_000);
const ROUNDS = Number(process.env.TYPING_ROUNDS ?? 2);
const PACE = Number(process.env.TYPING_PACE ?? 80);
// Sixty keys: words, spaces and punctuation, as typed in running text.
const TEXT = ' and then, typing steadily, the note grew by one more clause.';
// TYPING_PROFILE=1 also types keys into the long document with the page instrumented
// (bench/typing-profile.page.js) and prints where the time of a key goes; TYPING_PROFILE=only does
// only that.
const PROFILE = process.env.TYPING_PROFILE ?? '';
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-typing');

/** Opens the file in the window and waits until it is editable and the page has settled. */
async function open(session, path) {
  await openFile(session, path);
  // The work the page does once after a load (the map of the text's sources, the outline) is done.
  await new Promise((resolve) => setTimeout(resolve, 3_000));
}

/**
 * Puts the caret at the end of the plain paragraph nearest the middle of the document, scrolled
 * into view and focused; answers the paragraph's text.
 */
function caretInMiddle(session) {
  return session.execute(
    `const view = window.__scribbetWindow.editor.view();
     const doc = view.state.doc;
     const middle = doc.content.size / 2;
     let best = null;
     doc.forEach((node, pos) => {
       const last = node.lastChild;
       if (node.type.name !== 'paragraph' || node.textContent.length < 40 || !last || !last.isText || last.marks.length > 0) return;
       if (!best || Math.abs(pos - middle) < Math.abs(best.pos - middle)) best = { pos, node };
     });
     if (!best) throw new Error('no plain paragraph in the document');
     const end = best.pos + 1 + best.node.content.size;
     const Selection = view.state.selection.constructor;
     view.focus();
     view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(end))).scrollIntoView());
     return best.node.textContent;`,
  );
}

/** Types the text at the pace into the paragraph at the caret; the figures of one round. */
async function typeRound(session) {
  const paragraph = await caretInMiddle(session);
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  await resetKeyProbe(session);
  await startBusyWatch(session);
  const send = await typeAtPace(session, TEXT, PACE);
  const times = await keyTimes(session, TEXT.length);
  // What runs after a pause in typing belongs to the keys too.
  await new Promise((resolve) => setTimeout(resolve, 1_500));
  const longest = await stopBusyWatch(session);
  const typed = await session.execute(
    `const [paragraph, text] = arguments;
     let found = false;
     window.__scribbetWindow.editor.view().state.doc.forEach((node) => { if (node.textContent === paragraph + text) found = true; });
     return found;`,
    paragraph,
    TEXT,
  );
  if (!typed) throw new Error('the typed keys did not arrive at the end of the paragraph');
  return { work: times.map((t) => t.work), longest, send };
}

/** Writes the document of about `size` characters and opens it; answers its path. */
async function openOfSize(session, size) {
  const path = join(folder, `typing-${size}.md`);
  writeFileSync(path, largeDocument(size));
  await open(session, path);
  return path;
}

/** Keys typed before each save. */
const SAVE_TEXT = ' saved now';

/**
 * Types `SAVE_TEXT` into the paragraph in the middle, waits `pauseMs`, saves with Ctrl+S; answers
 * the time from the Ctrl+S key to the saved document, and the longest busy stretch from the first
 * key until a second after the save.
 */
async function saveRound(session, path, pauseMs) {
  const paragraph = await caretInMiddle(session);
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  await session.execute(
    `const probe = window.__saveProbe = { asked: 0, saved: 0, steps: [] };
     // The steps the program notes of its own work on the page (User Timing measures).
     const stepWatch = new PerformanceObserver((list) => { for (const entry of list.getEntries()) probe.steps.push({ name: entry.name, at: entry.startTime, ms: entry.duration }); });
     stepWatch.observe({ entryTypes: ['measure'] });
     const onKey = (event) => { if (event.ctrlKey && event.key.toLowerCase() === 's' && !probe.asked) probe.asked = performance.now(); };
     window.addEventListener('keydown', onKey, true);
     const stop = window.__scribbetWindow.session.onDocument((event) => {
       if (event.kind !== 'saved') return;
       probe.saved = performance.now();
       setTimeout(() => stepWatch.disconnect(), 0);
       stop();
       window.removeEventListener('keydown', onKey, true);
     });
     return null;`,
  );
  await startBusyWatch(session);
  await typeAtPace(session, SAVE_TEXT, PACE);
  if (pauseMs > 0) await new Promise((resolve) => setTimeout(resolve, pauseMs));
  await session.pressKeys(keys.CTRL, 's');
  await waitFor(() => session.execute('return window.__saveProbe.saved > 0'), 'the save', 120_000);
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  const longest = await stopBusyWatch(session);
  const { asked, saved, steps } = await session.execute('return window.__saveProbe;');
  if (!readFileSync(path, 'utf8').includes(paragraph + SAVE_TEXT)) throw new Error('the saved file does not hold the typed keys');
  if (process.env.TYPING_STEPS === '1') {
    const label = pauseMs > 0 ? 'after a pause' : 'straight after the keys';
    console.log(`  save ${label}: ${(saved - asked).toFixed(0)} ms; steps noted from the first key: ${steps.map((step) => `${step.name} at ${(step.at - asked).toFixed(0)} ms, ${step.ms.toFixed(0)} ms`).join('; ') || 'none'}`);
  }
  return { save: saved - asked, longest };
}

const openLarge = (session) => openOfSize(session, LARGE);

async function measure(session, size) {
  const path = await openOfSize(session, size);
  const rounds = [];
  for (let round = 0; round < ROUNDS; round += 1) rounds.push(await typeRound(session));
  const work = rounds.flatMap((r) => r.work);
  const paused = [];
  const straight = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    paused.push(await saveRound(session, path, 1_500));
    straight.push(await saveRound(session, path, 0));
  }
  return {
    pausedSave: median(paused.map((r) => r.save)),
    pausedBusy: Math.max(...paused.map((r) => r.longest)),
    straightSave: median(straight.map((r) => r.save)),
    straightBusy: Math.max(...straight.map((r) => r.longest)),
    size,
    median: median(work),
    p90: quantile(work, 0.9),
    max: Math.max(...work),
    longest: Math.max(...rounds.map((r) => r.longest)),
    send: median(rounds.map((r) => r.send)),
  };
}

/** Types keys into the open document with the page instrumented; prints each part's share of a key. */
async function profile(session) {
  await caretInMiddle(session);
  await session.execute(readFileSync(new URL('./typing-profile.page.js', import.meta.url), 'utf8') + '\nreturn null;');
  await typeAtPace(session, TEXT.slice(0, 30), PACE);
  await new Promise((resolve) => setTimeout(resolve, 1_500));
  const { keys, timers } = await session.execute('const p = window.__prof; return { keys: p.keys, timers: p.timers };');
  const names = [...new Set(keys.flatMap((key) => Object.keys(key)))];
  const rows = names.map((name) => ({ name, median: median(keys.map((key) => key[name] ?? 0)), mean: keys.reduce((sum, key) => sum + (key[name] ?? 0), 0) / keys.length }));
  rows.sort((a, b) => b.mean - a.mean);
  console.log(`\nwhere a key's time goes at ${Math.round(LARGE / 1000)} KB (${keys.length} keys; ms per key, nested parts inside their callers)`);
  for (const row of rows.filter((r) => r.mean >= 0.05)) console.log(`${row.name.padEnd(60)} median ${row.median.toFixed(2).padStart(7)}   mean ${row.mean.toFixed(2).padStart(7)}`);
  console.log('\ndeferred callbacks longer than 3 ms (after key number)');
  for (const timer of timers) console.log(`${String(timer.t).padStart(7)} ms  key ${timer.key}  ${timer.label.slice(0, 110)}\n             at ${timer.site.slice(0, 160)}`);
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const session = await Session.start();
  let small;
  let large;
  try {
    await session.waitForPage(30_000);
    await session.call('POST', '/timeouts', { script: 600_000 });
    if (PROFILE === 'only') {
      await openLarge(session);
      await profile(session);
      return;
    }
    small = await measure(session, SMALL);
    large = await measure(session, LARGE);
    if (PROFILE) await profile(session);
  } finally {
    await session.end();
  }
  const ms = (value) => `${value.toFixed(1)} ms`.padStart(10);
  const row = (label, key) => console.log(`${label.padEnd(34)} ${ms(large[key])}   ${Math.round(SMALL / 1000)} KB ${ms(small[key])}   ratio ${(large[key] / Math.max(small[key], 0.1)).toFixed(2)}`);
  console.log(`\n${TEXT.length} keys x ${ROUNDS} rounds at one key per ${PACE} ms; ${Math.round(LARGE / 1000)} KB next to ${Math.round(SMALL / 1000)} KB, same run`);
  row('page work per key, median', 'median');
  row('page work per key, p90', 'p90');
  row('page work per key, longest', 'max');
  row('longest busy stretch while typing', 'longest');
  row(`sending the keys (ideal ${(TEXT.length * PACE / 1000).toFixed(1)} s)`, 'send');
  console.log(`\nthe ordinary save: ${SAVE_TEXT.length} keys typed, then Ctrl+S, ${ROUNDS} rounds; medians of the save, the longest busy stretch of all`);
  row('Ctrl+S after a pause: to saved', 'pausedSave');
  row('  longest busy, keys to save', 'pausedBusy');
  row('Ctrl+S straight after: to saved', 'straightSave');
  row('  longest busy, keys to save', 'straightBusy');
}

await main();
