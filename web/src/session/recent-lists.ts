/**
 * The recent files and folders of File › Open Recent, kept in the settings `recentFiles` and
 * `recentFolders`: newest first, at most 20 entries of at most 1,024 characters each.
 */

import type { FileStat } from './naming';
import { samePath } from '../files/names';
import type { DocumentEvent } from './session';

export const recentLimit = 20;
export const recentPathLimit = 1024;

export interface RecentEntry {
  path: string;
  kind: 'file' | 'folder';
}

interface RecentPatch {
  recentFiles?: string[];
  recentFolders?: string[];
}

/** What the recent lists ask of the settings store. */
export interface RecentSettings {
  current(): { recentFiles: readonly string[]; recentFolders: readonly string[] };
  subscribe(listener: (settings: { recentFiles: readonly string[]; recentFolders: readonly string[] }) => void): unknown;
  update(patch: RecentPatch): Promise<void>;
}

export interface RecentSession {
  currentPath(): string | null;
  onDocument(listener: (event: DocumentEvent) => unknown): unknown;
}

/** The open folder of the window, when the page has one. */
export interface RecentWorkspace {
  root(): string | null;
  onRootChange(listener: (root: string | null) => void): unknown;
  openFolder(path: string): Promise<boolean>;
}

export interface RecentOpener {
  open(path: string, mode?: string): Promise<boolean>;
}

export interface RecentListsOptions {
  settings: RecentSettings;
  session: RecentSession;
  workspace?: RecentWorkspace;
  opener: RecentOpener;
  stat(path: string): Promise<FileStat | null>;
  showError(message: string): Promise<unknown>;
  /** Runs after each change of either list (the page rebuilds the menu). */
  onChange?: () => void;
}

/** The list with `path` at the front and every equal entry elsewhere removed, cut to the limit. */
export function withFront(list: readonly string[], path: string): string[] {
  if (path === '' || path.length > recentPathLimit) return [...list];
  return [path, ...list.filter((entry) => !samePath(entry, path))].slice(0, recentLimit);
}

export function without(list: readonly string[], path: string): string[] {
  return list.filter((entry) => !samePath(entry, path));
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry === b[i]);
}

export class RecentLists {
  private files: string[];
  private folders: string[];
  private writes: Promise<void> = Promise.resolve();
  private pending = 0;
  private written: RecentPatch[] = [];
  private lastPath: string | null;

  constructor(private readonly options: RecentListsOptions) {
    const { settings, session, workspace } = options;
    this.files = [...settings.current().recentFiles];
    this.folders = [...settings.current().recentFolders];
    settings.subscribe((current) => {
      if (this.pending === 0) this.takeOver(current, []);
    });

    this.lastPath = session.currentPath();
    if (this.lastPath !== null) this.store({ recentFiles: withFront(this.files, this.lastPath) });
    const root = workspace?.root() ?? null;
    if (root !== null) this.store({ recentFolders: withFront(this.folders, root) });
    workspace?.onRootChange((folder) => {
      if (folder !== null) this.store({ recentFolders: withFront(this.folders, folder) });
    });
    session.onDocument((event) => this.followDocument(event));
  }

  list(): RecentEntry[] {
    return [
      ...this.files.map((path): RecentEntry => ({ path, kind: 'file' })),
      ...this.folders.map((path): RecentEntry => ({ path, kind: 'folder' })),
    ];
  }

  async open(path: string, mode = 'auto'): Promise<boolean> {
    const file = this.files.find((entry) => samePath(entry, path));
    if (file !== undefined) {
      let status: FileStat | null | undefined;
      try {
        status = await this.options.stat(file);
      } catch (error) {
        console.error('Could not check a recent file', error);
      }
      if (status === null) {
        this.store({ recentFiles: without(this.files, file) });
        await this.options.showError(`Could not open ${path}: the file does not exist. It was removed from the list.`);
        return false;
      }
      const opened = await this.options.opener.open(file, mode);
      if (opened) this.store({ recentFiles: withFront(this.files, file) });
      return opened;
    }
    const folder = this.folders.find((entry) => samePath(entry, path));
    if (folder !== undefined && this.options.workspace) {
      if (await this.options.workspace.openFolder(folder)) {
        this.store({ recentFolders: withFront(this.folders, folder) });
        return true;
      }
      this.store({ recentFolders: without(this.folders, folder) });
      return false;
    }
    await this.options.showError(`Could not open ${path}: it is not in the recent list.`);
    return false;
  }

  async clear(): Promise<void> {
    this.store({ recentFiles: [], recentFolders: [] });
    await this.writes;
  }

  private followDocument(event: DocumentEvent): void {
    const remembered = this.lastPath;
    const known = remembered !== null && this.files.some((entry) => samePath(entry, remembered));
    if (event.reload || (event.kind === 'saved' && event.path !== null && remembered !== null && samePath(event.path, remembered) && known)) {
      this.lastPath = event.path ?? remembered;
      return;
    }
    if (event.path !== null) {
      let files = this.files;
      if (event.kind === 'renamed' && remembered !== null) files = without(files, remembered);
      this.store({ recentFiles: withFront(files, event.path) });
    }
    this.lastPath = event.path;
  }

  /** Takes the lists of a change to local copies and writes it through the queue. */
  private store(patch: RecentPatch): void {
    const changed: RecentPatch = {};
    if (patch.recentFiles && !sameList(patch.recentFiles, this.files)) {
      this.files = patch.recentFiles;
      changed.recentFiles = patch.recentFiles;
    }
    if (patch.recentFolders && !sameList(patch.recentFolders, this.folders)) {
      this.folders = patch.recentFolders;
      changed.recentFolders = patch.recentFolders;
    }
    if (changed.recentFiles === undefined && changed.recentFolders === undefined) return;
    this.options.onChange?.();
    this.pending += 1;
    this.written.push(changed);
    this.writes = this.writes
      .then(() => this.options.settings.update(changed))
      .catch((error: unknown) => console.error('Could not store the recent list', error))
      .finally(() => {
        this.pending -= 1;
        if (this.pending === 0) {
          const written = this.written;
          this.written = [];
          this.takeOver(this.options.settings.current(), written);
        }
      });
  }

  /** Takes the stored lists over, except a value equal to one this window itself wrote. */
  private takeOver(current: { recentFiles: readonly string[]; recentFolders: readonly string[] }, written: RecentPatch[]): void {
    const ownFiles = written.some((p) => p.recentFiles && sameList(p.recentFiles, current.recentFiles));
    const ownFolders = written.some((p) => p.recentFolders && sameList(p.recentFolders, current.recentFolders));
    let changed = false;
    if (!ownFiles && !sameList(current.recentFiles, this.files)) {
      this.files = [...current.recentFiles];
      changed = true;
    }
    if (!ownFolders && !sameList(current.recentFolders, this.folders)) {
      this.folders = [...current.recentFolders];
      changed = true;
    }
    if (changed) this.options.onChange?.();
  }
}
