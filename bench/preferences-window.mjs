// How soon the preferences window shows, next to the program's own start in the same run: from the
// process start to the main window showing its document's title (the page has started), from
// Ctrl+Shift+N to a second document window titled by its page, and from Ctrl+, to the preferences
// window on the display (it is shown once its page has loaded). Keys are real X key presses; the
// figures are medians over the rounds, the preferences window's as ratios of the two others.
// Run through bench/preferences-window.sh. ROUNDS sets the rounds (5).
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { median } from './stats.mjs';

const program = process.env.SCRIBBET_BINARY;
const work = join(process.env.SCRIBBET_E2E_WORK, 'preferences-window');
const rounds = Number(process.env.ROUNDS || 5);
mkdirSync(work, { recursive: true });
writeFileSync(join(work, 'one.md'), 'A one line note.\n');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const pattern = (title) => `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;

/** The X windows on the display whose title is exactly `title`. */
function shown(title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', pattern(title)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

/** Milliseconds from `since` until `count` windows titled `title` are shown. */
async function shownAfter(since, title, count = 1, limitMs = 60_000) {
  while (shown(title).length < count) {
    if (Date.now() - since > limitMs) throw new Error(`no window "${title}" after ${limitMs} ms`);
    await sleep(5);
  }
  return Date.now() - since;
}

/** Presses the keys in the window titled `title`; answers when they were sent. */
function pressIn(title, keys) {
  execFileSync('xdotool', ['search', '--name', pattern(title), 'windowraise', 'windowfocus', '--sync', 'sleep', '0.2'], { stdio: 'ignore' });
  const at = Date.now();
  execFileSync('xdotool', ['key', keys]);
  return at;
}

async function stop(child) {
  if (child.exitCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(timer);
  await sleep(300);
}

async function round() {
  const started = Date.now();
  const child = spawn(program, [join(work, 'one.md')], { stdio: 'ignore' });
  try {
    const main = await shownAfter(started, 'one.md - Scribbet');
    // Quiet again before the next window: the first window's page settles its start.
    await sleep(2000);
    const second = await shownAfter(pressIn('one.md - Scribbet', 'ctrl+shift+n'), 'Untitled - Scribbet');
    await sleep(2000);
    const preferences = await shownAfter(pressIn('one.md - Scribbet', 'ctrl+comma'), 'Preferences');
    return { main, second, preferences };
  } finally {
    await stop(child);
  }
}

const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

async function main() {
  const runs = [];
  for (let i = 0; i < rounds; i += 1) {
    const run = await round();
    runs.push(run);
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    console.log(`round ${i + 1}: main window ${run.main} ms, second window ${run.second} ms, preferences ${run.preferences} ms; load ${load}`);
  }
  const med = (key) => median(runs.map((run) => run[key]));
  console.log('');
  console.log(`rounds: ${rounds}; medians`);
  console.log(`preferences window shown: ${med('preferences')} ms`);
  console.log(`  against the main window's start: ${med('main')} ms (${ratio(med('preferences'), med('main'))})`);
  console.log(`  against a second document window: ${med('second')} ms (${ratio(med('preferences'), med('second'))})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
