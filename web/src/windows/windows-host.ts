/**
 * The page's service over the native window commands and the event "open-paths", and the command
 * context's `windows` member made from it.
 */

import type { Invoke } from './window-registry';

/** A file or folder that a window is to open. */
export interface StartPath {
  path: string;
  folder: boolean;
}

/** This window's start path (given once) and the paths of later starts that waited for it. */
export interface WindowStart {
  start: StartPath | null;
  pending: StartPath[];
}

/** Listens to a native event; resolves, once listening, with the function that ends it. */
export type Listen = (event: string, handler: (payload: unknown) => void) => Promise<unknown>;

export const openPathsEvent = 'open-paths';

/** A start path as the page accepts it: a non-empty `path` text and a boolean `folder`; else null. */
export function readStartPath(value: unknown): StartPath | null {
  if (typeof value !== 'object' || value === null) return null;
  const { path, folder } = value as Record<string, unknown>;
  if (typeof path !== 'string' || path === '' || typeof folder !== 'boolean') return null;
  return { path, folder };
}

/** The start paths of a list; entries that are no start path are dropped, a non-list gives none. */
export function readStartPaths(value: unknown): StartPath[] {
  if (!Array.isArray(value)) return [];
  return value.map(readStartPath).filter((start): start is StartPath => start !== null);
}

export interface WindowsHost {
  /** Opens a window for the file (or an empty one for null), or brings the one showing it to the front; its label. */
  open(path: string | null): Promise<string>;
  /** True when another window shows the file and was brought to the front. */
  focusWith(path: string): Promise<boolean>;
  closeAll(): Promise<void>;
  /** This window's start path and the paths waiting for it; `listening` says whether the page takes later ones. */
  startPath(listening?: boolean): Promise<WindowStart>;
  /** Hands every non-empty list of paths of a later start to the listener; resolves once listening. */
  onOpenPaths(listener: (paths: StartPath[]) => void): Promise<void>;
}

export function createWindowsHost(invoke: Invoke, listen: Listen): WindowsHost {
  return {
    async open(path) {
      return String(await invoke('open_window', { path }));
    },
    async focusWith(path) {
      return (await invoke('focus_window_with', { path })) === true;
    },
    async closeAll() {
      await invoke('close_all_windows', {});
    },
    async startPath(listening = true) {
      const answer = await invoke('window_start_path', { listening });
      if (typeof answer !== 'object' || answer === null) return { start: null, pending: [] };
      const { start, pending } = answer as Record<string, unknown>;
      return { start: readStartPath(start), pending: readStartPaths(pending) };
    },
    async onOpenPaths(listener) {
      await listen(openPathsEvent, (payload) => {
        const paths = readStartPaths(payload);
        if (paths.length > 0) listener(paths);
      });
    },
  };
}

/** What the windows controller asks of the window's document session. */
export interface PristineCheck {
  isPristineUntitled(): boolean;
}

/** The command context's `windows` member. */
export interface WindowsController {
  /** Opens a new window for the path, or an empty one. */
  openNew(path?: string): Promise<void>;
  /** Brings another window that shows the path, or is about to, to the front; true when there is one. */
  focusExisting(path: string): Promise<boolean>;
  closeAll(): Promise<void>;
  /** True unless this window shows a pristine untitled document. */
  opensInNew(): boolean;
}

export function createWindowsController(host: WindowsHost, session: PristineCheck): WindowsController {
  return {
    async openNew(path) {
      await host.open(path ?? null);
    },
    focusExisting: (path) => host.focusWith(path),
    closeAll: () => host.closeAll(),
    opensInNew: () => !session.isPristineUntitled(),
  };
}
