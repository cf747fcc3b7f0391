/**
 * The window start-up: listens for the paths of later starts, takes this window's start file or
 * folder, opens it, and queues the waiting paths and later ones to open one after another.
 */

import type { WindowRegistry } from './window-registry';
import {
  createWindowsController,
  type PristineCheck,
  type StartPath,
  type WindowsController,
  type WindowsHost,
} from './windows-host';

/** Opens a folder in this window's workspace. */
export type FolderOpener = (path: string) => Promise<unknown>;

/** What the queue opens files with: the documents opener. */
export interface PathOpener {
  open(path: string, mode: 'auto'): Promise<unknown>;
}

/** The paths of later starts, opened strictly one after another once `start` was called. */
export class OpenPathsQueue {
  private tail: Promise<void>;
  private begin!: (context: { documents: PathOpener; openFolder?: FolderOpener }) => void;
  private readonly started: Promise<{ documents: PathOpener; openFolder?: FolderOpener }>;

  constructor() {
    this.started = new Promise((resolve) => (this.begin = resolve));
    this.tail = Promise.resolve();
  }

  add(paths: readonly StartPath[]): void {
    for (const start of paths) {
      this.tail = this.tail.then(async () => {
        const { documents, openFolder } = await this.started;
        try {
          if (!start.folder) await documents.open(start.path, 'auto');
          else if (openFolder) await openFolder(start.path);
          else console.error('Folders cannot be opened in this window', start.path);
        } catch (error) {
          console.error(`Could not open ${start.path}`, error);
        }
      });
    }
  }

  /** Lets the queue run; called once. */
  start(context: { documents: PathOpener; openFolder?: FolderOpener }): void {
    this.begin(context);
  }

  /** Resolves when every path queued so far was handled (for tests and orderly shutdown). */
  idle(): Promise<void> {
    return this.tail;
  }
}

/** What the window start-up asks of the document session. */
export interface StartSession extends PristineCheck {
  openPath(path: string, options: { confirm?: boolean }): Promise<boolean>;
}

export interface StartWindowOptions {
  /** The window service; none when the page does not run inside the desktop program. */
  host: WindowsHost | undefined;
  session: StartSession;
  registry: WindowRegistry;
  openFolder?: FolderOpener;
  openPaths?: OpenPathsQueue;
  /**
   * The listen for the paths of later starts (`listenForOpenPaths`), asked for ahead so that its
   * round trip overlaps the start-up's earlier steps; without it the start-up listens first itself.
   */
  listening?: Promise<boolean>;
}

/** What the window start-up gives once this window's start path is known. */
export interface WindowStarted {
  /** The command context's `windows` member. */
  controller: WindowsController;
  /** Settles once the start file or folder was opened, or failed to; never rejects. */
  opened: Promise<void>;
}

/**
 * Listens for later starts and asks for the start path, then answers at once: the start file,
 * which may take long to load, opens in the background, and `opened` tells when it is done.
 */
export async function startWindow(options: StartWindowOptions): Promise<WindowStarted | undefined> {
  const { host, session, registry, openFolder, openPaths } = options;
  if (!host) return undefined;

  // The listener is in place before the native side is told this page listens.
  const listening = await (options.listening ?? listenForOpenPaths(host, openPaths));

  let start: StartPath | null = null;
  try {
    const answer = await host.startPath(listening);
    start = answer.start;
    openPaths?.add(answer.pending);
  } catch (error) {
    console.error('Could not get the file of this window', error);
  }

  return { controller: createWindowsController(host, session), opened: openStart(start, session, registry, openFolder) };
}

/**
 * Hands the paths of later starts to the queue; resolves whether the page listens for them (none
 * without a queue or a host; a failure is logged). The native side keeps them until the page asks
 * for its start path.
 */
export async function listenForOpenPaths(host: WindowsHost | undefined, openPaths: OpenPathsQueue | undefined): Promise<boolean> {
  if (!host || !openPaths) return false;
  try {
    await host.onOpenPaths((paths) => openPaths.add(paths));
    return true;
  } catch (error) {
    console.error('Could not listen for files from a second start', error);
    return false;
  }
}

/** Opens the start folder or file; every failure is logged here. */
async function openStart(
  start: StartPath | null,
  session: StartSession,
  registry: WindowRegistry,
  openFolder: FolderOpener | undefined,
): Promise<void> {
  if (start?.folder) {
    if (!openFolder) {
      console.error('Folders cannot be opened in this window', start.path);
    } else {
      try {
        await openFolder(start.path);
      } catch (error) {
        console.error('Could not open the folder of this window', error);
      }
    }
  } else if (start) {
    let opened = false;
    try {
      opened = await session.openPath(start.path, { confirm: false });
    } catch (error) {
      console.error('Could not open the file of this window', error);
    }
    if (!opened) {
      // The native side then stops counting the file as shown by this window.
      try {
        await registry.setWindowDocument(null);
      } catch (error) {
        console.error("Could not register the window's document", error);
      }
    }
  }
}
