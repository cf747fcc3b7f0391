import { describe, expect, it, vi } from 'vitest';
import { OpenPathsQueue, startWindow } from './start-window';
import { readStartPaths, type StartPath, type WindowsHost } from './windows-host';

describe('start paths from the native side', () => {
  it.each([
    ['not a list', { path: '/a.md', folder: false }, []],
    ['entries without a path or a boolean folder', [{ path: '', folder: false }, { path: '/a.md', folder: 'no' }, { path: '/b', folder: true }, null], [{ path: '/b', folder: true }]],
  ])('%s', (_name, payload, expected) => {
    expect(readStartPaths(payload)).toEqual(expected);
  });
});

describe('the queue of paths from later starts', () => {
  it('waits for start, then opens one path after another; a failure is logged and the next goes on', async () => {
    const opened: string[] = [];
    const queue = new OpenPathsQueue();
    queue.add([{ path: '/n/a.md', folder: false }, { path: '/n/bad.md', folder: false }]);
    queue.add([{ path: '/n/folder', folder: true }, { path: '/n/c.md', folder: false }]);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await Promise.resolve();
    expect(opened).toEqual([]);
    queue.start({
      documents: {
        open: async (path) => {
          await new Promise((resolve) => setTimeout(resolve, path.endsWith('a.md') ? 20 : 0));
          if (path.endsWith('bad.md')) throw new Error('unreadable');
          opened.push(path);
          return true;
        },
      },
      openFolder: async (path) => void opened.push(`folder ${path}`),
    });
    await queue.idle();
    expect(opened).toEqual(['/n/a.md', 'folder /n/folder', '/n/c.md']);
    expect(error.mock.calls.map((call) => call[0])).toEqual(['Could not open /n/bad.md']);
    error.mockRestore();
  });
});

function fakeWindowsHost(answer: { start: StartPath | null; pending: StartPath[] }, log: string[]): WindowsHost {
  return {
    open: vi.fn(async () => 'doc-1'),
    focusWith: vi.fn(async () => false),
    closeAll: vi.fn(async () => {}),
    startPath: vi.fn(async (listening?: boolean) => {
      log.push(`start path, listening ${listening}`);
      return answer;
    }),
    onOpenPaths: vi.fn(async () => void log.push('listening')),
  };
}

