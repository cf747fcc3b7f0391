import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from './testing';
import { defaultSettings, type Settings, type SettingsPatch } from './schema';
import {
  createSettingsBackend,
  createSettingsStore,
  type SettingsBackend,
  type SettingsBridge,
} from './store';
import { waitFor } from '../test-wait';


afterEach(() => {
  vi.restoreAllMocks();
});

describe('createSettingsStore', () => {
  it('subscribes before it reads, then holds the normalised stored settings', async () => {
    const native = new FakeNative({ zoom: 120, theme: 't'.repeat(129), olderKey: 1 });
    const store = await createSettingsStore(native.backend());
    expect(native.log).toEqual(['subscribe', 'read']);
    expect(store.current()).toEqual({ ...defaultSettings, zoom: 120 });
  });

  it('asks for the stored settings without waiting for the subscription to be answered', async () => {
    const native = new FakeNative({ zoom: 120 });
    const backend = native.backend();
    let answer = (): void => {};
    const subscribe = backend.onChanged.bind(backend);
    backend.onChanged = (listener) => {
      const subscribed = subscribe(listener);
      return new Promise((resolve) => {
        answer = () => resolve(subscribed);
      });
    };
    const creating = createSettingsStore(backend);
    await vi.waitFor(() => expect(native.log).toEqual(['subscribe', 'read']));
    answer();
    expect((await creating).current().zoom).toBe(120);
  });

  it('lets an event that arrives during the first read decide', async () => {
    const native = new FakeNative({ zoom: 120 });
    const backend = native.backend({ holdRead: true });
    const creating = createSettingsStore(backend);
    await waitFor(() => expect(native.log).toEqual(['subscribe', 'read']));
    native.send({ zoom: 150 });
    backend.release();
    expect((await creating).current().zoom).toBe(150);
  });

  it('fails when the first read fails, and stops listening', async () => {
    const native = new FakeNative();
    const backend = native.backend();
    backend.read = () => Promise.reject('could not read the settings');
    await expect(createSettingsStore(backend)).rejects.toBe('could not read the settings');
    expect(native.listening).toBe(0);
  });

  it('changes only when the event comes back, for its own writes too', async () => {
    const native = new FakeNative();
    const backend = native.backend();
    const update = vi.spyOn(backend, 'update');
    const store = await createSettingsStore(backend);
    const seen: Settings[] = [];
    store.subscribe((settings) => seen.push(settings));

    const writing = store.update({ zoom: 110 });
    expect(update).toHaveBeenCalledWith({ zoom: 110 });
    expect(store.current().zoom).toBe(100);
    await writing;
    expect(store.current().zoom).toBe(110);
    expect(seen.map((settings) => settings.zoom)).toEqual([110]);
  });

  it('passes a refused write on and stays unchanged', async () => {
    const native = new FakeNative({ zoom: 120 });
    const store = await createSettingsStore(native.backend());
    const listener = vi.fn();
    store.subscribe(listener);
    native.failure = 'Settings may be at most 1 MB';
    await expect(store.update({ pandocPath: 'x' })).rejects.toBe('Settings may be at most 1 MB');
    expect(store.current()).toEqual({ ...defaultSettings, zoom: 120 });
    expect(listener).not.toHaveBeenCalled();
  });

  it.each([
    ['the value already shown', { zoom: 120 }],
    ['a key the schema does not know', { zoom: 120, fontSize: 14 }],
    ['an invalid value over the default', { zoom: 120, theme: 5 }],
  ])('calls nobody for an event that normalises to the same settings: %s', async (_name, payload) => {
    const native = new FakeNative({ zoom: 120 });
    const store = await createSettingsStore(native.backend());
    const listener = vi.fn();
    store.subscribe(listener);
    native.send(payload);
    expect(listener).not.toHaveBeenCalled();
  });

  it('turns a payload that is not an object into the defaults', async () => {
    const native = new FakeNative({ zoom: 120 });
    const store = await createSettingsStore(native.backend());
    const listener = vi.fn();
    store.subscribe(listener);
    native.send(['zoom', 130]);
    expect(store.current()).toEqual(defaultSettings);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('gives every listener its own copy, in the order of subscription', async () => {
    const native = new FakeNative();
    const store = await createSettingsStore(native.backend());
    const calls: string[] = [];
    store.subscribe((settings) => {
      calls.push(`first ${settings.zoom}`);
      settings.zoom = 999;
    });
    store.subscribe((settings) => calls.push(`second ${settings.zoom}`));
    native.send({ zoom: 130 });
    expect(calls).toEqual(['first 130', 'second 130']);
    expect(store.current().zoom).toBe(130);

    const copy = store.current();
    copy.zoom = 50;
    expect(store.current().zoom).toBe(130);
  });

  it('keeps calling the other listeners when one fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const native = new FakeNative();
    const store = await createSettingsStore(native.backend());
    const after = vi.fn();
    store.subscribe(() => {
      throw new Error('broken listener');
    });
    store.subscribe(after);
    native.send({ zoom: 140 });
    expect(after).toHaveBeenCalledWith(expect.objectContaining({ zoom: 140 }));
    expect(error).toHaveBeenCalledTimes(1);
    expect(String(error.mock.calls[0]?.[0])).toContain('broken listener');
  });

  it('removes listeners, also while a change is being delivered', async () => {
    const native = new FakeNative();
    const store = await createSettingsStore(native.backend());
    const calls: string[] = [];
    const removeSecond = store.subscribe((settings) => calls.push(`second ${settings.zoom}`));
    const removeFirst = store.subscribe((settings) => {
      calls.push(`first ${settings.zoom}`);
      removeSecond();
    });
    const late = store.subscribe((settings) => calls.push(`late ${settings.zoom}`));
    late();
    late();
    native.send({ zoom: 110 });
    native.send({ zoom: 120 });
    removeFirst();
    native.send({ zoom: 130 });
    expect(calls).toEqual(['second 110', 'first 110', 'first 120']);
  });

  it('still calls the later listeners when an earlier one removes itself', async () => {
    const native = new FakeNative();
    const store = await createSettingsStore(native.backend());
    const calls: number[] = [];
    const removeOnce = store.subscribe((settings) => {
      calls.push(settings.zoom);
      removeOnce();
    });
    store.subscribe((settings) => calls.push(-settings.zoom));
    native.send({ zoom: 110 });
    native.send({ zoom: 120 });
    expect(calls).toEqual([110, -110, -120]);
  });

  it('treats one function subscribed twice as two subscriptions', async () => {
    const native = new FakeNative();
    const store = await createSettingsStore(native.backend());
    const listener = vi.fn();
    const removeOne = store.subscribe(listener);
    store.subscribe(listener);
    removeOne();
    native.send({ zoom: 110 });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('brings every window the writes of every other, each patch merged', async () => {
    const native = new FakeNative({ theme: 'Dark' });
    const documentWindow = await createSettingsStore(native.backend());
    const preferences = await createSettingsStore(native.backend());
    const followed: number[] = [];
    documentWindow.subscribe((settings) => followed.push(settings.zoom));

    await Promise.all([preferences.update({ zoom: 150 }), documentWindow.update({ autoSave: true })]);
    for (const store of [documentWindow, preferences]) {
      expect(store.current()).toEqual({ ...defaultSettings, theme: 'Dark', zoom: 150, autoSave: true });
    }
    expect(followed.at(-1)).toBe(150);
  });
});

describe('createSettingsBackend', () => {
  function fakeBridge(answer: (command: string) => unknown) {
    const calls: [string, Record<string, unknown> | undefined][] = [];
    const listeners = new Map<string, (payload: unknown) => void>();
    const unlisten = vi.fn();
    const bridge: SettingsBridge = {
      invoke: async (command, args) => {
        calls.push([command, args]);
        return answer(command);
      },
      listen: async (event, handler) => {
        listeners.set(event, handler);
        return unlisten;
      },
    };
    return { bridge, calls, listeners, unlisten };
  }

  it('reads, writes and opens the preferences through the settings commands', async () => {
    const { bridge, calls } = fakeBridge((command) => (command === 'read_settings' ? { zoom: 5 } : null));
    const backend = createSettingsBackend(bridge);
    expect(await backend.read()).toEqual({ zoom: 5 });
    expect(await backend.update({ zoom: 110, recentFiles: ['/a.md'] })).toBeUndefined();
    expect(await backend.openPreferences()).toBeUndefined();
    expect(calls).toEqual([
      ['read_settings', undefined],
      ['update_settings', { patch: { zoom: 110, recentFiles: ['/a.md'] } }],
      ['open_preferences', undefined],
    ]);
  });

  it('rejects a write with the command error text', async () => {
    const { bridge } = fakeBridge(() => {
      throw 'Settings may have at most 1000 keys';
    });
    await expect(createSettingsBackend(bridge).update({ zoom: 110 })).rejects.toBe(
      'Settings may have at most 1000 keys',
    );
  });

  it('follows "settings-changed" until the subscription ends', async () => {
    const { bridge, listeners, unlisten } = fakeBridge(() => null);
    const received: unknown[] = [];
    const stop = await createSettingsBackend(bridge).onChanged((payload) => received.push(payload));
    listeners.get('settings-changed')?.({ zoom: 120 });
    expect(received).toEqual([{ zoom: 120 }]);
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
