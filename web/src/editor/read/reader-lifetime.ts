import type { BackgroundReader } from './background-read';

// When the background reader's workers live. Each holds the whole Markdown stack (tens of MB), and
// only long texts use them, so a window starts them at the first long text it opens, saves or
// pastes, warms them then for the next one, and ends them once they have been idle a while: a window
// with short notes runs none.

/** How long the workers are kept with nothing to do, after their last use. */
export const READER_IDLE_MS = 90_000;

export interface ReaderLifetime {
  /** The reader, started now when it is not running; null where the page cannot run workers. */
  use(): BackgroundReader | null;
  /** The reader when it is running, without starting it. */
  running(): BackgroundReader | null;
  /** Ends the reader now, if it runs. */
  end(): void;
}

/**
 * Keeps the reader that `start` makes while it is used: it is ended once no request of it is under
 * way and `idleMs` have passed since it was last asked for. A caller that kept the ended reader gets
 * its requests refused as a stopped reader's, and reads on the page as it does then.
 */
export function readerLifetime(start: () => BackgroundReader | null, idleMs = READER_IDLE_MS): ReaderLifetime {
  let reader: BackgroundReader | null = null;
  let lastUse = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const end = (): void => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    reader?.stop?.();
    reader = null;
  };
  const watch = (wait: number): void => {
    timer = setTimeout(() => {
      timer = null;
      if (!reader) return;
      const quiet = Date.now() - lastUse;
      if (reader.busy?.() || quiet < idleMs) watch(Math.max(1000, idleMs - quiet));
      else end();
    }, wait);
  };

  return {
    use() {
      lastUse = Date.now();
      if (!reader) {
        reader = start();
        // A reader that cannot be ended is kept, as before.
        if (reader?.stop && timer === null) watch(idleMs);
      }
      return reader;
    },
    running: () => reader,
    end,
  };
}
