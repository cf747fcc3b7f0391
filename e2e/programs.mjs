// The programs the tests start, seen as processes: those recorded by e2e/launch.sh, their web and
// network processes, how each ended, and their ending by the harness itself.
import { constants } from 'node:os';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const work = process.env.SCRIBBET_E2E_WORK;

export function recordedPids() {
  return readFileSync(process.env.SCRIBBET_PIDS, 'utf8').split('\n').filter(Boolean).map(Number);
}

// The programs recorded before this process began belong to the test files before it.
const earlier = new Set(recordedPids());

/** The programs this process (one test file, or one script) started so far. */
export function programsOfThisProcess() {
  return recordedPids().filter((pid) => !earlier.has(pid));
}

function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return { name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), fields: stat.slice(stat.lastIndexOf(')') + 2).split(' ') };
}

/** Whether the process has exited (gone, or a zombie left for its parent to collect). */
export function exited(pid) {
  try {
    return statFields(pid).fields[0] === 'Z';
  } catch {
    return true;
  }
}

/** Whether the process is stopped (by SIGSTOP, say): it answers nothing until it is continued. */
export function stopped(pid) {
  try {
    return statFields(pid).fields[0] === 'T';
  } catch {
    return false;
  }
}

/** The processes the program `pid` has started and that still run: its children, as its threads list them. */
export function childrenOf(pid) {
  const children = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      children.push(...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
    } catch {
      // a thread that ended meanwhile
    }
  }
  return children;
}

// The children of `pid` whose name begins with `prefix` (the kernel keeps 15 characters of a name).
function childrenNamed(pid, prefix) {
  let children;
  try {
    children = childrenOf(pid);
  } catch {
    return [];
  }
  return children.filter((child) => {
    try {
      return statFields(child).name.startsWith(prefix);
    } catch {
      return false;
    }
  });
}

/** The web processes the program `pid` started: its children named WebKitWebProcess. */
export function webProcessesOf(pid) {
  return childrenNamed(pid, 'WebKitWebProces');
}

/** The network processes the program `pid` started: its children named WebKitNetworkProcess. */
export function networkProcessesOf(pid) {
  return childrenNamed(pid, 'WebKitNetworkPr');
}

// The signal the harness sent to each process it ended, and the programs seen to exit (until a new
// program gets the same process id).
const sentByHarness = new Map();
const endedPrograms = new Set();

/** Notes that the program `pid` has just started: its process id is its own from now on. */
export function programStarted(pid) {
  endedPrograms.delete(pid);
  sentByHarness.delete(pid);
}

/** Whether the harness has seen the program exit (and waited for its processes). */
export function programEnded(pid) {
  return endedPrograms.has(pid);
}

// Each number's first name: SIGABRT, not its alias SIGIOT.
const signalNames = new Map();
for (const [name, number] of Object.entries(constants.signals)) if (!signalNames.has(number)) signalNames.set(number, name);

/**
 * How the program ended, from the status e2e/launch.sh wrote: {code} for an exit, {signal: 'SIGSEGV'}
 * for an end by a signal (the shell's status 128 + its number); null while no status was written.
 */
export function programExit(pid) {
  let text;
  try {
    text = readFileSync(join(work, `exit-${pid}`), 'utf8').trim();
  } catch {
    return null;
  }
  const status = Number(text);
  const signal = status > 128 ? signalNames.get(status - 128) : undefined;
  return signal ? { signal } : { code: status };
}

/** "the program … died by SIGSEGV" for a program that ended by a signal the harness did not send; else null. */
function signalDeath(pid) {
  const ended = programExit(pid);
  if (!ended?.signal || sentByHarness.get(pid) === ended.signal) return null;
  return `the program ${pid} died by ${ended.signal}; it wrote:\n${programLogTail(pid)}`;
}

// The programs whose death by a signal has been told: each is told once, by the first error that can.
const told = new Set();

/** The death of the program by a signal (see `signalDeath`) if it was not told yet; it counts as told now. */
export function takeSignalDeath(pid) {
  if (told.has(pid)) return null;
  const death = signalDeath(pid);
  if (death) told.add(pid);
  return death;
}

/** The deaths by a signal of this process's programs that were not told yet; they count as told now. */
export function untoldSignalDeaths() {
  return programsOfThisProcess().map(takeSignalDeath).filter(Boolean);
}

/**
 * Sends `signal` (none for null) to the process and waits up to `timeoutMs` for it to exit; one
 * still running then is killed. Answers whether it exited by itself.
 */
export async function endProcess(pid, signal, timeoutMs) {
  const send = (sent) => {
    sentByHarness.set(pid, sent);
    try {
      process.kill(pid, sent);
    } catch {
      // gone meanwhile
    }
  };
  if (signal) send(signal);
  const until = Date.now() + timeoutMs;
  while (!exited(pid) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  if (exited(pid)) return true;
  send('SIGKILL');
  const killedUntil = Date.now() + 45_000;
  while (!exited(pid)) {
    if (Date.now() > killedUntil) throw new Error(`timed out waiting for the killed program ${pid} to go`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

/** How long a program may take to exit once its session ends. */
export const END_WAIT_MS = 30_000;

/**
 * Sends `signal` (none for null) to the program and waits until it and the processes it had
 * started (its web and network processes, which end once they lose it) have exited, so that the
 * next start shares nothing with them; any still running after `END_WAIT_MS` is killed. A program
 * stopped (by SIGSTOP) is continued after the signal, so that it can take it. Answers whether the
 * program exited by itself.
 */
export async function endProgram(pid, signal) {
  let children = [];
  try {
    children = childrenOf(pid);
  } catch {
    // the program has gone already, its children with it or left to end by themselves
  }
  if (signal && stopped(pid)) {
    sentByHarness.set(pid, signal);
    try {
      process.kill(pid, signal);
      process.kill(pid, 'SIGCONT');
    } catch {
      // gone meanwhile
    }
    signal = null;
  }
  const ended = await endProcess(pid, signal, END_WAIT_MS);
  endedPrograms.add(pid);
  for (const child of children) {
    // A stopped process would wait for ever: it cannot see that it lost its program.
    if (!(await endProcess(child, stopped(child) ? 'SIGKILL' : null, END_WAIT_MS))) console.error(`the process ${child} of the program ${pid} outlived it by ${END_WAIT_MS / 1000} s; it was killed`);
  }
  return ended;
}

/** Ends a program the driver lost (with its web processes), so that the next start is a first one. */
export async function endLostProgram(pid) {
  if (!(await endProgram(pid, 'SIGTERM'))) throw new Error(`the lost program ${pid} did not end on SIGTERM; it was killed`);
}

/** What the program started for a session wrote to its standard error so far. */
export function programLog(pid) {
  return readFileSync(join(work, `stderr-${pid}`), 'utf8');
}

export function programLogTail(pid) {
  try {
    return programLog(pid).slice(-4000);
  } catch {
    return '(no log)';
  }
}

// A program still running when its test file ends would hold the display and the single-instance
// socket for the next file: it is killed, and said so.
process.on('exit', () => {
  for (const pid of programsOfThisProcess()) {
    if (endedPrograms.has(pid) || exited(pid)) continue;
    console.error(`the program ${pid} was still running when its test process ended; it was killed`);
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
});
