// The window's open folder on the page side: it asks the native side to make a folder the root,
// keeps the root the native side answered, tells its listeners when the root changes, and passes
// the file tree's and quick open's folder operations on.

import { errorText } from '../errors';
import { baseName, samePath } from './names';
import type { FileListing, FolderHost, FolderListing } from './folder-host';

/** The folder of a document path: the text before its last "/" ("/" itself for /b.md); null when it has none. */
export function documentFolder(path: string): string | null {
  const at = path.lastIndexOf('/');
  if (at < 0) return null;
  return at === 0 ? '/' : path.slice(0, at);
}

export interface WorkspaceOptions {
  host: FolderHost;
  showError: (text: string) => unknown;
  /** Whether a folder named by its path (not chosen in the dialog) may be opened. */
  acceptsPath: (path: string) => boolean;
}

export type RootListener = (root: string) => void;

export class Workspace {
  options: WorkspaceOptions;
  current: string | null = null;
  listeners: RootListener[] = [];
  queue: Promise<unknown> = Promise.resolve();

  constructor(options: WorkspaceOptions) {
    this.options = options;
  }

  root(): string | null {
    return this.current;
  }

  onRootChange(listener: RootListener): () => void {
    this.listeners.push(listener);
    return () => {
      const at = this.listeners.indexOf(listener);
      if (at >= 0) this.listeners.splice(at, 1);
    };
  }

  /** Opens a folder: the one named, when it may be opened so, else the one chosen in the dialog. */
  async openFolder(path?: string): Promise<boolean> {
    if (path === undefined) {
      const chosen = await this.options.host.pickFolder();
      if (chosen === null) return false;
      return this.setRoot(chosen);
    }
    if (!this.options.acceptsPath(path)) {
      await this.options.showError(`Could not open the folder ${path}: choose it with File › Open Folder….`);
      return false;
    }
    return this.setRoot(path);
  }

  /** After a document loads in a window without a folder, its folder becomes the root. */
  documentOpened(path: string): Promise<boolean> {
    const folder = documentFolder(path);
    if (this.current !== null || folder === null) return Promise.resolve(false);
    return this.setRoot(folder, true);
  }

  /** Root changes run one after another; `onlyWhenNone` is judged when the change's turn comes. */
  setRoot(path: string, onlyWhenNone = false): Promise<boolean> {
    const step = this.queue.then(async () => {
      if (onlyWhenNone && this.current !== null) return false;
      let root: string;
      try {
        root = await this.options.host.setRoot(path);
      } catch (error) {
        await this.options.showError(`Could not open the folder ${baseName(path) || path}: ${errorText(error)}`);
        return false;
      }
      const previous = this.current;
      this.current = root;
      if (root !== previous) this.notify(root);
      return true;
    });
    this.queue = step.catch((error) => console.error('Could not change the folder', error));
    return step.catch(() => false);
  }

  list(path: string): Promise<FolderListing> {
    return this.options.host.list(path);
  }

  async listFiles(extensions: readonly string[]): Promise<FileListing> {
    if (this.current === null) return { files: [], more: false };
    return this.options.host.listFiles(extensions);
  }

  createFile(dir: string, name: string): Promise<string> {
    return this.options.host.createFile(dir, name);
  }

  createFolder(dir: string, name: string): Promise<string> {
    return this.options.host.createFolder(dir, name);
  }

  rename(path: string, newName: string): Promise<string> {
    return this.options.host.rename(path, newName);
  }

  trash(path: string): Promise<void> {
    return this.options.host.trash(path);
  }

  private notify(root: string): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(root);
      } catch (error) {
        console.error('A folder listener failed', error);
      }
    }
  }
}

/** `acceptsPath` over the recent folders and the start folders accepted in this page. */
export function folderAcceptance(recentFolders: () => readonly string[], startFolders: () => readonly string[]) {
  return (path: string): boolean =>
    recentFolders().some((folder) => samePath(folder, path)) || startFolders().some((folder) => samePath(folder, path));
}
