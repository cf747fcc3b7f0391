// Long files of odd and hostile shapes in the real program. Each shape is written at about 1 MB
// (SHAPES_SIZE) and opened alone, after the real-world file of the same size (the files of
// e2e/corpus joined and repeated) as the baseline of the same run. For each file: the time from the
// open to the load's end, the longest time the page's thread was busy from the open until two
// seconds after it (bench/busy-watch.mjs); then a few real keys typed at a steady pace into the
// text block nearest the middle of the document, with each key's page work (bench/key-probe.mjs)
// and the longest busy stretch while typing; then a save, its time and longest busy stretch. The saved file
// must be the file read with the typed keys added and nothing else changed, and the document shown
// must be the one a whole read of the text gives. Each figure is printed next to the real-world
// file's as a ratio. A file the program refuses is noted with the message it showed; a step that
// takes longer than SHAPES_LIMIT ms (180 s) is noted as a failure, and the next shape gets a fresh
// program. SHAPES=single-line,table limits the run to the shapes named. SHAPES_DETAIL=1 lists, for
// every open, each busy stretch over 200 ms with what ran in it (bench/open-detail.mjs).
// Started by bench/shapes.sh.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../e2e/driver.mjs';
import { largeDocument } from '../e2e/large-document.mjs';
import { scriptAnswers, shownDialogs } from '../e2e/scripted-dialogs.mjs';
import { startBusyWatch, stopBusyWatch } from './busy-watch.mjs';
import { keyTimes, resetKeyProbe, typeAtPace } from './key-probe.mjs';
import { median } from './stats.mjs';
import { printOpenDetail, startOpenDetail, stopOpenDetail } from './open-detail.mjs';

const SIZE = Number(process.env.SHAPES_SIZE ?? 1_000_000);
const PACE = Number(process.env.SHAPES_PACE ?? 80);
// A load, a key or a save that takes longer than this counts as a hang, and the shape's run stops.
const LIMIT = Number(process.env.SHAPES_LIMIT ?? 180_000);
const TYPED = 'zqx';
const DETAIL = process.env.SHAPES_DETAIL === '1';
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-shapes');

const words = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. ';

/** Lines made by `line(i)` for i = 0, 1, ... until the text is about `size` characters. */
function repeated(line, size = SIZE, join = '\n') {
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i += 1) {
    const part = line(i);
    parts.push(part);
    length += part.length + join.length;
  }
  return parts.join(join);
}

/** `count` things at 1 MB, as many in proportion at another SIZE (so that growth can be measured). */
const counted = (count) => Math.max(1, Math.round((count * SIZE) / 1_000_000));

/** Each shape's text; a name and a writer of about SIZE characters. */
const SHAPES = {
  'single-line': () => `${repeated(() => words, SIZE, '')}\n`,
  'soft-broken': () => `${repeated((i) => `${words.trim()} line ${i}`)}\n`,
  'code-block': () => `\`\`\`js\n${repeated((i) => `const value${i} = compute(${i}, "text", [1, 2, 3]); // line ${i}`)}\n\`\`\`\n`,
  'math-block': () => `$$\n${repeated((i) => `x_{${i}} = \\frac{a_{${i}} + b^{2}}{\\sqrt{c_{${i}}}} \\\\`)}\n$$\n`,
  'html-block': () => `<div class="notes">\n${repeated((i) => `<p>Note <b>${i}</b>: ${words.trim()}</p>`)}\n</div>\n`,
  table: () => `| Name | Value | Note |\n| --- | ---: | :--- |\n${Array.from({ length: 20_000 }, (_, i) => `| row ${i} | ${i * 7} | text of row ${i} |`).join('\n')}\n`,
  list: () => `${Array.from({ length: 50_000 }, (_, i) => `- item ${i} of the list`).join('\n')}\n`,
  'nested-quotes': () => `${repeated((i) => `${'> '.repeat(1_000)}quoted ${i}\n`)}`,
  'nested-list': () => `${Array.from({ length: 1_000 }, (_, i) => `${'  '.repeat(i)}- level ${i}`).join('\n')}\n`,
  footnotes: () =>
    `${Array.from({ length: counted(20_000) }, (_, i) => `Text with a note[^n${i}].`).join('\n\n')}\n\n${Array.from({ length: counted(20_000) }, (_, i) => `[^n${i}]: The note ${i}.`).join('\n\n')}\n`,
  references: () =>
    `${Array.from({ length: 20_000 }, (_, i) => `[label ${i}]: https://example.com/page/${i} "Title ${i}"`).join('\n')}\n\nSee [label 1], [label 9999] and [label 19999].\n`,
  emphasis: () => `${'*a'.repeat(counted(100_000))}\n\n${'_a'.repeat(counted(100_000))}\n\n${'**a'.repeat(counted(100_000))}\n`,
  brackets: () => `${'['.repeat(100_000)}\n\n${'[a]('.repeat(100_000)}\n\n${'!['.repeat(100_000)}\n`,
  // 40 KB at 1 MB: the old reader took over half a minute over these, in one stretch of the page's thread.
  'nested-brackets': () => `${'['.repeat(counted(20_480))}${']'.repeat(counted(20_480))}\n`,
};

