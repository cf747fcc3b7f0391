/**
 * The page's settings: the backend over the native settings commands and the event
 * "settings-changed", and the store, the page's normalised copy that changes only when that event
 * arrives (also for the page's own writes), so that every window follows one order of changes.
 */
import { errorText } from '../errors';
import { normaliseSettings, sameSettings, type Settings, type SettingsPatch } from './schema';

/** The page side of the native bridge that the backend needs. */
export interface SettingsBridge {
  /** Calls a native command; rejects with its error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a native event; resolves, once subscribed, with a function that ends it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export interface SettingsBackend {
  /** The stored settings object as the native side has it (unchecked). */
  read(): Promise<unknown>;
  /** Resolves once the file is written and the event sent; rejects with the command's error text. */
  update(patch: SettingsPatch): Promise<void>;
  /** Subscribes to "settings-changed"; the listener receives the whole stored object, unchecked. */
  onChanged(listener: (payload: unknown) => void): Promise<() => void>;
  /** Opens the preferences window, or brings it to the front. */
  openPreferences(): Promise<void>;
}

export function createSettingsBackend(bridge: SettingsBridge): SettingsBackend {
  return {
    read: () => bridge.invoke('read_settings'),
    async update(patch) {
      await bridge.invoke('update_settings', { patch });
    },
    onChanged: (listener) => bridge.listen('settings-changed', listener),
    async openPreferences() {
      await bridge.invoke('open_preferences');
    },
  };
}

export type SettingsListener = (settings: Settings) => void;

export interface SettingsStore {
  /** A shallow copy of the page's settings. */
  current(): Settings;
  /** Hands the patch to the backend; the store changes when "settings-changed" comes back. */
  update(patch: SettingsPatch): Promise<void>;
  /** Adds a listener, called with its own copy of every new settings object; returns its removal. */
  subscribe(listener: SettingsListener): () => void;
}

/**
 * Builds the page's store: subscribes to the changes first, then reads the stored settings. An
 * event that arrives before the read answers is newer than that answer, which is then dropped.
 */
export async function createSettingsStore(backend: SettingsBackend): Promise<SettingsStore> {
  let settings = normaliseSettings({});
  // One entry per subscription, so that a function subscribed twice is removed once at a time.
  const listeners: { listener: SettingsListener }[] = [];
  let eventSeen = false;

  // The subscription is asked for first and the read right after it, without waiting for its answer:
  // the host answers a page's calls in the order they were sent, so no change falls between them,
  // and the window's start-up waits for one round trip instead of two.
  const listening = backend.onChanged((payload) => {
    eventSeen = true;
    const next = normaliseSettings(payload);
    if (sameSettings(next, settings)) return;
    settings = next;
    for (const entry of [...listeners]) {
      try {
        entry.listener({ ...settings });
      } catch (error) {
        console.error(`A settings listener failed: ${errorText(error)}`);
      }
    }
  });

  const reading = backend.read();
  // A refused subscription fails the start-up; the read's own answer is then of no use.
  reading.catch(() => {});
  const stopListening = await listening;
  let stored: unknown;
  try {
    stored = await reading;
  } catch (error) {
    stopListening();
    throw error;
  }
  if (!eventSeen) settings = normaliseSettings(stored);

  return {
    current: () => ({ ...settings }),
    update: (patch) => backend.update(patch),
    subscribe(listener) {
      const entry = { listener };
      listeners.push(entry);
      return () => {
        const index = listeners.indexOf(entry);
        if (index >= 0) listeners.splice(index, 1);
      };
    },
  };
}
