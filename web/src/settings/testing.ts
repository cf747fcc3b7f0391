// A fake of the native settings side for the tests of the pages' settings users.
import type { SettingsPatch } from './schema';
import type { SettingsBackend } from './store';

/**
 * The native side as the pages see it: one stored object that patches are merged into, and
 * "settings-changed" with the whole object sent to every page after each write.
 */
export class FakeNative {
  stored: Record<string, unknown>;
  failure: string | null = null;
  /** While set, writes wait until `flush` lets them land, in order. */
  holdUpdates = false;
  private readonly held: (() => void)[] = [];
  readonly log: string[] = [];
  private readonly pages = new Set<(payload: unknown) => void>();

  constructor(stored: Record<string, unknown> = {}) {
    this.stored = stored;
  }

  /** A backend of one page; `read` resolves only when `release` is called if `holdRead` is set. */
  backend(options: { holdRead?: boolean } = {}): SettingsBackend & { release(): void } {
    let release = (): void => {};
    const held = new Promise<void>((resolve) => {
      release = resolve;
    });
    return {
      release,
      read: async () => {
        this.log.push('read');
        if (options.holdRead) await held;
        return structuredClone(this.stored);
      },
      update: async (patch: SettingsPatch) => {
        await Promise.resolve();
        if (this.holdUpdates) await new Promise<void>((resolve) => this.held.push(resolve));
        if (this.failure) throw this.failure;
        this.stored = { ...this.stored, ...patch };
        this.send(this.stored);
      },
      onChanged: async (listener) => {
        this.log.push('subscribe');
        this.pages.add(listener);
        return () => this.pages.delete(listener);
      },
      openPreferences: async () => {},
    };
  }

  get listening(): number {
    return this.pages.size;
  }

  /** Lets the held writes land, oldest first, and waits for their events. */
  async flush(): Promise<void> {
    while (this.held.length > 0) {
      this.held.shift()?.();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }

  send(payload: unknown): void {
    for (const page of this.pages) page(structuredClone(payload));
  }
}
