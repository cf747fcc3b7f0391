// Probe, not a benchmark: how much of a long open is the page's own work once the blocks arrive,
// and how much of that is the web engine laying out the text. Opens a generated file of PROBE_KB
// (1024) through the open command and notes, from the first show past 2,000 blocks to the last:
// how long the page was busy (a 4 ms timer that runs late) and idle, and what the shows' updates,
// the layouts the load asks for and the frames after them took together. Then, once the file has
// loaded, copies 600 of its top-level blocks (from ten places in turn) into an element beside the
// editable one and times their first layout under each condition, the conditions taking turns:
//   editor          the blocks as shown, under the editor's style sheets (white space kept)
//   collapsed       the same, with `white-space: normal` (runs of spaces collapsed)
//   text            each block's text alone in a paragraph, under the editor's style sheets
//   text-collapsed  the same, with `white-space: normal`
//   text-bare       each block's text alone in a paragraph, outside the editor (the page's defaults)
// Prints the median of each condition (PROBE_ROUNDS, 5) and its ratio to `editor`.
// Run under e2e/run.sh:
//   bash e2e/run.sh $PWD/build/scribbet bench/probes/open-floor-probe.mjs
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../../e2e/driver.mjs';
import { largeDocument } from '../../e2e/large-document.mjs';
import { openFile } from '../open-file.mjs';
import { median } from '../stats.mjs';
import { VIEW_UPDATES } from '../view-updates.mjs';

const SIZE = Number(process.env.PROBE_KB ?? 1024) * 1024;
const ROUNDS = Number(process.env.PROBE_ROUNDS ?? 5);
const BLOCKS = 600;
const CONDITIONS = {
  editor: { text: false, bare: false, style: '' },
  collapsed: { text: false, bare: false, style: 'white-space: normal' },
  text: { text: true, bare: false, style: '' },
  'text-collapsed': { text: true, bare: false, style: 'white-space: normal' },
  'text-bare': { text: true, bare: true, style: '' },
};
const folder = join(process.env.SCRIBBET_E2E_WORK, 'open-floor');

/** In the page: notes the shows of the next load and the page's busy and idle time meanwhile. */
const NOTE_LOAD = `${VIEW_UPDATES}
  const { editor } = window.__scribbetWindow;
  const origin = performance.now();
  const probe = (window.__openFloor = { shows: noteViewUpdates(editor.view(), { origin, frame: true }), ticks: [] });
  const tick = () => {
    probe.ticks.push(performance.now() - origin);
    if (!probe.stopped) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  return null;`;

/** In the page: the first layout of copies of the editor's blocks under each condition. */
const LAYOUTS = `
  const [conditions, rounds, count] = arguments;
  const editable = document.querySelector('#editor .ProseMirror');
  const blocks = [...editable.children];
  const names = Object.keys(conditions);
  const times = {};
  for (let round = 0; round < rounds; round++) {
    names.forEach((name, i) => {
      const { text, bare, style } = conditions[name];
      // Each condition takes blocks from a place of its own in each round, so that none is favoured.
      const places = Math.max(1, Math.floor((blocks.length - count) / count));
      const start = (((round * names.length + i) * 7) % places) * count;
      const box = document.createElement('div');
      if (!bare) box.className = editable.className;
      box.setAttribute('style', style);
      const copies = document.createDocumentFragment();
      for (const block of blocks.slice(start, start + count)) {
        if (!text) copies.appendChild(block.cloneNode(true));
        else {
          const paragraph = document.createElement('p');
          paragraph.textContent = block.textContent;
          copies.appendChild(paragraph);
        }
      }
      void document.body.offsetHeight;
      const started = performance.now();
      box.appendChild(copies);
      (bare ? document.body : editable.parentNode).appendChild(box);
      void box.offsetHeight;
      (times[name] ??= []).push(performance.now() - started);
      box.remove();
      void document.body.offsetHeight;
    });
  }
  return times;`;

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'long.md');
  writeFileSync(file, largeDocument(SIZE));
  const session = await Session.start();
  try {
    await session.waitForPage(30_000);
    await session.execute(NOTE_LOAD);
    const opened = performance.now();
    await openFile(session, file);
    const editable = performance.now() - opened;
    const { shows, ticks } = await session.execute('const p = window.__openFloor; p.stopped = true; p.shows.restore(); return { shows: p.shows.updates, ticks: p.ticks };');
    const late = shows.filter((show) => show.before >= 2000 || show.blocks >= 2000);
    const from = late[0]?.at ?? 0;
    const last = late.at(-1);
    const to = last ? last.at + last.ms + last.laidOut : from;
    let busy = 0;
    for (let i = 1; i < ticks.length; i++) {
      if (ticks[i - 1] < from || ticks[i] > to) continue;
      busy += Math.max(0, ticks[i] - ticks[i - 1] - 4);
    }
    const sum = (part) => late.reduce((total, show) => total + (Number.isFinite(show[part]) ? show[part] : 0), 0);
    const span = to - from;
    const [update, laidOut, frame] = [sum('ms'), sum('laidOut'), sum('frame')];
    console.log(`open of ${Math.round(SIZE / 1024)} KB: editable after ${editable.toFixed(0)} ms (as the driver sees it); ${late.length} shows past 2,000 blocks, over ${span.toFixed(0)} ms`);
    console.log(`  the page busy ${busy.toFixed(0)} ms (${((100 * busy) / span).toFixed(0)} %), idle ${(span - busy).toFixed(0)} ms`);
    const share = (ms) => `${ms.toFixed(0)} ms (${((100 * ms) / busy).toFixed(0)} % of busy)`;
    console.log(`  the views' updates ${share(update)}, the layouts the load asks for ${share(laidOut)}, the frames after them ${share(frame)}, the rest ${share(busy - update - laidOut - frame)}`);

    const times = await session.execute(LAYOUTS, CONDITIONS, ROUNDS, BLOCKS);
    const base = median(times.editor);
    console.log(`first layout of ${BLOCKS} of its blocks copied beside the editable element (median of ${ROUNDS}; ratio to editor)`);
    for (const name of Object.keys(CONDITIONS)) {
      const ms = median(times[name]);
      console.log(`  ${name.padEnd(15)} ${ms.toFixed(1).padStart(7)} ms  ${(ms / base).toFixed(2)}x   (${times[name].map((t) => t.toFixed(0)).join(', ')})`);
    }
  } finally {
    await session.end();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
