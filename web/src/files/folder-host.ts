// The page's service over the open-folder commands and the folder dialog.

/** One entry of a folder listing. */
export interface FolderEntry {
  name: string;
  path: string;
  kind: 'file' | 'folder';
}

export interface FolderHost {
  /** Asks for a folder; its path, or null when cancelled. */
  pickFolder(): Promise<string | null>;
  /** Makes the folder the window's root; answers the root as the native side stored it. */
  setRoot(path: string): Promise<string>;
  list(path: string): Promise<FolderEntry[]>;
  listFiles(extensions: readonly string[]): Promise<string[]>;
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

export function createFolderHost(bridge: FolderHostBridge): FolderHost {
  const call = (command: string, args: Record<string, unknown>) => bridge.invoke(command, args);
  const pathOf = async (command: string, args: Record<string, unknown>) => expectPath(await call(command, args), command);
  return {
    pickFolder: () => bridge.openFolderDialog(),
    setRoot: (path) => pathOf('set_folder_root', { path }),
    async list(path) {
      const answer = await call('list_folder', { path });
      return Array.isArray(answer) ? answer.filter(isFolderEntry) : [];
    },
    async listFiles(extensions) {
      const answer = await call('list_files', { extensions: [...extensions] });
      return Array.isArray(answer) ? answer.filter((p): p is string => typeof p === 'string') : [];
    },
    createFile: (dir, name) => pathOf('create_file', { dir, name }),
    createFolder: (dir, name) => pathOf('create_folder', { dir, name }),
    rename: (path, newName) => pathOf('rename_path', { path, newName }),
    async trash(path) {
      await call('trash_path', { path });
    },
  };
}