/**
 * Opens the file and answers the load's time and the longest busy stretch until 2 s after it, and
 * `refused` with the message shown when the program refused the file.
 */
async function open(session, path, name) {
  scriptAnswers();
  await startBusyWatch(session);
  if (DETAIL) await startOpenDetail(session);
  await session.execute(
    `const probe = window.__shapeOpen = { started: performance.now(), ended: 0, error: null };
     window.__scribbetWindow.session.openPath(arguments[0], { confirm: false }).then(
       () => { probe.ended = performance.now(); },
       (error) => { probe.ended = performance.now(); probe.error = String(error); },
     );
     return null;`,
    path,
  );
  await waitFor(() => session.execute('return window.__shapeOpen.ended > 0'), 'the document to open', LIMIT);
  await new Promise((resolve) => setTimeout(resolve, 2_000));
  const openLongest = await stopBusyWatch(session);
  const probe = await session.execute('return window.__shapeOpen');
  if (DETAIL) printOpenDetail(name, await stopOpenDetail(session), probe.ended - probe.started);
  if (probe.error) throw new Error(`the open failed: ${probe.error}`);
  const figures = { open: probe.ended - probe.started, openLongest };
  const message = shownDialogs().find((dialog) => dialog.dialog === 'message');
  if (message) return { ...figures, refused: message.message };
  if ((await session.execute('return document.title')) !== `${name} - Scribbet`) throw new Error('the document did not open');
  return figures;
}

/** Whether the document shown is the one a whole read of the file's text gives. */
function sameAsWholeRead(session) {
  return session.execute(
    `const { editor } = window.__scribbetWindow;
     return editor.parse(editor.saveBaseText()).eq(editor.view().state.doc);`,
  );
}

/** Puts the caret in the text nearest the middle of the document, focused and scrolled into view; answers its block's type. */
function caretInMiddle(session) {
  return session.execute(
    `const view = window.__scribbetWindow.editor.view();
     const Selection = view.state.selection.constructor;
     const near = Selection.near(view.state.doc.resolve(Math.floor(view.state.doc.content.size / 2)));
     if (!near.empty || !near.$from.parent.isTextblock) throw new Error('no text near the middle of the document');
     view.focus();
     view.dispatch(view.state.tr.setSelection(near).scrollIntoView());
     return near.$from.parent.type.name;`,
  );
}

/** Types the keys at the pace; their page work and the longest busy stretch until 1.5 s after them, the unsaved text kept. */
async function type(session) {
  const block = await caretInMiddle(session);
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  await resetKeyProbe(session);
  await startBusyWatch(session);
  await typeAtPace(session, TYPED, PACE);
  const times = await keyTimes(session, TYPED.length);
  await new Promise((resolve) => setTimeout(resolve, 1_500));
  // The unsaved text is kept 0.7 s after the last key; a script runs once the page is free, and
  // the probe's last turn after it, so that a stretch still under way is counted whole.
  await session.execute('return null');
  await new Promise((resolve) => setTimeout(resolve, 20));
  const longest = await stopBusyWatch(session);
  const work = times.map((t) => t.work);
  return { block, keyMedian: median(work), keyMax: Math.max(...work), typeLongest: longest };
}

