// A small client of the W3C WebDriver HTTP API, enough for the end-to-end tests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { activateMenuItem } from './native-menu.mjs';

const base = process.env.WEBDRIVER_URL;

async function request(method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(90_000),
  });
  const data = await response.json();
  if (data.value && data.value.error) throw new Error(`${data.value.error}: ${data.value.message}`);
  return data.value;
}

export function recordedPids() {
  return readFileSync(process.env.SCRIBBET_PIDS, 'utf8').split('\n').filter(Boolean).map(Number);
}

// The driver serves one session at a time: the session a failed set-up left open is ended before
// the next one starts, so that one failure does not fail every later test.
let openSession = null;

export class Session {
  constructor(id, pid) {
    this.id = id;
    this.pid = pid;
  }

  /**
   * Starts the program for automation; `args` follow the automation switch on its command line.
   * The session's own window is a new empty one: the files and folders named in `args` open in the
   * window main and those after it (see `switchToLabel`).
   */
  static start(args = []) {
    return Session.launch(args, false);
  }

  /** Starts the program and waits until its page has built the window's services. */
  static startPage(args = []) {
    return Session.launch(args, true);
  }

  /**
   * A start that fails fails its test, with what the program wrote; the programs it started are
   * ended first, so that the next test starts afresh.
   */
  static async launch(args, waitForPage) {
    const before = new Set(recordedPids());
    try {
      const session = await Session.startOnce(args, before);
      if (waitForPage) await session.waitForPage();
      return session;
    } catch (error) {
      const started = recordedPids().filter((p) => !before.has(p));
      const logs = started.map((p) => `--- program ${p}:\n${programLogTail(p)}`).join('\n');
      await openSession?.end().catch(() => {});
      for (const pid of started) await endProcess(pid, 'SIGKILL', 0);
      throw new Error(`the program did not start: ${error.message}\n${logs}`, { cause: error });
    }
  }

