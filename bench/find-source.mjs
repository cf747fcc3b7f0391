// Find and source mode on a 1 MB document, in the real program: the time of each keystroke's search
// (plain text in the rendered editor and in the source view, an expression in the search worker)
// next to a plain indexOf count over the same text; toggling source mode each way next to writing
// the whole document; and the time per typed key in the source view (to the next frame, and the
// page's own work) next to the same keys in the source view of a small document. Started by
// bench/find-source.sh.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../e2e/driver.mjs';
import { largeDocument } from '../e2e/large-document.mjs';
import { keyTimes, resetKeyProbe, typeAtPace } from './key-probe.mjs';
import { openFile } from './open-file.mjs';
import { median } from './stats.mjs';

const rounds = Number(process.env.FIND_SOURCE_ROUNDS ?? 3);
const size = Number(process.env.FIND_SOURCE_SIZE ?? 1_000_000);
const smallSize = 10_000;
// FIND_SOURCE_PARTS=typing measures only the keys typed in the source view.
const typingOnly = process.env.FIND_SOURCE_PARTS === 'typing';
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-find');

const ms = (value) => `${value.toFixed(1)} ms`;
const line = (name, value, baseline, baseName) =>
  console.log(`${name.padEnd(44)} ${ms(value).padStart(10)}   ${baseName} ${ms(baseline).padStart(10)}   ratio ${(value / Math.max(baseline, 0.1)).toFixed(1)}`);

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const path = join(folder, 'large.md');
  writeFileSync(path, largeDocument(size));

  const session = await Session.start();
  try {
    await session.waitForPage(30_000);
    // Each measuring script runs many searches or switches over the long document.
    await session.call('POST', '/timeouts', { script: 600_000 });
    await openFile(session, path);
    console.log(`document: ${size} characters, ${rounds} rounds; medians`);

    /**
     * Each prefix of `word` searched as if typed, on the target: the time until the search answered
     * and the next frame showed its highlights, with the matches found.
     */
    const searchTimes = (where, word, regex) =>
      session.executeAsync(
        `const [where, word, regex, rounds, done] = arguments;
         const built = window.__scribbetWindow;
         const target = where === 'source' ? built.sourceMode.findTarget() : built.editor.findTarget();
         (async () => {
           const times = [];
           for (let round = 0; round < rounds; round += 1) {
             for (let n = 1; n <= word.length; n += 1) {
               const started = performance.now();
               await target.search({ text: word.slice(0, n), regex, caseSensitive: false, wholeWord: false }, true);
               await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
               times.push(performance.now() - started);
             }
           }
           const status = target.status();
           await target.search(null, false);
           done({ times, count: status.count, error: status.error });
         })().catch((error) => done({ error: String(error) }));`,
        where,
        word,
        regex,
        rounds,
      );
    /** indexOf over the text, each prefix of the word, every occurrence counted: the time of each. */
    const indexOfTimes = (where, word) =>
      session.execute(
        `const [where, word, rounds] = arguments;
         const built = window.__scribbetWindow;
         const text = where === 'source' ? built.sourceMode.text() : built.editor.view().state.doc.textContent;
         const times = [];
         for (let round = 0; round < rounds; round += 1) {
           for (let n = 1; n <= word.length; n += 1) {
             const started = performance.now();
             const needle = word.slice(0, n).toLowerCase();
             const lower = text.toLowerCase();
             let count = 0;
             for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + 1)) count += 1;
             times.push(performance.now() - started);
           }
         }
         return times;`,
        where,
        word,
        rounds,
      );

    // The time a search may take over a text of this length before it reports a time-out.
    const budget = 1_000 + size / 1_000;
    const report = async (name, where, word, regex) => {
      const found = await searchTimes(where, word, regex);
      if (found.error) throw new Error(`${name}: ${found.error}`);
      const max = Math.max(...found.times);
      line(`${name} (${found.count} matches, max ${ms(max)})`, median(found.times), median(await indexOfTimes(where, word)), 'indexOf');
      console.log(`${''.padEnd(44)} longest of them ${ms(max)}: ${(max / budget).toFixed(2)} of the budget of ${ms(budget)}`);
    };
    if (!typingOnly) {
      await report('search per key, rendered editor', 'editor', 'translation', false);
      await report('expression per key in the worker, editor', 'editor', 'trans\\w+', true);
    }

    // Source mode each way: entering unchanged, and leaving after one character typed in the middle
    // of the text (a rebase).
    const toggles = { enter: [], leave: [] };
    const writes = [];
    for (let round = 0; round < (typingOnly ? 0 : rounds); round += 1) {
      const timed = await session.executeAsync(
        `const done = arguments[0];
         const built = window.__scribbetWindow;
         (async () => {
           let started = performance.now();
           built.editor.getMarkdown();
           const write = performance.now() - started;
           started = performance.now();
           await built.sourceMode.toggle();
           const enter = performance.now() - started;
           built.sourceMode.setCaret(Math.floor(built.sourceMode.text().length / 2));
           built.sourceMode.insertText('x');
           started = performance.now();
           await built.sourceMode.toggle();
           const leave = performance.now() - started;
           done({ write, enter, leave, active: built.sourceMode.isActive() });
         })().catch((error) => done({ error: String(error) }));`,
      );
      if (timed.error || timed.active) throw new Error(`toggling failed: ${timed.error ?? 'still on'}`);
      toggles.enter.push(timed.enter);
      toggles.leave.push(timed.leave);
      writes.push(timed.write);
    }
    if (!typingOnly) {
      line('source mode on', median(toggles.enter), median(writes), 'write');
      line('source mode off after an edit', median(toggles.leave), median(writes), 'write');
    }

    await session.execute('void window.__scribbetWindow.sourceMode.toggle(); return null;');
    await waitFor(() => session.execute('const m = window.__scribbetWindow.sourceMode; return m.isActive() && !m.busy'), 'source mode', 30_000);
    if (!typingOnly) await report('search per key, source view', 'source', 'translation', false);

    /** Real keys typed into the focused element, each measured by the key probe (bench/key-probe.mjs). */
    const typing = async (focusScript) => {
      await session.execute(`${focusScript} return null;`);
      await resetKeyProbe(session);
      const text = 'typing speed';
      for (let round = 0; round < rounds; round += 1) await typeAtPace(session, text);
      const times = await keyTimes(session, text.length * rounds);
      const wall = times.map((t) => t.wall);
      const work = times.map((t) => t.work);
      return { median: median(wall), max: Math.max(...wall), work: median(work), workMax: Math.max(...work) };
    };
    const keyLines = (name, measured, baseline, baseName) => {
      line(`${name}, to the next frame (max ${ms(measured.max)})`, measured.median, baseline.median, baseName);
      line(`${name}, page work (max ${ms(measured.workMax)})`, measured.work, baseline.work, baseName);
    };
    const middleCaret = `const m = window.__scribbetWindow.sourceMode; m.setCaret(Math.floor(m.text().length / 2));`;
    const source = await typing(middleCaret);
    await session.execute('window.__benchText = window.__scribbetWindow.sourceMode.text(); return null;');

    // The same keys in the source view of a small document: what a key costs the program and the
    // harness whatever the length of the text.
    const smallPath = join(folder, 'small.md');
    writeFileSync(smallPath, largeDocument(smallSize));
    await session.execute('void window.__scribbetWindow.session.openPath(arguments[0], { confirm: false }); return null;', smallPath);
    await waitFor(async () => (await session.execute('return document.title')) === 'small.md - Scribbet', 'the small document to open', 60_000);
    await waitFor(() => session.execute('const m = window.__scribbetWindow.sourceMode; return m.isActive() && !m.busy'), 'source mode', 30_000);
    const small = await typing(middleCaret);

    // A plain text area holding the long text, last: the engine lays all of it out on each key.
    const plain = await typing(
      `const area = document.createElement('textarea');
       area.value = window.__benchText;
       area.style.cssText = 'position:fixed;inset:0;z-index:100';
       document.body.append(area);
       area.focus();
       area.setSelectionRange(area.value.length / 2, area.value.length / 2);`,
    );
    keyLines('key in the source view', source, small, `${smallSize / 1000} KB`);
    keyLines('key in a textarea', plain, small, `${smallSize / 1000} KB`);
  } finally {
    await session.end();
  }
}

await main();
