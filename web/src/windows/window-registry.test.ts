import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  REGISTRATION_FAILED,
  createRegistrationQueue,
  createWindowRegistry,
  registrationListener,
  type Invoke,
} from './window-registry';

interface Call {
  command: string;
  args?: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A native side whose answers the test gives by hand, one call at a time. */
function fakeNative() {
  const calls: Call[] = [];
  const invoke: Invoke = (command, args) =>
    new Promise((resolve, reject) => {
      calls.push({ command, args, resolve, reject });
    });
  return { calls, invoke };
}

/** Lets every pending promise callback run. */
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  vi.restoreAllMocks();
});

describe('WindowRegistry', () => {
  it('calls set_window_document with the path and resolves on the answer', async () => {
    const native = fakeNative();
    const registry = createWindowRegistry(native.invoke);
    const done = registry.setWindowDocument('/docs/a.md');
    expect(native.calls.map((c) => [c.command, c.args])).toEqual([['set_window_document', { path: '/docs/a.md' }]]);
    native.calls[0].resolve(null);
    await expect(done).resolves.toBeUndefined();
  });

  it('passes null for an untitled document and rejects with the native error text', async () => {
    const native = fakeNative();
    const registry = createWindowRegistry(native.invoke);
    const done = registry.setWindowDocument(null);
    expect(native.calls[0].args).toEqual({ path: null });
    native.calls[0].reject('poisoned lock: another task failed inside');
    await expect(done).rejects.toBe('poisoned lock: another task failed inside');
  });
});

describe('registration queue', () => {
  it('runs registrations one at a time, in the order queued', async () => {
    const native = fakeNative();
    const queue = createRegistrationQueue(createWindowRegistry(native.invoke));
    void queue.register(null);
    void queue.register('/docs/a.md');
    void queue.register('/docs/b.md');
    await flush();
    expect(native.calls.map((c) => c.args?.path)).toEqual([null]);

    native.calls[0].resolve(null);
    await flush();
    expect(native.calls.map((c) => c.args?.path)).toEqual([null, '/docs/a.md']);

    native.calls[1].resolve(null);
    await flush();
    expect(native.calls.map((c) => c.args?.path)).toEqual([null, '/docs/a.md', '/docs/b.md']);
  });

  it.each([
    ['a rejected text', 'A document path must be absolute'],
    ['a rejected error', new Error('bridge closed')],
  ])('logs a failure (%s) and goes on with the next registration', async (_name, failure) => {
    const native = fakeNative();
    const log = vi.fn();
    const queue = createRegistrationQueue(createWindowRegistry(native.invoke), log);
    const first = queue.register('relative.md');
    const second = queue.register('/docs/b.md');
    await flush();
    native.calls[0].reject(failure);
    await expect(first).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledWith(REGISTRATION_FAILED, failure);

    await flush();
    expect(native.calls.map((c) => c.args?.path)).toEqual(['relative.md', '/docs/b.md']);
    native.calls[1].resolve(null);
    await expect(second).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledTimes(1);
  });

  it('logs to the console by default, and a throwing logger does not stop the queue', async () => {
    const native = fakeNative();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const queue = createRegistrationQueue(createWindowRegistry(native.invoke));
    void queue.register(null);
    await flush();
    native.calls[0].reject('gone');
    await queue.settled();
    expect(consoleError).toHaveBeenCalledWith("Could not register the window's document", 'gone');

    const throwing = createRegistrationQueue(createWindowRegistry(native.invoke), () => {
      throw new Error('logger broke');
    });
    void throwing.register('/a.md');
    await flush();
    native.calls[1].reject('gone');
    const next = throwing.register('/b.md');
    await flush();
    native.calls[2].resolve(null);
    await expect(next).resolves.toBeUndefined();
  });

  it('the first registration (null) finishes before the window asks for its start path', async () => {
    const native = fakeNative();
    const queue = createRegistrationQueue(createWindowRegistry(native.invoke));
    void queue.register(null);
    const startUp = (async () => {
      await queue.settled();
      await native.invoke('window_start_path', { listening: true });
    })();
    await flush();
    expect(native.calls.map((c) => c.command)).toEqual(['set_window_document']);

    native.calls[0].resolve(null);
    await flush();
    expect(native.calls.map((c) => [c.command, c.args])).toEqual([
      ['set_window_document', { path: null }],
      ['window_start_path', { listening: true }],
    ]);
    native.calls[1].resolve({});
    await startUp;
  });

  it('settled waits for what was queued so far, not for later registrations', async () => {
    const native = fakeNative();
    const queue = createRegistrationQueue(createWindowRegistry(native.invoke));
    let settled = false;
    void queue.register('/a.md');
    void queue.register('/b.md');
    void queue.settled().then(() => {
      settled = true;
    });
    void queue.register('/c.md');

    await flush();
    native.calls[0].resolve(null);
    await flush();
    expect(settled).toBe(false);
    native.calls[1].resolve(null);
    await flush();
    expect(settled).toBe(true);
    expect(native.calls.map((c) => c.args?.path)).toEqual(['/a.md', '/b.md', '/c.md']);
  });

  it('settled resolves at once when nothing was queued', async () => {
    const queue = createRegistrationQueue(createWindowRegistry(fakeNative().invoke));
    await expect(queue.settled()).resolves.toBeUndefined();
  });
});

describe('registrationListener', () => {
  it('queues the current path for every event but a reload', async () => {
    const native = fakeNative();
    const queue = createRegistrationQueue(createWindowRegistry(native.invoke));
    let current: string | null = null;
    const listener = registrationListener(queue, () => current);

    listener({ reload: false }); // the untitled start
    current = '/docs/a.md';
    listener({ reload: true }); // a reload keeps the file: nothing sent
    listener({ reload: false });
    current = '/docs/b.md';
    listener({ reload: false }); // renamed

    for (let i = 0; i < 3; i++) {
      await flush();
      native.calls[i]?.resolve(null);
    }
    await queue.settled();
    expect(native.calls.map((c) => c.args?.path)).toEqual([null, '/docs/a.md', '/docs/b.md']);
  });
});
