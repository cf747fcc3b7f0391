// Replacing a long document in the real program: a small file opened in the window (as a click in
// the folder tree or quick open does) over a 1 MB document, next to the same small file opened over
// a small one in the same run (the baseline), as ratios. For each it prints the time until the small
// file is editable, until its text is shown, the longest time the page's thread was busy until then,
// and the longest busy stretch in the 2 s after. Started by bench/replace-large.sh.
// REPLACE_LARGE_SIZE (KB, 1024 by default) and REPLACE_LARGE_ROUNDS (3) to choose;
// REPLACE_LARGE_DETAIL=1 also lists, for each replace, the view's updates and every busy stretch over
// 50 ms.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../e2e/driver.mjs';
import { largeDocument } from '../e2e/large-document.mjs';
import { BUSY_WATCH } from './busy-watch.mjs';
import { VIEW_UPDATES } from './view-updates.mjs';
import { median } from './stats.mjs';

const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-replace');
const SIZE = Number(process.env.REPLACE_LARGE_SIZE ?? 1024) * 1024;
const ROUNDS = Number(process.env.REPLACE_LARGE_ROUNDS ?? 3);
const DETAIL = process.env.REPLACE_LARGE_DETAIL === '1';
const SMALL_LINE = 'Opening line of the small file.';
const OTHER_LINE = 'Opening line of the other small file.';

/** Opens `path` in the window and waits until the page is done with it (editable, 2 s after quiet). */
async function timedOpen(session, path, opening) {
  await session.execute(
    `${BUSY_WATCH}
     ${VIEW_UPDATES}
     const [path, opening] = arguments;
     const { editor, context } = window.__scribbetWindow;
     const probe = window.__replaceProbe = { shown: 0, editable: 0, ok: false };
     const started = performance.now();
     const updates = noteViewUpdates(editor.view(), { origin: started });
     probe.updates = updates.updates;
     // A stretch that began before the open ended is the open's, though its end is seen after it.
     const watch = probe.watch = busyWatch({ origin: started, over: 50, phase: 'load' });
     const frame = () => {
       if (editor.view().dom.textContent.startsWith(opening)) probe.shown = performance.now() - started;
       else requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);
     context.documents.open(path, 'current').then((ok) => {
       probe.editable = performance.now() - started;
       probe.ok = ok;
       probe.editableView = editor.view().editable;
       updates.restore();
       watch.mark('after');
       setTimeout(() => watch.stop(), 2000);
     });
     return null;`,
    path,
    opening,
  );
  await waitFor(() => session.execute('return window.__replaceProbe.watch.ended'), `${path} to open`, 600_000);
  const result = await session.execute(
    `const { watch, ...probe } = window.__replaceProbe;
     return { ...probe, longest: watch.phases.load?.longest ?? 0, after: watch.phases.after?.longest ?? 0,
              stretches: watch.stretches.map((one) => ({ at: one.at, ms: one.ms, afterLoad: one.phase === 'after' })) };`,
  );
  if (!result.ok || !result.editableView) throw new Error(`${path} did not open editable: ${JSON.stringify({ ok: result.ok, editable: result.editableView })}`);
  return result;
}

function detail(label, run) {
  if (!DETAIL) return;
  console.log(`  ${label}: editable ${run.editable.toFixed(0)} ms, shown ${run.shown.toFixed(0)} ms, longest busy ${run.longest.toFixed(0)} ms, after ${run.after.toFixed(0)} ms`);
  for (const update of run.updates) console.log(`    update at ${update.at.toFixed(0)} ms: ${update.blocks} blocks, ${update.ms.toFixed(1)} ms`);
  for (const stretch of run.stretches) console.log(`    busy ${stretch.ms.toFixed(0)} ms from ${stretch.at.toFixed(0)} ms${stretch.afterLoad ? ' (after the load)' : ''}`);
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const large = join(folder, 'large.md');
  const small = join(folder, 'small.md');
  const other = join(folder, 'other.md');
  writeFileSync(large, largeDocument(SIZE));
  writeFileSync(small, `${SMALL_LINE}\n\n## A heading\n\nSome *text* with a [link](https://example.com).\n\n- one\n- two\n`);
  writeFileSync(other, `${OTHER_LINE}\n\nA second paragraph.\n`);
  const session = await Session.start();
  const rows = { base: [], long: [] };
  try {
    await session.call('POST', '/timeouts', { script: 600_000 });
    await session.waitForPage(30_000);
    for (let round = 0; round < ROUNDS; round += 1) {
      // The baseline: the small file over another small one.
      await timedOpen(session, other, OTHER_LINE);
      const base = await timedOpen(session, small, SMALL_LINE);
      detail(`round ${round + 1}, small over small`, base);
      rows.base.push(base);
      // The same small file over the long document, once that is editable.
      await timedOpen(session, large, 'Opening line of the long document.');
      const long = await timedOpen(session, small, SMALL_LINE);
      detail(`round ${round + 1}, small over ${SIZE / 1024} KB`, long);
      rows.long.push(long);
    }
  } finally {
    await session.end();
  }
  const figure = (key, label) => {
    const base = median(rows.base.map((row) => row[key]));
    const long = median(rows.long.map((row) => row[key]));
    console.log(`${label.padEnd(34)} over ${String(SIZE / 1024).padStart(5)} KB ${long.toFixed(0).padStart(6)} ms, over small ${base.toFixed(0).padStart(5)} ms, ratio ${(long / Math.max(base, 1)).toFixed(2)}`);
  };
  console.log(`Opening a small file in the window, medians of ${ROUNDS}:`);
  figure('editable', 'editable');
  figure('shown', 'its text shown');
  figure('longest', 'longest busy until editable');
  figure('after', 'longest busy in the 2 s after');
}

await main();
