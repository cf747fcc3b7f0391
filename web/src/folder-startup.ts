// The page start-up's steps for the open folder: the folder host and the workspace, the file tree
// in the side bar's Files panel and quick open. Kept apart from startup.ts, which calls it once.

import type { CommandContext } from './commands';
import { productName } from './commands/registry';
import { createFolderHost } from './files/folder-host';
import { folderAcceptance, Workspace } from './files/workspace';
import type { DocumentSession, FileHost, FileHostBridge } from './session';
import { samePath } from './files/names';
import type { SettingsStore } from './settings/store';
import { createFileTree, type FileTree } from './ui/file-tree';
import { createQuickOpen, type QuickOpen } from './ui/quick-open';

export interface FolderStartup {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  files: FileHostBridge;
  fileHost: FileHost;
  session: DocumentSession;
  store: SettingsStore;
  context: CommandContext;
  app: HTMLElement;
  focusEditor: () => void;
  /** Shows a folder the user opened: the side bar with its Files panel. */
  showFolder: () => Promise<unknown>;
}

export interface FolderFeatures {
  workspace: Workspace;
  tree: FileTree;
  quickOpen: QuickOpen;
  /** Opens a folder handed to this window at its start or by a second start, and shows it. */
  openStartFolder(path: string): Promise<boolean>;
  /** Opens a folder, the one named or one chosen in the folder dialog, and shows it. */
  openFolder(path?: string): Promise<boolean>;
}

/** What the tree and quick open open files through until the documents opener is there. */
function documentsOf(context: CommandContext, session: DocumentSession) {
  return {
    async open(path: string, mode: 'current' | 'new'): Promise<boolean> {
      const opener = context.documents as { open(path: string, mode?: 'current' | 'new'): unknown } | undefined;
      if (opener) return (await opener.open(path, mode)) !== false;
      if (mode !== 'current') return false;
      return session.openPath(path);
    },
  };
}

/** The side bar's Files panel, which the side bar built before the folder features. */
function filesPanel(app: HTMLElement): HTMLElement {
  const panel = app.ownerDocument.getElementById('sidebar-files');
  if (!panel) throw new Error('The side bar has no Files panel.');
  return panel;
}

export function startFolderFeatures(options: FolderStartup): FolderFeatures {
  const { session, context, store, files } = options;
  const startFolders: string[] = [];
  const host = createFolderHost({
    invoke: options.invoke,
    openFolderDialog: () => files.openDialog({ filters: [], directory: true }),
  });
  const workspace = new Workspace({
    host,
    showError: (text) => options.fileHost.showError(text),
    acceptsPath: folderAcceptance(() => store.current().recentFolders, () => startFolders),
  });
  // A folder the user opens shows in the side bar; the folder of a loaded document opens quietly.
  const openFolder = async (path?: string) => {
    const opened = await workspace.openFolder(path);
    if (opened) {
      await options.showFolder().catch((error: unknown) => console.error('Could not show the folder', error));
    }
    return opened;
  };
  context.workspace = { openFolder };
  session.onDocument((event) => {
    if (event.kind !== 'loaded' || event.reload || event.path === null) return undefined;
    return workspace.documentOpened(event.path).catch((error: unknown) => {
      console.error("Could not open the document's folder", error);
      return false;
    });
  });

  const documents = documentsOf(context, session);
  const tree = createFileTree({
    panel: filesPanel(options.app),
    workspace,
    documents,
    session,
    windows: () => context.windows,
    confirm: async (question) =>
      (await files.message({ title: productName, message: question, kind: 'warning', buttons: ['Yes', 'No'] })) === 'Yes',
    showError: (text) => options.fileHost.showError(text),
    focusEditor: options.focusEditor,
  });

  const quick = createQuickOpen({
    parent: options.app,
    workspace,
    documents,
    recent: () => context.recent,
    focusEditor: options.focusEditor,
  });
  context.quickOpen = { open: () => quick.open() };

  return {
    workspace,
    tree,
    quickOpen: quick.dialog,
    openStartFolder(path) {
      if (!startFolders.some((folder) => samePath(folder, path))) startFolders.push(path);
      return openFolder(path);
    },
    openFolder,
  };
}
