// The page side of the host bridge: calls to native commands and host operations, events from
// the native side and channels that stream values to a pending call.

/** The answer envelope of every call: a value, or one error text. */
type Envelope = { ok: unknown } | { err: string };

interface HostMessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

/** What the native side delivers to the page: an event or a value for a channel. */
export interface HostDelivery {
  kind: 'event' | 'channel';
  id: string | number;
  payload: unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, HostMessageHandler | undefined> };
    __scribbetHost?: { receive(message: HostDelivery): void };
  }
}

const channels = new Map<number, Channel<never>>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
let nextChannel = 1;

/** A stream of values from a command body to this page while the command's call is pending. */
export class Channel<T> {
  readonly id: number;
  onmessage: (value: T) => void;

  constructor(onmessage: (value: T) => void = () => {}) {
    this.id = nextChannel++;
    this.onmessage = onmessage;
  }

  /** The reference the native side receives in the call's arguments. */
  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

function handler(): HostMessageHandler {
  const h = window.webkit?.messageHandlers?.host;
  if (!h) throw 'This window cannot call the host';
  return h;
}

function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  return String(value);
}

/** How deep an argument may nest objects and arrays; the host refuses deeper ones. */
const MAX_NESTING = 128;

/**
 * Why a value cannot travel to the host as data (a function, a symbol, a big integer, a cycle, or
 * nesting deeper than the host takes), or null when it can. Such a call would otherwise never be
 * answered.
 */
function unsendable(value: unknown, depth: number, path: unknown[]): string | null {
  switch (typeof value) {
    case 'function':
      return 'a function';
    case 'symbol':
      return 'a symbol';
    case 'bigint':
      return 'a big integer';
    case 'object': {
      if (value === null || value instanceof Channel) return null;
      if (path.includes(value)) return 'a value that contains itself';
      if (depth >= MAX_NESTING) return `values nested more than ${MAX_NESTING} levels deep`;
      path.push(value);
      try {
        for (const item of Array.isArray(value) ? value : Object.values(value)) {
          const problem = unsendable(item, depth + 1, path);
          if (problem) return problem;
        }
      } finally {
        path.pop();
      }
      return null;
    }
    default:
      return null;
  }
}

/** Turns channels among the arguments into their references and registers them until the call ends. */
function prepare(args: Record<string, unknown>, used: number[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value instanceof Channel) {
      channels.set(value.id, value as Channel<never>);
      used.push(value.id);
      out[key] = value.toJSON();
    } else if (value !== undefined) {
      out[key] = value;
    }
  }
  return out;
}

/**
 * Calls a native command or host operation. Resolves with its value; rejects with the error
 * text as a plain string (never an Error object).
 */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const used: number[] = [];
  try {
    const h = handler();
    for (const [key, value] of Object.entries(args)) {
      const problem = unsendable(value, 0, []);
      if (problem) throw `The argument ${key} of ${cmd} cannot be sent: it holds ${problem}`;
    }
    let raw: unknown;
    try {
      raw = await h.postMessage({ cmd, args: prepare(args, used) });
    } catch (error) {
      throw textOf(error);
    }
    let envelope: Envelope;
    try {
      envelope = JSON.parse(String(raw)) as Envelope;
    } catch {
      throw `The host gave an unreadable answer to ${cmd}`;
    }
    if ('err' in envelope) throw String(envelope.err);
    return envelope.ok as T;
  } finally {
    for (const id of used) channels.delete(id);
  }
}

/**
 * Calls a command that carries raw bytes: its text arguments travel as request headers and the
 * bytes as the request body; the answer is the response. Rejects with the error text.
 */
export async function invokeRaw(cmd: string, args: Record<string, string>, body?: BodyInit): Promise<Response> {
  const headers: Record<string, string> = {};
  for (const [key, value] of Object.entries(args)) headers[`X-Arg-${key}`] = encodeURIComponent(value);
  // The engine does not tell the host the body's length: the page declares it, so that a body
  // longer than the command takes is refused before it is read.
  const length = bodyLength(body);
  if (length !== null) headers['X-Body-Length'] = String(length);
  let response: Response;
  try {
    response = await fetch(`/__invoke/${encodeURIComponent(cmd)}`, { method: 'POST', headers, body: body ?? '' });
  } catch (error) {
    throw textOf(error);
  }
  if (!response.ok) throw await response.text();
  return response;
}

/** The length in bytes of a request body; null when it is not known before it is read. */
export function bodyLength(body: BodyInit | undefined): number | null {
  if (body === undefined) return 0;
  if (typeof body === 'string') return new TextEncoder().encode(body).length;
  if (body instanceof Blob) return body.size;
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return body.byteLength;
  return null;
}

/**
 * Calls a command over the raw-byte route and waits for its answer, the page's thread held until
 * it comes: for the few reads that must finish inside an event handler (the clipboard's content
 * in a paste event). Answers the response's text; throws the error text.
 */
export function invokeRawSync(cmd: string, args: Record<string, string>): string {
  const request = new XMLHttpRequest();
  request.open('POST', `/__invoke/${encodeURIComponent(cmd)}`, false);
  for (const [key, value] of Object.entries(args)) request.setRequestHeader(`X-Arg-${key}`, encodeURIComponent(value));
  try {
    request.send('');
  } catch (error) {
    throw textOf(error);
  }
  if (request.status !== 200) throw request.responseText || `The host did not answer ${cmd}`;
  return request.responseText;
}

/** Listens to an event from the native side or another page; answers the function that stops it. */
export async function listen<T>(event: string, handlerFn: (payload: T) => void): Promise<() => Promise<void>> {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const local = handlerFn as (payload: unknown) => void;
  set.add(local);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event });
  } catch (error) {
    set.delete(local);
    throw error;
  }
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    listeners.get(event)?.delete(local);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** Sends an event to every window that listens to it. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window with the given label. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

/** Entry point of the native side's deliveries. */
export function receive(message: HostDelivery): void {
  if (message.kind === 'channel') {
    channels.get(Number(message.id))?.onmessage(message.payload as never);
    return;
  }
  for (const fn of [...(listeners.get(String(message.id)) ?? [])]) {
    try {
      fn(message.payload);
    } catch (error) {
      console.error(`Event handler for ${String(message.id)} failed`, error);
    }
  }
}

window.__scribbetHost = { receive };
