// Opening, writing and saving long documents in the real program. The files of e2e/corpus are joined
// and repeated to 64 KB, 256 KB, 1 MB and 2 MB; for each size the program opens the file through the
// open command and the page reports: the first screen (the document's opening shown), editable (the
// load done), the longest time the page's thread was busy while loading (a timer probe), writing the
// document (getMarkdown), a full save with read-back (one character typed, every plan a full one)
// with the longest time the page's thread was busy during it, and isModified once its first call is made. Beside them, in the same run: bare micromark and
// commonmark.js parsing the same text in node, as anchors. Started by bench/open-large.sh.
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { keys, Session, waitFor } from '../e2e/driver.mjs';
import { scriptAnswers } from '../e2e/scripted-dialogs.mjs';
import { largeDocument, OPENING_LINE } from '../e2e/large-document.mjs';
import { BUSY_WATCH } from './busy-watch.mjs';
import { FEEL_WATCH, feelFigures, keysUntil } from './feel-watch.mjs';
import { VIEW_UPDATES } from './view-updates.mjs';
import { installWorkerProbe, measureWarmUp, measureWorkers, printNotes, printWarmUp, printWorkers, resetWorkerNotes, workerNotes } from './open-large-workers.mjs';
import { median } from './stats.mjs';

const root = new URL('..', import.meta.url).pathname;
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-open');
const SIZES = (process.env.OPEN_LARGE_SIZES ?? '64,256,1024,2048').split(',').map((kb) => Number(kb) * 1024);
const ROUNDS = Number(process.env.OPEN_LARGE_ROUNDS ?? 3);
// OPEN_LARGE_DETAIL=1 prints, for every open, each state shown while loading with the frame after
// it; OPEN_LARGE_DETAIL=layout also forces the layout right after each and times it apart (which
// moves that layout out of the frame into the show's task).
const DETAIL = process.env.OPEN_LARGE_DETAIL === '1' || process.env.OPEN_LARGE_DETAIL === 'layout';
const DETAIL_LAYOUT = process.env.OPEN_LARGE_DETAIL === 'layout';
// OPEN_LARGE_SAVES=0 measures the opens alone: a save of 3 MB on a busy machine may outlast the
// driver's limit on one script, and its figures show as NaN.
const SAVES = process.env.OPEN_LARGE_SAVES !== '0';
// Real keys (Shift, which changes nothing) are pressed every 50 ms while the saves run, and each
// key's time to its frame is printed beside the timer's busy stretches; OPEN_LARGE_SAVE_KEYS=0 leaves them out.
const SAVE_KEYS = process.env.OPEN_LARGE_SAVE_KEYS !== '0';
// OPEN_LARGE_WORKERS=1 also measures the background reader's workers (bench/open-large-workers.mjs):
// one stretch read on the page and in workers, cold and warm (and after the program's own warm-up),
// what crosses between them, and every request of the open and the save.
// OPEN_LARGE_WORKERS=warm measures the warm-up of fresh workers and notes the requests, without the
// rest; OPEN_LARGE_WORKERS=notes only notes the requests.
const WORKERS = process.env.OPEN_LARGE_WORKERS === '1' ? 'all' : ['warm', 'notes'].includes(process.env.OPEN_LARGE_WORKERS) ? process.env.OPEN_LARGE_WORKERS : null;
// OPEN_LARGE_WAIT_MS waits that long after the page is up before the first open.
const WAIT_MS = Number(process.env.OPEN_LARGE_WAIT_MS ?? 0);
// The bench times its anchors (micromark in node, seconds) before each size's opens, so that even
// the first open comes well after start-up; OPEN_LARGE_AT_START=1 times them after the opens.
const AT_START = process.env.OPEN_LARGE_AT_START === '1';
// OPEN_LARGE_DETAIL=1 lists every busy stretch of an open or a save longer than this, in milliseconds.
const LONG_STRETCH_MS = 200;
const SAVE_FIGURES = ['write', 'reader', 'save', 'saveLongest', 'isModified', 'isModifiedMax', 'prepare', 'readBack', 'check', 'host', 'commit', 'toJson', 'clone', 'text', 'blocks', 'frameGap', 'keyLongest'];

