// Memory and start-up of the program's windows against a bare WebKitGTK window (bench/bare-window.c),
// both measured in this run, taking turns: the time from the start of the process to its window
// showing the document's title, and the memory of the process and its web engine children 8 s later
// (VmRSS as the system counts it, and PSS, which shares the libraries' pages out fairly).
// Run through bench/memory.sh. ROUNDS sets the rounds (6).
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { median } from './stats.mjs';

const program = process.env.SCRIBBET_BINARY;
const bare = process.env.BARE_WINDOW;
const work = join(process.env.SCRIBBET_E2E_WORK, 'memory');
const rounds = Number(process.env.ROUNDS || 6);
const SETTLE_MS = 8000;
mkdirSync(work, { recursive: true });
for (const name of ['one', 'two', 'three']) writeFileSync(join(work, `${name}.md`), `A ${name} line note.\n`);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Whether a window whose title is exactly `title` is on the display. */
function windowShown(title) {
  try {
    const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    return execFileSync('xdotool', ['search', '--name', `^${escaped}$`], { stdio: ['ignore', 'pipe', 'ignore'] }).length > 0;
  } catch {
    return false;
  }
}

async function waitForWindow(title, limitMs = 30000) {
  const start = Date.now();
  while (!windowShown(title)) {
    if (Date.now() - start > limitMs) throw new Error(`no window "${title}" after ${limitMs} ms`);
    await sleep(10);
  }
}

function children() {
  const map = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(entry));
    } catch {
      // A process that ended meanwhile.
    }
  }
  return map;
}

/** Memory in MB of `pid` and every process below it, and of its web processes alone. */
function memoryOf(pid) {
  const tree = children();
  const all = [];
  const walk = (p) => {
    all.push(p);
    for (const child of tree.get(p) ?? []) walk(child);
  };
  walk(pid);
  const total = { rss: 0, pss: 0, webRss: 0, webPss: 0, webProcesses: 0 };
  for (const p of all) {
    let status;
    let rollup;
    try {
      status = readFileSync(`/proc/${p}/status`, 'utf8');
      rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const kb = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
    const rss = kb(status, 'VmRSS') / 1024;
    const pss = kb(rollup, 'Pss') / 1024;
    total.rss += rss;
    total.pss += pss;
    const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '';
    if (name.startsWith('WebKitWebProces')) {
      total.webRss += rss;
      total.webPss += pss;
      total.webProcesses++;
    }
  }
  return total;
}

async function stop(child) {
  if (child.exitCode !== null) return;
  child.kill('SIGTERM');
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(timer);
  await sleep(300);
}

/** One start of the program with `count` windows (a file each, the later ones by second starts). */
async function programRound(count) {
  const started = Date.now();
  const first = spawn(program, [join(work, 'one.md')], { stdio: 'ignore' });
  await waitForWindow('one.md - Scribbet');
  const startMs = Date.now() - started;
  await sleep(SETTLE_MS);
  const figures = [memoryOf(first.pid)];
  for (const name of ['two', 'three'].slice(0, count - 1)) {
    const later = spawn(program, [join(work, `${name}.md`)], { stdio: 'ignore' });
    const handedOver = new Promise((resolve) => later.once('exit', resolve));
    await waitForWindow(`${name}.md - Scribbet`);
    await handedOver;
    await sleep(SETTLE_MS);
    figures.push(memoryOf(first.pid));
  }
  await stop(first);
  return { startMs, figures };
}

async function bareRound() {
  const started = Date.now();
  const child = spawn(bare, ['one.md'], { stdio: 'ignore' });
  await waitForWindow('one.md');
  const startMs = Date.now() - started;
  await sleep(SETTLE_MS);
  const figures = memoryOf(child.pid);
  await stop(child);
  return { startMs, figures };
}

const fmt = (n) => n.toFixed(0).padStart(6);
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

async function main() {
  const bareRuns = [];
  const programRuns = [];
  for (let round = 0; round < rounds; round++) {
    // Taking turns, the first of each pair alternating, so that a change of the machine's load
    // falls on both.
    if (round % 2 === 0) {
      bareRuns.push(await bareRound());
      programRuns.push(await programRound(round === 0 ? 3 : 1));
    } else {
      programRuns.push(await programRound(1));
      bareRuns.push(await bareRound());
    }
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    console.log(`round ${round + 1}: start ${programRuns.at(-1).startMs} ms against ${bareRuns.at(-1).startMs} ms bare; load ${load}`);
  }
  const med = (runs, pick) => median(runs.map(pick));
  const bareStart = med(bareRuns, (r) => r.startMs);
  const programStart = med(programRuns, (r) => r.startMs);
  const bareMem = (key) => med(bareRuns, (r) => r.figures[key]);
  const oneMem = (key) => med(programRuns, (r) => r.figures[0][key]);
  console.log('');
  console.log(`rounds: ${rounds}; medians; memory in MB, ${SETTLE_MS / 1000} s after each window showed`);
  console.log(`start to the titled window: ${programStart} ms against ${bareStart} ms bare (${ratio(programStart, bareStart)}, goal <= 1.20x)`);
  for (const key of ['rss', 'pss']) {
    console.log(`one window, ${key.toUpperCase()} total: ${fmt(oneMem(key))} against ${fmt(bareMem(key))} bare (${ratio(oneMem(key), bareMem(key))}, goal <= 1.30x)`);
    const webKey = key === 'rss' ? 'webRss' : 'webPss';
    console.log(`one window, ${key.toUpperCase()} web process: ${fmt(oneMem(webKey))} against ${fmt(bareMem(webKey))} bare (${ratio(oneMem(webKey), bareMem(webKey))})`);
    const multi = programRuns[0].figures;
    for (let i = 1; i < multi.length; i++) {
      const added = multi[i][key] - multi[i - 1][key];
      console.log(`window ${i + 1}, ${key.toUpperCase()} added: ${fmt(added)} against a bare web process's ${fmt(bareMem(webKey))} (${ratio(added, bareMem(webKey))}, goal <= 1.30x; round 1 only)`);
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