  static async startOnce(args, before) {
    await openSession?.end();
    const value = await request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: process.env.SCRIBBET_WRAPPER, args: ['--automation', ...args] },
        },
      },
    });
    const pid = recordedPids().find((p) => !before.has(p));
    endedPrograms.delete(pid);
    openSession = new Session(value.sessionId, pid);
    return openSession;
  }

  /**
   * Waits until the page of the current window has built the window's services: a page loaded
   * for the first time, which a loaded machine may take long to do.
   */
  waitForPage(timeoutMs = LONG_WAIT_MS) {
    return waitFor(() => this.execute('return window.__scribbetWindow !== undefined'), 'the started page', timeoutMs);
  }

  /** Makes the window with the label current once it exists; answers its handle. */
  switchToLabel(label, timeoutMs) {
    return waitFor(async () => {
      for (const handle of await this.handles()) {
        await this.switchTo(handle);
        if ((await this.label()) === label) return handle;
      }
      return null;
    }, `the window ${label}`, timeoutMs);
  }

  call(method, path, body) {
    return request(method, `/session/${this.id}${path}`, body);
  }

  handles() {
    return this.call('GET', '/window/handles');
  }

  switchTo(handle) {
    return this.call('POST', '/window', { handle });
  }

  closeWindow() {
    return this.call('DELETE', '/window');
  }

  execute(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, ...args) {
    return this.call('POST', '/execute/async', { script, args });
  }

  /**
   * Calls the host bridge from the current window's page; answers {ok} or {err} or {bridge: false}.
   * Pages may not send the event "menu" (only the program does): a test's `emit_to` of it to the
   * current window activates that item of the window's native menu with the keyboard instead, as a
   * user would, and answers {ok: null}. `hostBuilt` sends any call as it is.
   */
  async host(cmd, args = {}) {
    if (cmd === 'plugin:event|emit_to' && args.event === 'menu') {
      const current = await this.label();
      if (args.target !== current) throw new Error(`menu items are activated in the current window (${current}), not ${args.target}`);
      await activateMenuItem(this, args.payload);
      return { ok: null };
    }
    const result = await this.executeAsync(
      `const [cmd, args, done] = arguments;
       const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.host;
       if (!h) { done({ bridge: false }); return; }
       h.postMessage({ cmd, args }).then((raw) => done({ raw }), (e) => done({ thrown: String(e) }));`,
      cmd,
      args,
    );
    if (result.raw !== undefined) return JSON.parse(result.raw);
    return result;
  }

  /** Presses the keys together (held in order, released in reverse), as real key input. */
  async pressKeys(...keys) {
    const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  /** Types the text one key after the other into the focused element, as real key input. */
  async typeText(text) {
    const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  /** The WebDriver reference of the first element matching the CSS selector. */
  async element(css) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0];
  }

  /** Clicks the first element matching the CSS selector with the real pointer. */
  async click(css) {
    await this.call('POST', `/element/${await this.element(css)}/click`, {});
  }

  /**
   * Like `host`, with arguments that the page builds itself from a JavaScript expression (values
   * too large or too deep to send through the driver).
   */
  async hostBuilt(cmd, argsExpression) {
    const result = await this.executeAsync(
      `const [cmd, done] = arguments;
       const args = (${argsExpression});
       window.webkit.messageHandlers.host.postMessage({ cmd, args }).then((raw) => done({ raw }), (e) => done({ thrown: String(e) }));`,
      cmd,
    );
    if (result.raw !== undefined) return JSON.parse(result.raw);
    return result;
  }

  /**
   * Waits until what the current page had under way has had its turn: a task after its next two
   * frames, then two host calls, one after the other, which the host answers after whatever the page
   * sent or asked of it before (a navigation let through shows in the page before the second
   * answer). A check that something did not happen (no window, no save, no navigation) follows this
   * instead of a pause.
   */
  async pageTurn() {
    const answers = await this.executeAsync(
      `const done = arguments[0];
       const call = () => window.webkit.messageHandlers.host.postMessage({ cmd: 'plugin:app|name', args: {} });
       requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(async () => done([await call(), await call()]), 0)));`,
    );
    assert.deepEqual(answers.map((raw) => JSON.parse(raw)), [{ ok: 'Scribbet' }, { ok: 'Scribbet' }]);
  }

  /**
   * Waits until `read` answers a value (not null) that is the same on either side of a `pageTurn`:
   * what the page lays out or scrolls in a frame of its own has come to rest. Answers that value.
   */
  async steady(read, what, timeoutMs) {
    const found = await waitFor(async () => {
      const before = await read();
      if (before === null) return null;
      await this.pageTurn();
      return JSON.stringify(before) === JSON.stringify(await read()) ? { value: before } : null;
    }, what, timeoutMs);
    return found.value;
  }

  /** From now on notes in the current page whether it begins to leave for another (its beforeunload). */
  watchLeaving() {
    return this.execute("window.__left = false; addEventListener('beforeunload', () => { window.__left = true; }); return null;");
  }

  /** Whether the page watched by `watchLeaving` is still here and never began to leave, after a `pageTurn`. */
  async stayed() {
    await this.pageTurn();
    return (await this.execute('return window.__left ?? null')) === false;
  }

  /** The label of the current window, as the native side knows it. */
  async label() {
    const answer = await this.host('open_theme_folder');
    const match = /in the window (\S+)$/.exec(answer.err ?? '');
    return match ? match[1] : null;
  }

  /**
   * Ends the session and waits until its program has exited: a program still going when the next
   * one starts takes that start over as a second instance. One that has not exited within
   * `END_WAIT_MS` is killed, and the end fails.
   */
  async end() {
    if (openSession === this) openSession = null;
    await this.deleteFromDriver();
    // A program seen to exit is not waited for again: its process id may belong to another process by now.
    if (this.pid === undefined || endedPrograms.has(this.pid)) return;
    if (!(await endProgram(this.pid, null))) {
      throw new Error(`the program ${this.pid} was still running ${END_WAIT_MS / 1000} s after its session ended; it was killed`);
    }
  }

  /**
   * Deletes the session from WebKitWebDriver, which serves one session at a time and keeps the session
   * of a program that has gone until it is deleted: a session left there fails the next start with
   * "Maximum number of active sessions". A delete that fails is made again until the driver no longer
   * knows the session.
   */
  async deleteFromDriver() {
    let failure = null;
    await waitFor(async () => {
      try {
        await request('DELETE', `/session/${this.id}`);
        return true;
      } catch (error) {
        if (/^invalid session id/.test(error.message)) return true;
        failure = error;
        return false;
      }
    }, 'WebKitWebDriver to delete the session', LONG_WAIT_MS).catch((error) => {
      throw new Error(`${error.message}; last answer: ${failure?.message}`);
    });
    if (failure) console.error(`the driver deleted the session ${this.id} only after: ${failure.message}`);
  }
}