/** Saves; the save's time and the longest busy stretch during it. */
async function save(session) {
  await startBusyWatch(session);
  const saved = await session.executeAsync(
    `const done = arguments[0];
     const { session, runner } = window.__scribbetWindow;
     const started = performance.now();
     const stop = session.onDocument((event) => {
       if (event.kind !== 'saved') return;
       stop();
       done(performance.now() - started);
     });
     runner.fire('file.save');`,
  );
  // The probe's last turn comes after a save that never let it run.
  await new Promise((resolve) => setTimeout(resolve, 20));
  return { save: saved, saveLongest: await stopBusyWatch(session) };
}

/** Where the saved text differs from the text read with the typed keys added once; null when it does not. */
function savedDifference(original, written) {
  for (let at = 0; at <= original.length; at += 1) {
    if (original[at] === written[at]) continue;
    const typed = written.indexOf(TYPED, Math.max(0, at - TYPED.length));
    if (typed >= 0 && typed <= at && original.slice(typed) === written.slice(typed + TYPED.length) && original.slice(0, typed) === written.slice(0, typed)) return null;
    return `at ${at}: ${JSON.stringify(original.slice(at, at + 30))} became ${JSON.stringify(written.slice(at, at + 30))}`;
  }
  return written.length === original.length ? 'the keys were not saved' : null;
}

async function measure(session, name, text) {
  const file = `shape-${name}.md`;
  const path = join(folder, file);
  writeFileSync(path, text);
  const row = { name, size: Buffer.byteLength(text) };
  try {
    Object.assign(row, await open(session, path, file));
    if (row.refused) {
      console.log(`measured ${name}: ${JSON.stringify(row)}`);
      return row;
    }
    row.whole = await sameAsWholeRead(session);
    Object.assign(row, await type(session));
    Object.assign(row, await save(session));
    await waitFor(async () => !(await session.execute('return document.title')).startsWith('*'), 'the saved title', LIMIT);
    row.saved = savedDifference(text, readFileSync(path, 'utf8')) ?? 'as typed';
  } catch (error) {
    row.failure = String(error.message ?? error).split('\n')[0];
  }
  console.log(`measured ${name}: ${JSON.stringify(row)}`);
  return row;
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const names = process.env.SHAPES ? process.env.SHAPES.split(',') : Object.keys(SHAPES);
  for (const name of names) if (!SHAPES[name]) throw new Error(`no shape named ${name}; shapes: ${Object.keys(SHAPES).join(', ')}`);
  const rows = [];
  let session = await Session.start();
  try {
    const prepare = async () => {
      await session.waitForPage(30_000);
      await session.call('POST', '/timeouts', { script: LIMIT });
    };
    await prepare();
    const base = await measure(session, 'real-world', largeDocument(SIZE));
    if (base.failure) throw new Error(`the real-world file failed: ${base.failure}`);
    for (const name of names) {
      const row = await measure(session, name, SHAPES[name]());
      rows.push(row);
      // A fresh program after a failure: a page still busy with the last file would slow the next.
      if (row.failure) {
        await session.end();
        session = await Session.start();
        await prepare();
      }
    }
    const ms = (value) => (value === undefined ? '-' : value.toFixed(0)).padStart(7);
    const ratio = (value, baseValue) => (value === undefined ? '' : `${(value / Math.max(baseValue, 1)).toFixed(1)}x`).padStart(7);
    const figures = ['open', 'openLongest', 'keyMedian', 'keyMax', 'typeLongest', 'save', 'saveLongest'];
    console.log(`\nms, and the ratio to the real-world file of ${Math.round(base.size / 1024)} KB in the same run; ${TYPED.length} keys at one per ${PACE} ms`);
    console.log(`${'shape'.padEnd(14)} ${'KB'.padStart(5)}  ${figures.map((f) => `${f.padStart(7)}  ratio`).join('  ')}  whole-read  saved`);
    const line = (row) =>
      `${row.name.padEnd(14)} ${String(Math.round(row.size / 1024)).padStart(5)}  ${figures.map((f) => `${ms(row[f])} ${ratio(row[f], base[f])}`).join('  ')}  ${String(row.whole ?? '-').padEnd(10)}  ${row.failure ? `FAILED: ${row.failure}` : row.refused ? `refused: ${row.refused}` : `${row.saved} (${row.block})`}`;
    console.log(line(base));
    for (const row of rows) console.log(line(row));
  } finally {
    await session.end();
  }
}

await main();
