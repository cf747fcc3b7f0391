// The page's service over the open-folder commands and the folder dialog.

/** One entry of a folder listing. */
export interface FolderEntry {
  name: string;
  path: string;
  kind: 'file' | 'folder';
}

/** A folder's listing: its entries, and whether the folder holds more than the listing gives. */
export interface FolderListing {
  entries: FolderEntry[];
  more: boolean;
}

/** The folder's files that the walk found, and whether it stopped at its cap before it saw them all. */
export interface FileListing {
  files: string[];
  more: boolean;
}

export interface FolderHost {
  /** Asks for a folder; its path, or null when cancelled. */
  pickFolder(): Promise<string | null>;
  /** Makes the folder the window's root; answers the root as the native side stored it. */
  setRoot(path: string): Promise<string>;
  list(path: string): Promise<FolderListing>;
  listFiles(extensions: readonly string[]): Promise<FileListing>;
  createFile(dir: string, name: string): Promise<string>;
  createFolder(dir: string, name: string): Promise<string>;
  rename(path: string, newName: string): Promise<string>;
  trash(path: string): Promise<void>;
}

/** What the folder host needs of the native side. */
export interface FolderHostBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  openFolderDialog(): Promise<string | null>;
}

/** The answer when it is a path; otherwise the command did not keep its promise. */
export function expectPath(answer: unknown, command: string): string {
  if (typeof answer === 'string') return answer;
  throw new Error(`${command} did not return a path.`);
}

export function isFolderEntry(value: unknown): value is FolderEntry {
  if (typeof value !== 'object' || value === null) return false;
  const { name, path, kind } = value as Record<string, unknown>;
  return typeof name === 'string' && typeof path === 'string' && (kind === 'file' || kind === 'folder');
}

/** The object the listing commands answer with: `key` holds the list, `more` the flag. */
function listingOf(answer: unknown, key: 'entries' | 'files'): { list: unknown[]; more: boolean } {
  if (typeof answer !== 'object' || answer === null) return { list: [], more: false };
  const { [key]: list, more } = answer as Record<string, unknown>;
  return { list: Array.isArray(list) ? list : [], more: more === true };
}

export function createFolderHost(bridge: FolderHostBridge): FolderHost {
  const call = (command: string, args: Record<string, unknown>) => bridge.invoke(command, args);
  const pathOf = async (command: string, args: Record<string, unknown>) => expectPath(await call(command, args), command);
  return {
    pickFolder: () => bridge.openFolderDialog(),
    setRoot: (path) => pathOf('set_folder_root', { path }),
    async list(path) {
      const { list, more } = listingOf(await call('list_folder', { path }), 'entries');
      return { entries: list.filter(isFolderEntry), more };
    },
    async listFiles(extensions) {
      const { list, more } = listingOf(await call('list_files', { extensions: [...extensions] }), 'files');
      return { files: list.filter((p): p is string => typeof p === 'string'), more };
    },
    createFile: (dir, name) => pathOf('create_file', { dir, name }),
    createFolder: (dir, name) => pathOf('create_folder', { dir, name }),
    rename: (path, newName) => pathOf('rename_path', { path, newName }),
    async trash(path) {
      await call('trash_path', { path });
    },
  };
}
