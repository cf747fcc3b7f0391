// A small client of the W3C WebDriver HTTP API, enough for the end-to-end tests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { afterEach } from 'node:test';
import { activateMenuItem } from './native-menu.mjs';
import {
  END_WAIT_MS,
  endProgram,
  exited,
  networkProcessesOf,
  programEnded,
  programLogTail,
  programStarted,
  recordedPids,
  stopped,
  takeSignalDeath,
  untoldSignalDeaths,
} from './programs.mjs';
import { driverUrl, restartDriver } from './webdriver-process.mjs';

export { childrenOf, endLostProgram, programLog, recordedPids, webProcessesOf } from './programs.mjs';

/** The longest a request to the driver may take. */
const REQUEST_LIMIT_MS = 90_000;

async function request(method, path, body, timeoutMs = REQUEST_LIMIT_MS) {
  const response = await fetch(`${await driverUrl()}${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const data = await response.json();
  if (data.value && data.value.error) throw new Error(`${data.value.error}: ${data.value.message}`);
  return data.value;
}

/**
 * Whether a failed request leaves its session lost: it timed out (the driver's script limit, or
 * ours), or the driver no longer knows the session, or the driver itself did not answer.
 */
function losesSession(error) {
  return (
    error.name === 'TimeoutError' ||
    error.name === 'AbortError' ||
    error instanceof TypeError ||
    /^(invalid session id|script timeout|timeout):/.test(error.message)
  );
}

// A program that dies by a signal during a test fails that test, with the signal named (whatever
// the test itself saw of it); under node's test runner only.
if (process.env.NODE_TEST_CONTEXT) {
  afterEach(() => {
    const deaths = untoldSignalDeaths();
    if (deaths.length > 0) throw new Error(deaths.join('\n'));
  });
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
      for (const pid of started) if (!exited(pid)) await endProgram(pid, 'SIGKILL');
      // A driver that lost a start, or holds a session nobody knows, serves no next start.
      if (losesSession(error) || /Maximum number of active sessions/.test(error.message)) {
        restartDriver(`a start failed: ${error.message}`);
      }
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
    if (pid !== undefined) programStarted(pid);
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

  /**
   * Notes that the driver must not be asked for anything more of this session (a page of its program
   * was lost, say, which leaves the driver's session unable to close the program's windows): its end
   * then ends the program by its process id.
   */
  lose(why) {
    this.lost ??= why;
  }

  /**
   * A request of this session. One that fails names the signal its program died by, if it did; one
   * that timed out or found the session gone leaves the session lost (see `end`).
   */
  async call(method, path, body) {
    try {
      const value = await request(method, `/session/${this.id}${path}`, body);
      if (this.network === undefined) this.noteNetworkProcess();
      return value;
    } catch (error) {
      if (losesSession(error)) this.lost ??= error.message;
      const death = this.pid === undefined ? null : takeSignalDeath(this.pid);
      if (!death) throw error;
      throw new Error(`${error.message}; ${death}`, { cause: error });
    }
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
   * `END_WAIT_MS` is killed, and the end fails; so does the end of a program that died by a signal,
   * and one whose session the driver could not delete.
   *
   * A session whose program is in trouble (see `trouble`) is not ended through the driver, whose
   * delete first asks the program for its windows: the engine's automation code answers that by
   * reading a process pool that may be gone, and the program dies by SIGSEGV. The harness ends such a
   * program itself, by its process id, and then lets the driver forget the session (or replaces the
   * driver), so that the next start finds the driver free.
   */
  async end() {
    if (openSession === this) openSession = null;
    const known = this.pid !== undefined && !programEnded(this.pid);
    let trouble = known ? this.trouble() : null;
    let closed = false;
    let failure = null;
    if (!trouble) {
      try {
        closed = await this.deleteFromDriver();
        if (!closed) trouble = 'the driver had dropped the session';
      } catch (error) {
        failure = error;
        trouble = error.message;
      }
    }
    if (closed && known) {
      // A program seen to exit is not waited for again: its process id may belong to another process by now.
      if (!(await endProgram(this.pid, null))) {
        failure = new Error(`the program ${this.pid} was still running ${END_WAIT_MS / 1000} s after its session ended; it was killed`);
      }
    } else if (trouble) {
      if (known) await endProgram(this.pid, exited(this.pid) ? null : 'SIGTERM');
      if (failure) {
        restartDriver(`it did not delete the session ${this.id}: ${failure.message}`);
      } else {
        await this.forget(trouble);
      }
    }
    const death = this.pid === undefined ? null : takeSignalDeath(this.pid);
    if (death) throw new Error(failure ? `${death}\n(${failure.message})` : death);
    if (failure) throw failure;
  }

  /**
   * Why the driver must not ask the session's program for anything more, or null: a request of the
   * session was lost (see `call` and `lose`), or the program has stopped or exited, or its network
   * process has stopped or was ended (the engine ends one that does not answer, and starts another).
   */
  trouble() {
    if (this.lost) return this.lost;
    if (exited(this.pid)) return 'the program has exited';
    if (stopped(this.pid)) return 'the program is stopped';
    const network = networkProcessesOf(this.pid);
    if (network.some(stopped)) return 'its network process is stopped';
    if (this.network !== undefined && !network.includes(this.network)) return 'its network process has gone';
    return null;
  }

  /** Notes the program's network process once it runs, so that `trouble` sees it replaced. */
  noteNetworkProcess() {
    if (this.network === undefined && this.pid !== undefined) [this.network] = networkProcessesOf(this.pid);
  }

  /**
   * Lets the driver forget the session of a program the harness ended; a driver that does not
   * answer at once is replaced.
   */
  async forget(trouble) {
    try {
      await request('DELETE', `/session/${this.id}`, undefined, 10_000);
    } catch (error) {
      if (!/^invalid session id/.test(error.message)) restartDriver(`the session ${this.id} (${trouble}) was not deleted: ${error.message}`);
    }
  }

  /**
   * Deletes the session from WebKitWebDriver, which serves one session at a time and keeps the session
   * of a program that has gone until it is deleted: a session left there fails the next start with
   * "Maximum number of active sessions". A delete that fails is made again until the driver no longer
   * knows the session; one that timed out is not (the program does not answer). Answers whether the
   * driver closed the program's windows: false when it had dropped the session already.
   */
  async deleteFromDriver() {
    let failure = null;
    const outcome = await waitFor(async () => {
      try {
        await request('DELETE', `/session/${this.id}`);
        return 'closed';
      } catch (error) {
        if (/^invalid session id/.test(error.message)) return 'dropped';
        if (losesSession(error)) throw new Error(`WebKitWebDriver did not delete the session: ${error.message}`, { cause: error });
        failure = error;
        return null;
      }
    }, 'WebKitWebDriver to delete the session', LONG_WAIT_MS).catch((error) => {
      throw failure ? new Error(`${error.message}; last answer: ${failure.message}`) : error;
    });
    if (failure) console.error(`the driver deleted the session ${this.id} only after: ${failure.message}`);
    return outcome === 'closed';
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