async function anchors(text) {
  const require = createRequire(join(root, 'web', 'package.json'));
  const { micromark } = await import(pathToFileURL(require.resolve('micromark')));
  const commonmark = await import(pathToFileURL(require.resolve('commonmark')));
  const Parser = commonmark.Parser ?? commonmark.default.Parser;
  const time = (work) => {
    work();
    const runs = [];
    for (let i = 0; i < ROUNDS; i += 1) {
      const started = performance.now();
      work();
      runs.push(performance.now() - started);
    }
    return median(runs);
  };
  return { micromark: time(() => micromark(text)), commonmark: time(() => new Parser().parse(text)) };
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const session = await Session.start();
  const rows = [];
  try {
    const title = () => session.execute('return document.title');
    // Saving 2 MB three times takes longer than the driver's usual limit for a script.
    await session.call('POST', '/timeouts', { script: 600_000 });
    await session.waitForPage(30_000);
    if (WORKERS) await installWorkerProbe(session);
    if (WAIT_MS > 0) await new Promise((resolve) => setTimeout(resolve, WAIT_MS));

    for (const size of SIZES) {
      const text = largeDocument(size);
      const name = `open-${size}.md`;
      const path = join(folder, name);
      writeFileSync(path, text);
      // Timed after the opens with OPEN_LARGE_AT_START=1, so that the first open comes right after start-up.
      let anchor = AT_START ? null : await anchors(text);
      const opens = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        // A fresh untitled document between opens, so that every open loads the file anew.
        await session.execute('window.__scribbetWindow.runner.fire("file.new"); return null;');
        await waitFor(async () => (await title()) === 'Untitled - Scribbet', 'the new document');
        scriptAnswers(path);
        if (WORKERS) await resetWorkerNotes(session);
        // The probe: from the open command on, each frame looks for the document's opening line,
        // and a busy watch notes the page's busy stretches: those of the load, of its part after
        // the first screen, and of the time after it.
        await session.execute(
          `${BUSY_WATCH}
           ${VIEW_UPDATES}
           const [opening, detail, longStretch, detailLayout] = arguments;
           const { editor, session } = window.__scribbetWindow;
           const probe = window.__openProbe = { started: 0, firstScreen: 0, editable: 0, done: false, settled: false, frames: [] };
           const AFTER_MS = 2000;
           const view = editor.view();
           // The open command asks for the path first and then opens it through openPath.
           const open = session.openPath;
           session.openPath = function (...args) {
             session.openPath = open;
             probe.started = performance.now();
             // Where the page's time goes: each state the view is given while loading (its time and
             // blocks, and the forced layout after it), and the gaps between frames.
             const shows = probe.shows = noteViewUpdates(view, { origin: probe.started, layout: detailLayout, frame: detail });
             // The page's work just after the load (what listens to the new document) is listed apart.
             const watch = probe.watch = busyWatch({ origin: probe.started, over: longStretch, phase: 'load' });
             const frame = () => {
               probe.frames.push(performance.now() - probe.started);
               if (!probe.firstScreen && editor.view().dom.textContent.startsWith(opening)) {
                 probe.firstScreen = performance.now();
                 if (!probe.done) watch.mark('later');
               }
               if (!probe.done) requestAnimationFrame(frame);
             };
             requestAnimationFrame(frame);
             const result = open.apply(this, args);
             result.finally(() => {
               probe.editable = performance.now();
               probe.done = true;
               watch.mark('after');
               shows.restore();
               setTimeout(() => {
                 probe.settled = true;
                 watch.stop();
               }, AFTER_MS);
             });
             return result;
           };
           return null;`,
          OPENING_LINE,
          DETAIL,
          LONG_STRETCH_MS,
          DETAIL_LAYOUT,
        );
        await session.pressKeys(keys.CTRL, 'o');
        // A 3 MB open on a busy machine may take minutes (before its shows grew with the document, far more).
        await waitFor(() => session.execute('return window.__openProbe.settled'), 'the document to open', 600_000);
        opens.push(await session.execute(
          `const p = window.__openProbe;
           const gaps = p.frames.slice(1).map((at, i) => at - p.frames[i]);
           // The load's phases: before the first screen and after it.
           const { load, later } = p.watch.phases;
           const afterLoad = (stretch) => stretch.phase === 'after';
           return { firstScreen: (p.firstScreen || p.editable) - p.started, editable: p.editable - p.started,
                    longest: Math.max(load?.longest ?? 0, later?.longest ?? 0), longestLater: later?.longest ?? 0, longestLaterAt: later?.at ?? 0,
                    shown: window.__scribbetWindow.editor.view().editable, shows: p.shows.updates,
                    stretches: p.watch.stretches.filter((one) => !afterLoad(one)), after: p.watch.stretches.filter(afterLoad),
                    frames: { count: p.frames.length, over50: gaps.filter((gap) => gap > 50).length, longest: Math.max(0, ...gaps) } };`,
        ));
        if (DETAIL) {
          const last = opens.at(-1);
          console.log(`  open ${round + 1}: editable ${last.editable.toFixed(0)} ms, longest busy ${last.longest.toFixed(0)} ms (after the first screen ${last.longestLater.toFixed(0)} ms, from ${last.longestLaterAt.toFixed(0)} ms), frames ${JSON.stringify(last.frames)}`);
          for (const stretch of last.stretches) {
            // The shows that began inside the stretch, and whether it ran into the end of the load.
            const inside = last.shows.filter((show) => show.at >= stretch.at && show.at <= stretch.at + stretch.ms);
            const end = stretch.at + stretch.ms >= last.editable - 10 ? ', up to the end of the load' : '';
            console.log(`    busy ${stretch.ms.toFixed(0)} ms from ${stretch.at.toFixed(0)} ms: ${inside.map((show) => `show of ${show.blocks} blocks (update ${show.ms.toFixed(0)} ms, laid out ${show.laidOut.toFixed(0)} ms, frame ${show.frame.toFixed(0)} ms)`).join(', ') || 'no show'}${end}`);
          }
          for (const stretch of last.after) console.log(`    busy ${stretch.ms.toFixed(0)} ms from ${stretch.at.toFixed(0)} ms, within 2 s after the load`);
          for (const show of last.shows) console.log(`    at ${show.at.toFixed(0).padStart(6)} ms: ${String(show.blocks).padStart(6)} blocks, update ${show.ms.toFixed(1)} ms, layout ${show.layout.toFixed(1)} ms, laid out ${show.laidOut.toFixed(1)} ms, frame ${show.frame.toFixed(1)} ms`);
          // The shows after the first screen's, in all: what the view's updates and the frames after them cost.
          const later = last.shows.filter((show) => show.before >= 2000 && show.blocks > show.before);
          const total = (of) => later.reduce((sum, show) => sum + (Number.isFinite(of(show)) ? of(show) : 0), 0);
          const cost = (show) => show.ms + show.laidOut + (show.frame || 0);
          const worst = later.reduce((a, b) => (cost(b) > cost(a) ? b : a), { ms: 0, laidOut: 0, frame: 0 });
          console.log(`    ${later.length} shows past 2,000 blocks: updates ${total((show) => show.ms).toFixed(0)} ms, forced layouts ${total((show) => show.layout).toFixed(0)} ms, laid out by the load ${total((show) => show.laidOut).toFixed(0)} ms, frames after them ${total((show) => show.frame).toFixed(0)} ms; dearest update, layout and frame ${cost(worst).toFixed(0)} ms`);
        }
      }
      if (!opens.every((open) => open.shown)) throw new Error('the opened document is not editable');
      anchor ??= await anchors(text);
      let stretchBase = NaN;
      if (WORKERS) {
        // The last open's requests, then one stretch on the page and in workers.
        const opened = await workerNotes(session);
        if (WORKERS === 'all') {
          const found = await measureWorkers(session);
          stretchBase = median(found.page.slice(1));
          printWorkers(name, found);
        }
        const warmUp = WORKERS === 'notes' ? null : await measureWarmUp(session);
        if (WORKERS !== 'notes') printWarmUp(name, warmUp);
        if (WORKERS !== 'all' && warmUp) stretchBase = median(warmUp.cold.reads[1]);
        printNotes(`the last open of ${name}`, opened, stretchBase);
        await resetWorkerNotes(session);
      }

      let timings = Object.fromEntries(SAVE_FIGURES.map((key) => [key, NaN]));
      if (SAVES) {
        // A full text that would read back differently is written all the same.
        scriptAnswers(...Array(ROUNDS).fill('Save Anyway'));
        // The saves run in the page on their own, and the benchmark asks every half second whether
        // they ended: a script the driver waits on for the whole of a long save came back once in a
        // few runs as "Could not parse script result", with the page alive and the save going on.
        await session.execute(
          `${BUSY_WATCH}
           ${FEEL_WATCH}
           const [rounds, longStretch, detail] = arguments;
           // With the detail, the page's timer, idle and frame callbacks during the saves are noted
           // (when each began, its own time, and where it was asked for), to say what a busy stretch held.
           const tasks = [];
           const unwatchTasks = [];
           const watchTasks = () => {
             for (const name of ['setTimeout', 'requestIdleCallback', 'requestAnimationFrame']) {
               const original = window[name];
               if (typeof original !== 'function') continue;
               window[name] = function (callback, ...rest) {
                 if (typeof callback !== 'function') return original.call(window, callback, ...rest);
                 const from = (new Error().stack ?? '').split('\\n').slice(1, 4).map((line) => line.replace(/^.*\\/assets\\//, '')).join(' < ');
                 return original.call(window, function (...args) {
                   const began = performance.now();
                   try { return callback.apply(this, args); } finally { tasks.push({ via: name, began, ms: performance.now() - began, from }); }
                 }, ...rest);
               };
               unwatchTasks.push(() => { window[name] = original; });
             }
           };
           window.__saveRun = null;
           window.__saveStarted = false;
           window.__savesEnded = false;
           (async () => {
             const { editor, session, runner } = window.__scribbetWindow;
             const timed = (work) => { const started = performance.now(); work(); return performance.now() - started; };
             const write = [];
             for (let i = 0; i < rounds; i += 1) write.push(timed(() => editor.getMarkdown()));
             // The dialect's reader itself in this web engine: the body read on the page, as the background reader reads it.
             const body = editor.saveBaseText();
             const reader = [];
             for (let i = 0; i < rounds; i += 1) reader.push(timed(() => editor.parse(body)));
             // A full save with read-back: one character typed, then a save whose plan writes the whole document.
             const prepare = editor.prepareSave;
             const readBack = editor.readBack;
             // Where a save's time goes: preparing the plan, writing and reading back its text, the rest (the host's write, the commit).
             const parts = { prepare: [], readBack: [], check: [], host: [], commit: [] };
             // And in the rest: the check of a changed window made ahead, the host's write of the file, the commit of the plan.
             const timedAsync = (object, name, into) => {
               const original = object[name];
               object[name] = async function (...args) { const started = performance.now(); try { return await original.apply(this, args); } finally { into.push(performance.now() - started); } };
               return () => { object[name] = original; };
             };
             const unwrap = [timedAsync(editor, 'checkSave', parts.check), timedAsync(session.host, 'writeText', parts.host)];
             const commit = editor.commitSave;
             editor.commitSave = (...args) => { const started = performance.now(); try { return commit.apply(editor, args); } finally { parts.commit.push(performance.now() - started); } };
             // Every plan asked for writes the whole text, the one checked ahead (\`checkSave\`) as well: so a
             // save goes where the program itself finds it must write the whole text (no source map, a
             // loaded text without blocks, a splice that does not settle), whose check ahead is the
             // whole plan, its writing left to the read-back. Asked of \`prepareSave\` alone, a spliced
             // plan was checked first and thrown away.
             const fullAsked = (options) => ({ ...options, fullReason: options?.fullReason ?? 'full save for the benchmark' });
             const checkSave = editor.checkSave;
             editor.checkSave = (options) => checkSave.call(editor, fullAsked(options));
             unwrap.push(() => { editor.checkSave = checkSave; });
             editor.prepareSave = (options) => { const started = performance.now(); try { return prepare.call(editor, fullAsked(options)); } finally { parts.prepare.push(performance.now() - started); } };
             editor.readBack = async (...args) => { const started = performance.now(); try { return await readBack.apply(editor, args); } finally { parts.readBack.push(performance.now() - started); } };
             // The steps the program notes of its own work on the page (User Timing measures), to say which a busy stretch held.
             const steps = [];
             const stepWatch = typeof PerformanceObserver === 'function' ? new PerformanceObserver((list) => { for (const entry of list.getEntries()) steps.push({ name: entry.name, began: entry.startTime, ms: entry.duration }); }) : null;
             stepWatch?.observe({ entryTypes: ['measure'] });
             const view = editor.view();
             const save = [];
             const modified = [];
             // The longest time the page's thread was busy during the saves, and each long stretch, by a busy watch.
             let saveLongest = 0;
             let saveLongestFrom = 0;
             const saveStretches = [];
             const stepsOfSaves = new Map();
             const feels = [];
             for (let i = 0; i < rounds; i += 1) {
               // Watched from before the key: what the key's change sets off runs during the save.
               if (detail) watchTasks();
               view.dispatch(view.state.tr.insertText('x', 1));
               editor.isModified();
               for (let j = 0; j < 5; j += 1) modified.push(timed(() => editor.isModified()));
               const saved = new Promise((resolve) => { const stop = session.onDocument((event) => { if (event.kind === 'saved') { stop(); resolve(); } }); });
               const started = performance.now();
               const watch = busyWatch({ origin: started, over: longStretch });
               // Beside the timer, what a user feels: the frames drawn and the benchmark's keys answered.
               const feel = feelWatch({ origin: started });
               window.__saveStarted = true;
               runner.fire('file.save');
               await saved;
               save.push(performance.now() - started);
               watch.stop();
               feel.stop();
               feels.push({ save: save.at(-1), longest: watch.longest, frames: feel.frames, keys: feel.keys, waits: feel.waits, stretches: watch.stretches.filter((stretch) => stretch.at < save.at(-1)).map(({ at, ms }) => ({ at, ms })) });
               // The watch's last turn comes after a save that never let it run.
               await new Promise((resolve) => setTimeout(resolve, 20));
               // A stretch that began once the save had ended is the benchmark's own work after it.
               for (const undo of unwatchTasks.splice(0)) undo();
               // The observer is told of the last steps in a task of its own.
               await new Promise((resolve) => setTimeout(resolve, 0));
               const saveSteps = steps.splice(0).map((step) => ({ ...step, at: step.began - started }));
               for (const step of saveSteps) {
                 const known = stepsOfSaves.get(step.name) ?? { count: 0, total: 0, longest: 0 };
                 stepsOfSaves.set(step.name, { count: known.count + 1, total: known.total + step.ms, longest: Math.max(known.longest, step.ms) });
               }
               for (const stretch of watch.stretches) {
                 if (stretch.at >= save.at(-1)) continue;
                 for (const task of tasks) task.at = task.began - started;
                 const held = saveSteps.filter((step) => step.at + step.ms >= stretch.at && step.at <= stretch.at + stretch.ms);
                 const inside = tasks.filter((task) => task.at >= stretch.at - 1 && task.at <= stretch.at + stretch.ms + 6 && !/busyWatch|tick/.test(task.from));
                 saveStretches.push({ save: i + 1, at: stretch.at, ms: stretch.ms, of: save.at(-1), tasks: inside.map((task) => task.via + ' at ' + task.at.toFixed(0) + ' ms, ' + task.ms.toFixed(0) + ' ms, from ' + task.from), steps: held.map((step) => step.name + ' at ' + step.at.toFixed(0) + ' ms, ' + step.ms.toFixed(0) + ' ms') });
               }
               tasks.length = 0;
               if (watch.longest > saveLongest) {
                 saveLongest = watch.longest;
                 saveLongestFrom = started + watch.longestAt;
               }
             }
             window.__savesEnded = true;
             stepWatch?.disconnect();
             editor.prepareSave = prepare;
             editor.readBack = readBack;
             editor.commitSave = commit;
             for (const undo of unwrap.reverse()) undo();
             // What sending the blocks to background workers costs the page: their JSON, and a copy of it as a message makes one.
             const blocks = [];
             view.state.doc.forEach((block) => blocks.push(block));
             let json = null;
             const toJson = timed(() => { json = blocks.map((block) => block.toJSON()); });
             const clone = timed(() => structuredClone(json));
             const text = timed(() => structuredClone(JSON.stringify(json)));
             // The page's own whole write of the document saved, which the file must hold byte for byte.
             const plan = await editor.readBack(editor.prepareSave({ fullReason: 'a whole write on the page' }), false);
             const whole = plan.markdown;
             // The repeated times, each figure's median taken by the benchmark.
             const times = { write, reader, save, isModified: modified, prepare: parts.prepare, readBack: parts.readBack, check: parts.check, host: parts.host, commit: parts.commit };
             return { whole, feels, saveStretches, saveSteps: [...stepsOfSaves].map(([name, step]) => ({ name, ...step })), saveLongestFrom, saveLongestClock: performance.timeOrigin + saveLongestFrom, saveLongest, isModifiedMax: Math.max(...modified),
                      times, toJson, clone, text, blocks: blocks.length };
           })().then((result) => { window.__saveRun = result; }, (error) => { window.__saveRun = { error: String(error) }; });
           return null;`,
          ROUNDS,
          LONG_STRETCH_MS,
          DETAIL,
        );
        const unread = [];
        // A question to the page while the saves run, its failures to answer noted.
        const pageSays = (expression) => async () => {
          try {
            return await session.execute(`return ${expression}`);
          } catch (error) {
            unread.push(String(error.message ?? error));
            return false;
          }
        };
        // Real keys while the saves run, a key every 50 ms, as a user would press them; they change nothing.
        // The keys begin with the first save, after the benchmark's own work on the page before it.
        if (SAVE_KEYS) await waitFor(pageSays('window.__saveStarted === true || window.__saveRun !== null'), 'the first save', 600_000);
        const keySends = SAVE_KEYS ? await keysUntil(session, keys.SHIFT, pageSays('window.__savesEnded === true || window.__saveRun !== null')) : [];
        await waitFor(pageSays('window.__saveRun !== null'), 'the saves to end', 600_000);
        // The last key may have waited for the benchmark's own work after the saves.
        keySends.pop();
        if (unread.length > 0) console.log(`  the driver could not read ${unread.length} answers while the saves ran: ${[...new Set(unread)].join('; ')}`);
        const { times, feels, ...run } = await session.execute('return window.__saveRun');
        if (run.error) throw new Error(run.error);
        // The timer's busy stretches against what a user felt: the frames and the keys within each save.
        const felt = feels.map((one) => ({ ...feelFigures(one, 0, one.save), timerLongest: one.longest }));
        run.frameGap = Math.max(...felt.map((one) => one.longestGap));
        run.keyLongest = Math.max(...felt.map((one) => one.keyLongest));
        if (SAVE_KEYS) run.keySendLongest = Math.max(0, ...keySends);
        for (const [i, one] of felt.entries()) {
          console.log(`  save ${i + 1}: the timer's longest busy stretch ${one.timerLongest.toFixed(0)} ms (a timer set afresh each time ${one.unnestedLongest.toFixed(0)} ms); longest gap between frames ${one.longestGap.toFixed(0)} ms from ${one.gapAt.toFixed(0)} ms (${one.frames} frames); ${one.keys} keys, from the key to its frame ${one.keyMedian.toFixed(0)} ms median, ${one.keyLongest.toFixed(0)} ms the longest (made at ${one.slowestAt.toFixed(0)} ms; the longest wait before the page took a key ${one.queuedLongest.toFixed(0)} ms)`);
          if (DETAIL) {
            for (const stretch of feels[i].stretches) {
              const inside = feelFigures(feels[i], stretch.at, stretch.at + stretch.ms);
              console.log(`    the timer's busy ${stretch.ms.toFixed(0)} ms from ${stretch.at.toFixed(0)} ms: the timer set afresh waited ${inside.unnestedLongest.toFixed(0)} ms at most, ${inside.frames} frames began in it, ${inside.keys} keys made in it (the longest to its frame ${inside.keyLongest.toFixed(0)} ms)`);
            }
          }
        }
        if (SAVE_KEYS) console.log(`  the driver took ${median(keySends).toFixed(0)} ms a key (median), ${Math.max(0, ...keySends).toFixed(0)} ms the longest, over ${keySends.length} keys`);
        timings = { ...run, ...Object.fromEntries(Object.entries(times).map(([key, values]) => [key, median(values)])) };
        await waitFor(async () => !(await title()).startsWith('*'), 'the saved title');
        const written = readFileSync(path, 'utf8');
        if (!written.includes('x'.repeat(ROUNDS) + OPENING_LINE)) throw new Error(`the saves did not write the typed characters: ${JSON.stringify(written.slice(0, 60))}`);
        // The file is the page's own whole write, with the loaded text's final line end.
        const whole = timings.whole.endsWith('\n') ? timings.whole : `${timings.whole}\n`;
        if (written !== whole) {
          let at = 0;
          while (at < written.length && written[at] === whole[at]) at += 1;
          throw new Error(`the saved file differs from the page's whole write at ${at} of ${written.length}/${whole.length}: ${JSON.stringify(written.slice(at, at + 40))} against ${JSON.stringify(whole.slice(at, at + 40))}`);
        }
        delete timings.whole;
        if (DETAIL) {
          for (const stretch of timings.saveStretches) {
            console.log(`  save ${stretch.save}: busy ${stretch.ms.toFixed(0)} ms from ${stretch.at.toFixed(0)} ms of ${stretch.of.toFixed(0)} ms`);
            for (const step of stretch.steps) console.log(`    step: ${step}`);
            for (const task of stretch.tasks) console.log(`    ${task}`);
          }
        }
        if (timings.saveSteps.length > 0) {
          console.log(`  the saves' own steps on the page (${ROUNDS} saves): ${timings.saveSteps.map((step) => `${step.name} ${step.count}, ${step.total.toFixed(0)} ms in all, the longest ${step.longest.toFixed(0)} ms`).join('; ')}`);
        }
        delete timings.saveStretches;
        delete timings.saveSteps;
        if (WORKERS) {
          const saved = await workerNotes(session);
          printNotes(`the saves of ${name}`, saved, stretchBase);
          // What the page did around its longest busy stretch of the saves.
          const from = timings.saveLongestFrom;
          const to = from + timings.saveLongest + 5;
          const near = saved.requests.filter((r) => r.sent + r.ms >= from - 20 && r.sent <= to + 20);
          console.log(`  the longest busy stretch of the saves: ${timings.saveLongest.toFixed(0)} ms from ${new Date(timings.saveLongestClock).toISOString()}; requests answered in it or just after: ${near.map((r) => `${r.kind} on worker ${r.worker}, sent ${(r.sent - from).toFixed(0)} ms, answered ${(r.sent + r.ms - from).toFixed(0)} ms from its start`).join('; ') || 'none'}`);
        }
      }
      rows.push({
        size: statSync(path).size,
        firstScreen: median(opens.map((o) => o.firstScreen)),
        editable: median(opens.map((o) => o.editable)),
        longest: Math.max(...opens.map((o) => o.longest)),
        ...timings,
        ...anchor,
      });
      console.log(`measured ${name}: ${JSON.stringify(rows.at(-1))}`);
    }
  } finally {
    await session.end();
    if (WORKERS || process.env.OPEN_LARGE_LOG) {
      // What the web engine logged of its memory (with WEBKIT_DEBUG=MemoryPressure) and of pages lost.
      const work = process.env.SCRIBBET_E2E_WORK;
      for (const name of readdirSync(work).filter((file) => file.startsWith('stderr-'))) {
        // OPEN_LARGE_LOG, a regular expression, chooses other lines (JSC_logGC=1 makes the engine log its collections).
        const wanted = new RegExp(process.env.OPEN_LARGE_LOG ?? 'memory|pressure|stopped unexpectedly', 'i');
        const lines = readFileSync(join(work, name), 'utf8').split('\n').filter((line) => wanted.test(line));
        if (lines.length > 0) console.log(`\nthe program's log (${name}), ${lines.length} lines chosen:\n${lines.join('\n')}`);
      }
    }
  }

  const ms = (value) => value.toFixed(1).padStart(8);
  const ratio = (value, base) => `${(value / base).toFixed(2).padStart(7)}x`;
  console.log(`\nmedians of ${ROUNDS} runs; ratios against bare micromark (mm) and commonmark.js (cm) parsing the same text in node, same run`);
  console.log('size KB  first-screen ms  editable ms   /mm      /cm  longest-block ms  reader ms   /mm  write ms   /mm  save+read-back ms   /mm  save longest-block ms  frame gap ms  key to frame ms  isModified ms (max)  micromark ms  commonmark ms');
  for (const row of rows) {
    console.log(
      `${String(Math.round(row.size / 1024)).padStart(7)}  ${ms(row.firstScreen)}        ${ms(row.editable)} ${ratio(row.editable, row.micromark)} ${ratio(row.editable, row.commonmark)}  ${ms(row.longest)}         ${ms(row.reader)} ${ratio(row.reader, row.micromark)}  ${ms(row.write)} ${ratio(row.write, row.micromark)}  ${ms(row.save)}          ${ratio(row.save, row.micromark)}  ${ms(row.saveLongest)}              ${ms(row.frameGap)}      ${ms(row.keyLongest)}         ${ms(row.isModified)} (${row.isModifiedMax.toFixed(1)})   ${ms(row.micromark)}      ${ms(row.commonmark)}`,
    );
  }
  console.log('\nwhere a full save goes (ms; ratios against writing the document on the page, same run)');
  console.log('size KB  blocks  prepare ms   /write  write+read-back ms   /write  check ahead ms   /write  host write ms   /write  commit ms   /write  rest ms   /write  blocks JSON ms   /write  JSON copied ms   /write  as text, copied ms   /write');
  for (const row of rows) {
    const rest = row.save - row.prepare - row.readBack - row.check - row.host - row.commit;
    console.log(
      `${String(Math.round(row.size / 1024)).padStart(7)}  ${String(row.blocks).padStart(6)}  ${ms(row.prepare)} ${ratio(row.prepare, row.write)}  ${ms(row.readBack)}           ${ratio(row.readBack, row.write)}  ${ms(row.check)}       ${ratio(row.check, row.write)}  ${ms(row.host)}      ${ratio(row.host, row.write)}  ${ms(row.commit)} ${ratio(row.commit, row.write)}  ${ms(rest)} ${ratio(rest, row.write)}  ${ms(row.toJson)}       ${ratio(row.toJson, row.write)}  ${ms(row.clone)}       ${ratio(row.clone, row.write)}  ${ms(row.text)}           ${ratio(row.text, row.write)}`,
    );
  }
  console.log('\ngrowth exponents between sizes (time ratio as a power of the size ratio; 1 is linear)');
  console.log('sizes KB        first-screen  editable  write  save+read-back  isModified  micromark  commonmark');
  // Each size against the one before it, then, with three sizes or more, the last against the first.
  const pairs = rows.slice(1).map((row, i) => [rows[i], row]);
  if (rows.length > 2) pairs.push([rows[0], rows.at(-1)]);
  for (const [a, b] of pairs) {
    const exponent = (key) => (Math.log(Math.max(b[key], 0.05) / Math.max(a[key], 0.05)) / Math.log(b.size / a.size)).toFixed(2).padStart(6);
    console.log(
      `${Math.round(a.size / 1024)} -> ${Math.round(b.size / 1024)}`.padEnd(16) +
        `${exponent('firstScreen')}        ${exponent('editable')}    ${exponent('write')}   ${exponent('save')}          ${exponent('isModified')}      ${exponent('micromark')}     ${exponent('commonmark')}`,
    );
  }
}

await main();
