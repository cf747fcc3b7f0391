// A second window while the first opens a large file, in the real program: round trips to the host
// from the second window (each a bridge call and its answer) while the first refuses a file over the
// size limit and while it reads and loads a file just under it, next to the same round trips while
// the first window is idle (the baseline, same run), as ratios of the median and of the longest.
// Started by bench/second-window.sh. SECOND_WINDOW_ROUNDS (3) to choose.
import { mkdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../e2e/driver.mjs';
import { openInThisWindow, windowTitle } from '../e2e/editing.mjs';
import { largeDocument } from '../e2e/large-document.mjs';
import { scriptAnswers, shownDialogs } from '../e2e/scripted-dialogs.mjs';
import { median } from './stats.mjs';

const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-second-window');
const ROUNDS = Number(process.env.SECOND_WINDOW_ROUNDS ?? 3);
/** The size of file the editor opens at most. */
const LIMIT = 4 * 1024 * 1024;

/** Round trips from the second window until `done` answers true, checked every 10 trips; answers their times in ms. */
async function roundTrips(session, second, done) {
  await session.switchTo(second);
  const times = [];
  for (;;) {
    for (let i = 0; i < 10; i += 1) {
      const started = performance.now();
      const answer = await session.host('plugin:app|name');
      times.push(performance.now() - started);
      if (answer.ok !== 'Scribbet') throw new Error(`the host answered ${JSON.stringify(answer)}`);
    }
    if (await done()) return times;
  }
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const huge = join(folder, 'huge.md');
  writeFileSync(huge, '');
  truncateSync(huge, 250 * 1024 * 1024);
  scriptAnswers();
  const session = await Session.startPage();
  const rows = { idle: [], refused: [], read: [] };
  try {
    const [first] = await session.handles();
    await session.execute('window.__scribbetWindow.runner.fire("file.newWindow"); return null;');
    const second = await waitFor(async () => (await session.handles()).find((h) => h !== first), 'the second window');
    await session.switchTo(second);
    await session.waitForPage();
    // Trips of the page's start-up, not counted.
    let warm = 0;
    await roundTrips(session, second, async () => (warm += 10) >= 50);
    for (let round = 0; round < ROUNDS; round += 1) {
      // The baseline: a thousand trips with nothing going on.
      let count = 0;
      rows.idle.push(...(await roundTrips(session, second, async () => (count += 10) >= 1000)));

      await session.switchTo(first);
      scriptAnswers(huge);
      await openInThisWindow(session);
      rows.refused.push(...(await roundTrips(session, second, async () => shownDialogs().some((d) => d.dialog === 'message'))));

      const large = join(folder, `large-${round}.md`);
      writeFileSync(large, largeDocument(LIMIT - 64 * 1024));
      await session.switchTo(first);
      // A new document first: the large file opens without a question, over an untitled one.
      scriptAnswers("Don't Save");
      await session.execute('window.__scribbetWindow.runner.fire("file.new"); return null;');
      await waitFor(async () => (await windowTitle(session)) === 'Untitled - Scribbet', 'a new document');
      scriptAnswers(large);
      await openInThisWindow(session);
      const loaded = async () => {
        await session.switchTo(first);
        const ended = (await windowTitle(session)) === `large-${round}.md - Scribbet`;
        await session.switchTo(second);
        return ended;
      };
      rows.read.push(...(await roundTrips(session, second, loaded)));
      scriptAnswers();
    }
  } finally {
    await session.end();
  }
  const idleMedian = median(rows.idle);
  const idleLongest = Math.max(...rows.idle);
  console.log(`Round trips from a second window, ${ROUNDS} rounds; the baseline is the first window idle (median ${idleMedian.toFixed(1)} ms, longest ${idleLongest.toFixed(0)} ms over ${rows.idle.length} trips):`);
  for (const [key, label] of [
    ['refused', 'while a 250 MB file is refused'],
    ['read', `while a ${((LIMIT - 64 * 1024) / 1024 / 1024).toFixed(2)} MB file is read and loaded`],
  ]) {
    const times = rows[key];
    const longest = Math.max(...times);
    console.log(
      `${label.padEnd(46)} ${String(times.length).padStart(5)} trips, median ${median(times).toFixed(1).padStart(6)} ms (${(median(times) / idleMedian).toFixed(2)} times idle), longest ${longest.toFixed(0).padStart(5)} ms (${(longest / idleLongest).toFixed(2)} times idle)`,
    );
  }
}

await main();
