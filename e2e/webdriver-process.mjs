// This process's own WebKitWebDriver. Each end-to-end test file runs in a process of its own, and
// each starts its own driver on a free loopback port at its first request: a session one file could
// not end, or a driver that stopped answering, never reaches the files after it. A driver that cannot
// end a session is replaced by a new one (`restartDriver`).
import { spawn } from 'node:child_process';
import { appendFileSync, closeSync, openSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { basename, join } from 'node:path';

const work = process.env.SCRIBBET_E2E_WORK;
// Every driver started, one process id a line, for e2e/run.sh to end what a killed test process left.
const driverPids = join(work, 'driver-pids');
// The ends of the drivers' logs of the test files that failed, for the tail of the run.
export const driverTails = join(work, 'driver-tails.log');

let current = null;
let starting = null;
let count = 0;
const logs = [];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function answersStatus(url) {
  try {
    const response = await fetch(`${url}/status`, { signal: AbortSignal.timeout(2_000) });
    return response.ok;
  } catch {
    return false;
  }
}

async function startDriver() {
  const port = await freePort();
  count += 1;
  const log = join(work, `driver-${process.pid}-${count}.log`);
  logs.push(log);
  const fd = openSync(log, 'a');
  const child = spawn('WebKitWebDriver', ['--host=127.0.0.1', `--port=${port}`], { stdio: ['ignore', fd, fd] });
  closeSync(fd);
  child.unref();  // the driver never keeps this process going: it ends with it (see below)
  appendFileSync(driverPids, `${child.pid}\n`);
  const url = `http://127.0.0.1:${port}`;
  let gone = null;
  child.once('exit', (code, signal) => (gone = signal ?? `exit code ${code}`));
  const until = Date.now() + 30_000;
  while (!(await answersStatus(url))) {
    if (gone) throw new Error(`WebKitWebDriver ended at its start (${gone}): ${readFileSync(log, 'utf8').slice(-2000)}`);
    if (Date.now() > until) {
      child.kill('SIGKILL');
      throw new Error(`WebKitWebDriver did not answer on port ${port} within 30 s`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return { url, child };
}

/** The address of this process's driver, started at the first call. */
export async function driverUrl() {
  if (current) return current.url;
  starting ??= startDriver().finally(() => (starting = null));
  current = await starting;
  return current.url;
}

function stopDriver() {
  if (!current) return;
  current.child.kill('SIGKILL');
  current = null;
}

/** Ends the driver, with whatever sessions it still held; the next request starts a new one. */
export function restartDriver(reason) {
  if (!current) return;
  console.error(`WebKitWebDriver is replaced by a new one: ${reason}`);
  stopDriver();
}

process.on('exit', (code) => {
  stopDriver();
  if (code === 0 || logs.length === 0) return;
  const tails = logs.map((log) => {
    try {
      return readFileSync(log, 'utf8').split('\n').slice(-30).join('\n');
    } catch {
      return '(no log)';
    }
  });
  appendFileSync(driverTails, `---- WebKitWebDriver log of ${basename(process.argv[1] ?? '?')} ----\n${tails.join('\n')}\n`);
});