/** WebDriver's key values. */
export const keys = {
  ENTER: '\uE007', CTRL: '\uE009', SHIFT: '\uE008', ESCAPE: '\uE00C', LEFT: '\uE012', RIGHT: '\uE014', NUMPAD_ADD: '\uE025',
  BACKSPACE: '\uE003', END: '\uE010', UP: '\uE013', DOWN: '\uE015', PAGE_DOWN: '\uE00F',
};

/** The limit of a wait for what takes long on a loaded machine: a page loaded again, say. */
export const LONG_WAIT_MS = 120_000;

export async function waitFor(check, what, timeoutMs = 45_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The web processes the program `pid` started: its children named WebKitWebProcess. */
export function webProcessesOf(pid) {
  return readdirSync('/proc')
    .filter((p) => /^\d+$/.test(p))
    .filter((p) => {
      try {
        const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        return Number(fields[1]) === pid && stat.includes('(WebKitWebProces');
      } catch {
        return false;
      }
    })
    .map(Number);
}

/** How long a program may take to exit once its session ends. */
const END_WAIT_MS = 30_000;

/** Whether the process has exited (gone, or a zombie left for its parent to collect). */
function exited(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

/**
 * Sends `signal` (none for null) to the process and waits up to `timeoutMs` for it to exit; one
 * still running then is killed. Answers whether it exited by itself.
 */
async function endProcess(pid, signal, timeoutMs) {
  const send = (sent) => {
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
  await waitFor(() => exited(pid), `the killed program ${pid} to go`);
  return false;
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

// The programs seen to exit, until a new program gets the same process id.
const endedPrograms = new Set();

/**
 * Sends `signal` (none for null) to the program and waits until it and the processes it had
 * started (its web and network processes, which end once they lose it) have exited, so that the
 * next start shares nothing with them; any still running after `END_WAIT_MS` is killed. Answers
 * whether the program exited by itself.
 */
async function endProgram(pid, signal) {
  let children = [];
  try {
    children = childrenOf(pid);
  } catch {
    // the program has gone already, its children with it or left to end by themselves
  }
  const ended = await endProcess(pid, signal, END_WAIT_MS);
  endedPrograms.add(pid);
  for (const child of children) {
    if (!(await endProcess(child, null, END_WAIT_MS))) console.error(`the process ${child} of the program ${pid} outlived it by ${END_WAIT_MS / 1000} s; it was killed`);
  }
  return ended;
}

/** Ends a program the driver lost (with its web processes), so that the next start is a first one. */
export async function endLostProgram(pid) {
  if (!(await endProgram(pid, 'SIGTERM'))) throw new Error(`the lost program ${pid} did not end on SIGTERM; it was killed`);
}

/** Starts the program once more (a later start hands over and ends); answers its exit code and standard error. */
export function runSecondStart(args, { env = process.env, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.SCRIBBET_BINARY, args, { stdio: ['ignore', 'ignore', 'pipe'], env, cwd });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the second start did not end'));
    }, 20_000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

/** What the program started for a session wrote to its standard error so far. */
export function programLog(pid) {
  return readFileSync(join(process.env.SCRIBBET_E2E_WORK, `stderr-${pid}`), 'utf8');
}

function programLogTail(pid) {
  try {
    return programLog(pid).slice(-4000);
  } catch {
    return '(no log)';
  }
}
