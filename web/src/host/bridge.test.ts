import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bodyLength, Channel, invoke, listen } from './bridge';

type Sent = { cmd: string; args: Record<string, unknown> };

let sent: Sent[];
let answer: (message: Sent) => Promise<unknown>;

beforeEach(() => {
  sent = [];
  answer = async () => JSON.stringify({ ok: null });
  window.webkit = {
    messageHandlers: {
      host: {
        postMessage: (message: Sent) => {
          sent.push(message);
          return answer(message);
        },
      },
    },
  };
});

afterEach(() => {
  delete window.webkit;
});

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('the call did not fail');
}

describe('invoke', () => {
  it('sends {cmd, args} and resolves with the value of the envelope', async () => {
    answer = async () => JSON.stringify({ ok: { modifiedMs: 5, size: 2 } });
    await expect(invoke('file_stat', { path: '/a.md' })).resolves.toEqual({ modifiedMs: 5, size: 2 });
    expect(sent).toEqual([{ cmd: 'file_stat', args: { path: '/a.md' } }]);
  });

  it('leaves undefined arguments out, so that the native side sees them absent', async () => {
    await invoke('open_window', { path: undefined });
    expect(sent[0].args).toEqual({});
    expect('path' in sent[0].args).toBe(false);
  });

  const deep = (levels: number): unknown => {
    let value: unknown = 1;
    for (let i = 0; i < levels; i += 1) value = [value];
    return value;
  };
  const selfContaining: Record<string, unknown> = { a: 1 };
  selfContaining.self = selfContaining;

  it.each([
    ['a function', { patch: { onChange: () => {} } }, 'patch', 'a function'],
    ['a symbol', { contents: Symbol('x') }, 'contents', 'a symbol'],
    ['a big integer', { patch: { zoom: 10n } }, 'patch', 'a big integer'],
    ['a cycle', { patch: selfContaining }, 'patch', 'a value that contains itself'],
    ['nesting past the host\'s limit', { patch: { deep: deep(128) } }, 'patch', 'values nested more than 128 levels deep'],
    ['nesting far past the engine\'s limit', { patch: deep(100000) }, 'patch', 'values nested more than 128 levels deep'],
  ])('rejects at once, sending nothing, for arguments holding %s', async (_name, args, key, what) => {
    const error = await rejection(invoke('update_settings', args as Record<string, unknown>));
    expect(error).toBe(`The argument ${key} of update_settings cannot be sent: it holds ${what}`);
    expect(sent).toEqual([]);
  });

  it('sends values at the nesting limit, shared values and channels', async () => {
    const shared = { x: 1 };
    await invoke('update_settings', { patch: { deep: deep(127), a: shared, b: shared } });
    await invoke('download_update', { version: '1.0.0', progress: new Channel() });
    expect(sent).toHaveLength(2);
  });

  it.each([
    ['an error envelope', async () => JSON.stringify({ err: 'No such command: Read_Text_File' }), 'No such command: Read_Text_File'],
    ['a rejected post', async () => Promise.reject(new Error('handler failed')), 'handler failed'],
    ['a rejected post with a text', async () => Promise.reject('refused'), 'refused'],
    ['an unreadable answer', async () => 'not json', 'The host gave an unreadable answer to read_text_file'],
  ])('rejects with one plain string for %s', async (_name, reply, text) => {
    answer = reply;
    const error = await rejection(invoke('read_text_file', { path: '/a.md' }));
    expect(error).toBe(text);
    expect(typeof error).toBe('string');
  });

  it('rejects with a plain string in a window without the bridge', async () => {
    delete window.webkit;
    expect(await rejection(invoke('read_settings'))).toBe('This window cannot call the host');
  });
});

describe('Channel', () => {
  it('passes a reference and receives values only while its call is pending', async () => {
    const values: unknown[] = [];
    const progress = new Channel<{ done: number }>((v) => values.push(v));
    let finish!: (v: unknown) => void;
    answer = () => new Promise((resolve) => (finish = resolve));
    const call = invoke('download_update', { version: '0.2.0', progress });
    await Promise.resolve();
    expect(sent[0].args).toEqual({ version: '0.2.0', progress: { __channel: progress.id } });

    window.__scribbetHost!.receive({ kind: 'channel', id: progress.id, payload: { done: 10 } });
    window.__scribbetHost!.receive({ kind: 'channel', id: progress.id + 1000, payload: { done: 99 } });
    finish(JSON.stringify({ ok: null }));
    await call;
    window.__scribbetHost!.receive({ kind: 'channel', id: progress.id, payload: { done: 20 } });
    expect(values).toEqual([{ done: 10 }]);
  });
});

describe('listen', () => {
  it('registers natively, delivers payloads and stops after unlisten', async () => {
    answer = async (m) => JSON.stringify({ ok: m.cmd === 'plugin:event|listen' ? 7 : null });
    const handler = vi.fn();
    const stop = await listen('open-paths', handler);
    expect(sent[0]).toEqual({ cmd: 'plugin:event|listen', args: { event: 'open-paths' } });

    window.__scribbetHost!.receive({ kind: 'event', id: 'open-paths', payload: ['/a.md'] });
    window.__scribbetHost!.receive({ kind: 'event', id: 'settings-changed', payload: {} });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith(['/a.md']);

    await stop();
    expect(sent[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'open-paths', eventId: 7 } });
    window.__scribbetHost!.receive({ kind: 'event', id: 'open-paths', payload: ['/b.md'] });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('keeps no handler when the native side refuses the listener', async () => {
    answer = async () => JSON.stringify({ err: 'Command plugin:event|listen is not allowed in the window export-1' });
    const handler = vi.fn();
    expect(await rejection(listen('menu', handler))).toMatch(/not allowed/);
    window.__scribbetHost!.receive({ kind: 'event', id: 'menu', payload: 'file.open' });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('bodyLength', () => {
  it.each([
    { body: undefined, length: 0 },
    { body: 'ab', length: 2 },
    { body: 'ü—', length: 5 },
    { body: new Uint8Array(7), length: 7 },
    { body: new Uint8Array(8).subarray(2), length: 6 },
    { body: new ArrayBuffer(3), length: 3 },
    { body: new Blob(['abcd']), length: 4 },
    { body: new URLSearchParams('a=b'), length: null },
  ])('of $body is $length bytes, as the raw-byte route declares it', ({ body, length }) => {
    expect(bodyLength(body)).toBe(length);
  });
});
