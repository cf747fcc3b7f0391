// A small client of the W3C WebDriver HTTP API, enough for the end-to-end tests.
import { readFileSync } from 'node:fs';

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

export class Session {
  constructor(id, pid) {
    this.id = id;
    this.pid = pid;
  }

  static async start() {
    const before = new Set(recordedPids());
    const value = await request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: process.env.SCRIBBET_WRAPPER, args: ['--automation'] },
        },
      },
    });
    const pid = recordedPids().find((p) => !before.has(p));
    return new Session(value.sessionId, pid);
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

  /** Calls the host bridge from the current window's page; answers {ok} or {err} or {bridge: false}. */
  async host(cmd, args = {}) {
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

  /** The label of the current window, as the native side knows it. */
  async label() {
    const answer = await this.host('open_theme_folder');
    const match = /in the window (\S+)$/.exec(answer.err ?? '');
    return match ? match[1] : null;
  }

  async end() {
    try {
      await request('DELETE', `/session/${this.id}`);
    } catch {
      // the program may already be gone
    }
  }
}

/** WebDriver's key values. */
export const keys = { ENTER: '\uE007', CTRL: '\uE009', SHIFT: '\uE008', ESCAPE: '\uE00C', LEFT: '\uE012', RIGHT: '\uE014', NUMPAD_ADD: '\uE025' };

export async function waitFor(check, what, timeoutMs = 15_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