describe('the window start-up', () => {
  it('listens before it asks, opens the start file without a question, and queues the waiting paths', async () => {
    const log: string[] = [];
    const host = fakeWindowsHost({ start: { path: '/n/a.md', folder: false }, pending: [{ path: '/n/b.md', folder: false }] }, log);
    const session = { openPath: vi.fn(async () => true), isPristineUntitled: () => true };
    const registry = { setWindowDocument: vi.fn(async () => {}) };
    const queue = new OpenPathsQueue();
    const add = vi.spyOn(queue, 'add');
    const started = await startWindow({ host, session, registry, openPaths: queue });
    await started?.opened;
    expect(log).toEqual(['listening', 'start path, listening true']);
    expect(session.openPath).toHaveBeenCalledWith('/n/a.md', { confirm: false });
    expect(registry.setWindowDocument).not.toHaveBeenCalled();
    expect(add).toHaveBeenCalledWith([{ path: '/n/b.md', folder: false }]);
    expect(started?.controller.opensInNew()).toBe(false);
  });

  it('a start file that does not open unregisters it; a failed subscription declines later paths', async () => {
    const log: string[] = [];
    const host = fakeWindowsHost({ start: { path: '/n/gone.md', folder: false }, pending: [] }, log);
    host.onOpenPaths = vi.fn(async () => {
      throw new Error('no events');
    });
    const session = { openPath: vi.fn(async () => false), isPristineUntitled: () => false };
    const registry = { setWindowDocument: vi.fn(async () => {}) };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const started = await startWindow({ host, session, registry, openPaths: new OpenPathsQueue() });
    await started?.opened;
    expect(log).toEqual(['start path, listening false']);
    expect(registry.setWindowDocument).toHaveBeenCalledWith(null);
    expect(error.mock.calls.map((call) => call[0])).toEqual(['Could not listen for files from a second start']);
    expect(started?.controller.opensInNew()).toBe(true);
    error.mockRestore();
  });

  it.each([
    { listened: true, asked: 'start path, listening true' },
    { listened: false, asked: 'start path, listening false' },
  ])('a listen asked for ahead is waited for and not asked again (listening $listened)', async ({ listened, asked }) => {
    const log: string[] = [];
    const host = fakeWindowsHost({ start: null, pending: [] }, log);
    let listen!: (listening: boolean) => void;
    const listening = new Promise<boolean>((resolve) => (listen = resolve));
    const session = { openPath: vi.fn(async () => true), isPristineUntitled: () => true };
    const starting = startWindow({ host, session, registry: { setWindowDocument: vi.fn(async () => {}) }, openPaths: new OpenPathsQueue(), listening });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(log).toEqual([]);
    listen(listened);
    await (await starting)?.opened;
    expect(log).toEqual([asked]);
    expect(host.onOpenPaths).not.toHaveBeenCalled();
  });

  it('a start folder goes to the folder opener, or is reported when the window has none', async () => {
    const start = { path: '/n', folder: true };
    const session = { openPath: vi.fn(async () => true), isPristineUntitled: () => true };
    const registry = { setWindowDocument: vi.fn(async () => {}) };
    const openFolder = vi.fn(async () => true);
    await (await startWindow({ host: fakeWindowsHost({ start, pending: [] }, []), session, registry, openFolder }))?.opened;
    expect(openFolder).toHaveBeenCalledWith('/n');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await (await startWindow({ host: fakeWindowsHost({ start, pending: [] }, []), session, registry }))?.opened;
    expect(error).toHaveBeenCalledWith('Folders cannot be opened in this window', '/n');
    expect(session.openPath).not.toHaveBeenCalled();
    error.mockRestore();
  });
});

/** Ends an open that the test holds back. */
interface Finish {
  resolve(opened: boolean): void;
  reject(error: unknown): void;
}

describe('a start file that takes long to load', () => {
  it.each([
    { outcome: 'opens', open: (finish: Finish) => finish.resolve(true), unregistered: false, logged: [] },
    { outcome: 'cannot be read', open: (finish: Finish) => finish.resolve(false), unregistered: true, logged: [] },
    { outcome: 'throws', open: (finish: Finish) => finish.reject(new Error('editor gave up')), unregistered: true, logged: ['Could not open the file of this window'] },
  ])('the controller comes before the load ends; when the file $outcome, opened settles after it', async ({ open, unregistered, logged }) => {
    let finish!: Finish;
    const held = () => new Promise<boolean>((resolve, reject) => (finish = { resolve, reject }));
    const session = { openPath: vi.fn(held), isPristineUntitled: () => true };
    const order: string[] = [];
    const registry = { setWindowDocument: vi.fn(async () => void order.push('unregistered')) };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const started = await startWindow({
      host: fakeWindowsHost({ start: { path: '/n/long.md', folder: false }, pending: [] }, []),
      session,
      registry,
      openPaths: new OpenPathsQueue(),
    });
    expect(started?.controller.opensInNew()).toBe(false);
    expect(session.openPath).toHaveBeenCalledWith('/n/long.md', { confirm: false });
    void started?.opened.then(() => order.push('opened'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual([]);

    open(finish);
    await started?.opened;
    expect(order).toEqual(unregistered ? ['unregistered', 'opened'] : ['opened']);
    expect(registry.setWindowDocument.mock.calls).toEqual(unregistered ? [[null]] : []);
    expect(error.mock.calls.map((call) => call[0])).toEqual(logged);
    error.mockRestore();
  });
});
