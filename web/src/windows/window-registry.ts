/**
 * The window-document register on the page side: tells the native side which file this window
 * shows, one registration at a time and in the order the document session reported them.
 */

/** Calls a native command by name with its arguments; resolves with its answer, rejects with its error text. */
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The console message of a registration that failed. */
export const REGISTRATION_FAILED = "Could not register the window's document";

export interface WindowRegistry {
  /** Registers `path` (null: an untitled document) as this window's document. */
  setWindowDocument(path: string | null): Promise<void>;
}

export function createWindowRegistry(invoke: Invoke): WindowRegistry {
  return {
    async setWindowDocument(path) {
      await invoke('set_window_document', { path });
    },
  };
}

export interface RegistrationQueue {
  /**
   * Queues a registration: it starts once every earlier one has finished, successful or not. The
   * promise resolves when it has finished; a failure is logged, never rejected.
   */
  register(path: string | null): Promise<void>;
  /** Resolves when every registration queued so far has finished. */
  settled(): Promise<void>;
}

export type Logger = (message: string, error: unknown) => void;

const logToConsole: Logger = (message, error) => console.error(message, error);

export function createRegistrationQueue(registry: WindowRegistry, log: Logger = logToConsole): RegistrationQueue {
  let tail: Promise<void> = Promise.resolve();
  return {
    register(path) {
      tail = tail
        .then(() => registry.setWindowDocument(path))
        .catch((error: unknown) => {
          try {
            log(REGISTRATION_FAILED, error);
          } catch {
            // A broken logger must not stop the registrations after this one.
          }
        });
      return tail;
    },
    settled() {
      return tail;
    },
  };
}

/** The part of a document event the register looks at. */
export interface DocumentEventLike {
  reload: boolean;
}

/**
 * A document-session listener that queues a registration of the session's current path for every
 * event but a reload (a reload keeps the same file).
 */
export function registrationListener(
  queue: RegistrationQueue,
  currentPath: () => string | null,
): (event: DocumentEventLike) => void {
  return (event) => {
    if (!event.reload) void queue.register(currentPath());
  };
}
