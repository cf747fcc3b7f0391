// Where start-up time goes, stage by stage, in the program and in the bare window of the memory
// benchmark (bench/bare-window.c), taking turns: from the process's start (as the system counts it)
// to its libraries loaded, GTK set up, the first web view's load started, committed and finished, and
// the window titled with the document's name; the page and its assets asked of the custom scheme and answered, the spell-checking
// set-up, the first answer to a command; and, inside the page, its navigation, its first call to the
// host (its scripts evaluated), DOMContentLoaded and its first animation frame, as the page counts them. The stages come from startup-stages.c, loaded into the process
// with LD_PRELOAD. Settings: PROBE_ROUNDS (5), BARE_WINDOW (the built baseline; startup-stages.sh
// builds both), PROBE_BINARY (another build of the program to time beside it, optional).
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { median } from '../stats.mjs';

const program = process.env.SCRIBBET_BINARY;
const other = process.env.PROBE_BINARY;
const bare = process.env.BARE_WINDOW;
const shim = process.env.STARTUP_STAGES_SHIM;
const rounds = Number(process.env.PROBE_ROUNDS || 5);
const work = join(process.env.SCRIBBET_E2E_WORK, 'stages');
mkdirSync(work, { recursive: true });
writeFileSync(join(work, 'one.md'), 'A one line note.\n');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticksPerSecond = 100;
const bootMs = (() => {
  const btime = /^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1];
  return Number(btime) * 1000;
})();

/** The process's start in ms since the epoch, from its start time in clock ticks after boot. */
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) / ticksPerSecond) * 1000;
}

async function oneStart(binary, args, title) {
  const outFile = join(work, 'stages.txt');
  rmSync(outFile, { force: true });
  const spawnedAt = Date.now();
  const child = spawn(binary, args, {
    stdio: 'ignore',
    env: { ...process.env, LD_PRELOAD: shim, STARTUP_STAGES_OUT: outFile, STARTUP_STAGES_TITLE: title },
  });
  const limit = Date.now() + 30000;
  let titledSeenAt = null;
  for (;;) {
    const text = existsSync(outFile) ? readFileSync(outFile, 'utf8') : '';
    if (/^done /m.test(text)) break;
    if (/^titled /m.test(text)) titledSeenAt ??= Date.now();
    // The page's own timings are asked for at the title; a web view busy past the wait leaves its
    // stages out of this round (the title still counts).
    if (titledSeenAt !== null && Date.now() - titledSeenAt > 5000) {
      console.log(`${binary}: the page's timings did not come within 5 s of the title`);
      break;
    }
    if (titledSeenAt === null && Date.now() > limit) throw new Error(`${binary}: no title after 30 s`);
    await sleep(20);
  }
  let startMs = spawnedAt;
  try {
    // btime and the ticks are coarse (1 s, 10 ms): the spawn's own clock is taken when it is later.
    startMs = Math.max(spawnedAt, processStartMs(child.pid));
  } catch {
    // Gone already: keep the spawn's time.
  }
  const stages = {};
  const requests = [];
  const replies = [];
  let page = null;
  for (const line of readFileSync(outFile, 'utf8').split('\n')) {
    const [name, ...rest] = line.split(' ');
    if (name === 'page') page = JSON.parse(rest.join(' '));
    else if (name === 'reply') replies.push(Number(rest[0]));
    else if (/^(asked|answered):/.test(name)) requests.push([name, Number(rest[0])]);
    else if (name) stages[name] ??= Number(rest[0]);
  }
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  await sleep(300);
  const at = (ms) => ms - startMs;
  const request = (kind, pattern) => {
    const found = requests.filter(([name]) => name.startsWith(`${kind}:`) && pattern.test(name.slice(kind.length + 1)));
    return found.length ? at(Math.max(...found.map(([, t]) => t))) : NaN;
  };
  const row = {
    libraries: at(stages['libraries-loaded']),
    gtkStart: at(stages['gtk-init-start']),
    gtk: at(stages['gtk-init-end']),
    eventLoop: at(stages['event-loop']),
    spellingStart: at(stages['spelling-start']),
    spellingEnd: at(stages['spelling-end']),
    pageAsked: request('asked', /^\/(index\.html)?$/),
    pageAnswered: request('answered', /^\/(index\.html)?$/),
    assetsAsked: request('asked', /^\/assets\//),
    assetsAnswered: request('answered', /^\/assets\//),
    firstReply: replies.length ? at(Math.min(...replies)) : NaN,
    replies: replies.length,
    requests: requests.filter(([name]) => name.startsWith('asked:')).length,
    loadStart: at(stages['load-start']),
    committed: at(stages['load-committed']),
    finished: at(stages['load-finished']),
    titled: at(stages.titled),
  };
  if (page) {
    const nav = page.nav[0] ?? {};
    const origin = at(page.origin);
    row.navigation = origin;
    row.response = origin + (nav.responseEnd ?? NaN);
    row.domInteractive = origin + (nav.domInteractive ?? NaN);
    row.contentLoaded = origin + (nav.domContentLoadedEventEnd ?? NaN);
    row.firstFrame = origin + (page.stages.firstFrame ?? NaN);
    row.firstCall = origin + (page.stages.firstCall ?? NaN);
  }
  return row;
}

const runs = { program: [], bare: [], other: [] };
const plan = [
  ['program', program, [join(work, 'one.md')], 'one.md - Scribbet'],
  ['bare', bare, ['one.md'], 'one.md'],
  ...(other ? [['other', other, [join(work, 'one.md')], 'one.md - Scribbet']] : []),
];
for (let round = 0; round < rounds; round++) {
  const order = round % 2 === 0 ? plan : [...plan].reverse();
  for (const [name, binary, args, title] of order) runs[name].push(await oneStart(binary, args, title));
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  console.log(`round ${round + 1}: titled after ${plan.map(([n]) => `${n} ${runs[n].at(-1).titled.toFixed(0)} ms`).join(', ')}; load ${load}`);
}

const keys = ['libraries', 'gtkStart', 'gtk', 'eventLoop', 'spellingStart', 'spellingEnd', 'loadStart', 'pageAsked', 'pageAnswered', 'committed', 'navigation', 'response', 'domInteractive', 'assetsAsked', 'assetsAnswered', 'firstCall', 'contentLoaded', 'firstReply', 'firstFrame', 'finished', 'titled', 'replies', 'requests'];
const names = plan.map(([n]) => n);
console.log(`\nmedians of ${rounds} rounds, ms after the process's start`);
console.log(['stage'.padEnd(16), ...names.map((n) => n.padStart(10))].join(' '));
for (const key of keys) {
  const cells = names.map((n) => {
    const values = runs[n].map((r) => r[key]).filter((v) => Number.isFinite(v));
    return (values.length ? median(values).toFixed(0) : '-').padStart(10);
  });
  console.log([key.padEnd(16), ...cells].join(' '));
}
