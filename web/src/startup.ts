// The start-up of a document window's page: builds the services, the editor and the document
// session, the command context, the keys and the native menu, in a fixed order. Later steps are
// given the objects of earlier ones; a step that waits finishes before the next begins (all but the
// load of the start file, which the later steps do not wait for), and a step that fails ends the
// start-up there.

import {
  bindAppAccelerators,
  blockZoomKeys,
  commandRegistry,
  createAppMenu,
  createCommandRunner,
  createLinkHandler,
  focusEditor,
  isAvailable,
  refreshMenuChecks,
  setUrlOpener,
  type AppMenu,
  type CommandContext,
  type CommandRunner,
  type MenuHost,
  type UrlOpener,
  productName,
} from './commands';
import { createClipboardService, type HostClipboardRead } from './editor/clipboard/service';
import { createEditor, type Editor, type EditorOptions } from './editor/editor';
import { startFolderFeatures, type FolderFeatures } from './folder-startup';
import { createPandocExporter, createPandocHost } from './export/pandoc';
import { createWindowExporter } from './export/window-exporter';
import { FILE_DROP_EVENT, ImagesController, type FileDrop } from './images/controller';
import { createImageHost, createMediaReader, type ImageHostBridge, type MediaReader } from './images/image-host';
import { createFileHost, DocumentSession, type FileHostBridge } from './session';
import { createUpdateController } from './updates/controller';
import { createUpdateHost, type UpdateHostBridge } from './updates/host';
import { createUpdateNotice } from './updates/notice';
import { createSettingsBackend, createSettingsStore, type SettingsBridge, type SettingsStore } from './settings/store';
import { DiskWatch } from './session/disk-watch';
import { DocumentOpener } from './session/documents-opener';
import { RecentLists } from './session/recent-lists';
import { listenForOpenPaths, OpenPathsQueue, startWindow } from './windows/start-window';
import { askedEarly } from './host/asked-early';
import { createKeptNotice } from './windows/kept-notice';
import { createKeptTextHost, keepUnsavedText, restoreKeptText } from './windows/kept-text';
import { createAboutBox } from './ui/about';
import { Sidebar, createSidebarPanels } from './ui/sidebar';
import { createStatusBar, type StatusBar } from './ui/status-bar';
import { SourceMode } from './ui/source/source-mode';
import { createOutline } from './ui/outline/outline';
import { createFocusModes } from './ui/focus-modes';
import { createFindPanel } from './ui/find-panel';
import { applyStoredThemeMode, createThemeController, createThemePage, createThemesHost, currentThemeMode, watchThemeMode } from './ui/themes';
import { createViewController, createViewHost, type ViewController, type ViewHostBridge } from './ui/view';
import { createRegistrationQueue, createWindowRegistry, registrationListener } from './windows/window-registry';
import { createWindowsHost, type WindowsController } from './windows/windows-host';

/** The native facilities the page start-up builds its services on. */
export interface StartupHost {
  /** Calls a native command; rejects with its error text. */
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** Listens to a native event; resolves, once listening, with the function that ends it. */
  listen: SettingsBridge['listen'];
  /** The dialogs, window title and close request of the document's file host. */
  files: FileHostBridge;
  /** The host's URL operation, bounded to http, https and mailto addresses. */
  openUrl: UrlOpener;
  /** The host's read of the system clipboard or the primary selection; none in a test's host. */
  readClipboard?: HostClipboardRead;
  /** The host side of the window menu. */
  menu: MenuHost;
  /** The window's zoom and full screen. */
  view: ViewHostBridge;
  /** The program's version. */
  appVersion: () => Promise<string>;
  /** The image commands, the dialog for image files and, until the folder host exists, the folder dialog. */
  images: ImageHostBridge & { pickFolder(): Promise<string | null> };
  /** The update commands with their progress channel, the message dialog, the version and events. */
  updates: UpdateHostBridge;
}

export interface StartupOptions {
  /** Makes the editor; the real one unless a test hands in its own. */
  createEditor?: (element: HTMLElement, options: EditorOptions) => Promise<Editor>;
}

/** What the start-up built, for the code that runs after it. */
export interface DocumentWindow {
  editor: Editor;
  session: DocumentSession;
  sourceMode: SourceMode;
  store: SettingsStore;
  context: CommandContext;
  runner: CommandRunner;
  menu: AppMenu;
  statusBar: StatusBar;
  sidebar: Sidebar;
  view: ViewController;
  folders: FolderFeatures;
  media: MediaReader;
  /** Settles once the start file or folder was opened (or failed to) and the paths of later starts may open. */
  startHandled: Promise<void>;
  /** Settles once the host knows the window's document: every registration asked for so far has finished. */
  registered(): Promise<void>;
  /** Settles once the host has the window's latest unsaved text (see `UnsavedTextKeeper`). */
  unsavedTextKept(): Promise<void>;
}

export async function startDocumentWindow(
  doc: Document,
  win: Window,
  host: StartupHost,
  options: StartupOptions = {},
): Promise<DocumentWindow> {
  // 1–2. The page's root and the editor's host element.
  const app = doc.querySelector<HTMLElement>('#app');
  if (!app) throw new Error('Root element "#app" not found in index.html.');
  const editorElement = doc.createElement('main');
  editorElement.id = 'editor';
  app.append(editorElement);

  // 3. Services. None talks to the native side yet.
  const fileHost = createFileHost(host.files);
  // The folder host comes here.
  const mediaReader = createMediaReader(host.images);
  const imageHost = createImageHost(host.images);
  const windowRegistry = createWindowRegistry((command, args) => host.invoke(command, args));
  const clipboard = createClipboardService(navigator.clipboard, host.readClipboard);
  const settingsBackend = createSettingsBackend({ invoke: host.invoke, listen: host.listen });
  setUrlOpener(host.openUrl);

  // 4. The settings store, holding the stored settings. The answers that steps 17 and 19 wait for
  // are asked for right after the settings, so that their round trips overlap; each step still takes
  // its answer in its turn.
  const storing = createSettingsStore(settingsBackend);
  const viewHost = askedEarly(createViewHost(host.view, win), 'isFullScreen');
  const themesHost = askedEarly(createThemesHost(host.invoke), 'list');
  // The listen for the paths of later starts, which step 30 waits for, has no order to keep with the
  // steps before it: asked for now, its round trip overlaps theirs.
  const windowsHost = createWindowsHost(host.invoke, host.listen);
  const openPaths = new OpenPathsQueue();
  const listening = listenForOpenPaths(windowsHost, openPaths);
  const store = await storing;

  // 5. A stored light or dark theme shows before the editor exists.
  const themePage = createThemePage(doc, win);
  applyStoredThemeMode(store.current().theme, themePage);

  // 6. The editor. Links open through the host's opener; a refusal is shown in an error dialog. The
  // editor's keys and the table toolbar's labels are those of the command registry.
  const makeEditor = options.createEditor ?? createEditor;
  const editor = await makeEditor(editorElement, {
    onOpenLink: createLinkHandler((message) => fileHost.showError(message)),
    settings: store.current(),
    media: mediaReader,
    clipboard,
    theme: { mode: () => currentThemeMode(doc, win), watch: (onChange) => watchThemeMode(onChange, doc, win) },
    commands: commandRegistry,
  });

  // 7. The document session.
  const session = new DocumentSession(fileHost, editor, (reason) => {
    console.warn(`Saved with full re-serialisation: ${reason}`);
  });

  // 8. Every document the session reports, but a reload, is registered as this window's document.
  const registrations = createRegistrationQueue(windowRegistry);
  const register = registrationListener(registrations, () => session.currentPath());
  session.onDocument((event) => register({ reload: event.reload === true }));

  // 9. The empty untitled document; this queues the first registration (no document).
  await session.start();

  // 10. The status bar counts the editor's text (the source view's once source mode exists).
  let sourceMode: SourceMode | undefined;
  const statusBar = createStatusBar(app, editor, () => sourceMode, () => session.loadCount());
  session.onDocument(() => statusBar.refresh());
  // 11. Source mode, over the editor element; the status bar counts its text while it is on.
  const source = new SourceMode({ parent: app, editorElement, editor, session, settings: () => store.current() });
  sourceMode = source;
  source.onToggle(() => statusBar.refresh());
  source.onTextChange(() => statusBar.refresh());

  // 12. The command context. Its members are added as their parts are built.
  const context: CommandContext = { editor, session, sourceMode: source };
  context.about = createAboutBox(productName, host.appVersion, (message, { title, kind }) =>
    host.files.message({ title, message, kind, buttons: ['OK'] }),
  );
  // 13. The find panel searches the source view in source mode, the editor otherwise, none while switching.
  context.find = createFindPanel({
    parent: app,
    target: () => (source.isActive() ? source.findTarget() : source.busy ? null : editor.findTarget()),
    focusEditor: () => focusEditor(context),
    watchTarget: (callback) => source.onToggle(callback),
  });

  // 14. Preferences open through the settings backend.
  context.preferences = { open: () => settingsBackend.openPreferences() };

  // The menu exists from step 35 on; until then refreshing its check marks does nothing. A refresh or
  // rebuild asked for while it is being built (the start file may open then) is made up for by
  // building it once more.
  let menu: AppMenu | undefined;
  let menuBuilding = false;
  let menuMissed = false;
  const currentMenu = () => {
    if (menuBuilding) menuMissed = true;
    return menu;
  };
  const runner = createCommandRunner({ context, menu: currentMenu });

  // 15. Settings reach the editor now and on every change, then the check marks follow.
  const applySettings = (settings: ReturnType<SettingsStore['current']>) => {
    editor.applySettings(settings);
    source.applySettings(settings);
    void refreshMenuChecks(currentMenu());
  };
  store.subscribe(applySettings);
  applySettings(store.current());

  // 16–18. The side bar, the view controls and the side-bar panels; each change refreshes the check marks.
  const refreshChecks = () => void refreshMenuChecks(currentMenu());
  const sidebar = new Sidebar(app, () => runner.fire('file.openFolder'));
  const view = await createViewController(viewHost, store, sidebar, statusBar, refreshChecks);
  context.view = view;
  const sidebarPanels = createSidebarPanels(sidebar, view, store, refreshChecks, () => focusEditor(context));
  context.sidebarPanels = sidebarPanels;

  // 19. Themes: the Theme menu's names and check marks follow the controller.
  context.themes = await createThemeController({
    host: themesHost,
    settings: store,
    page: themePage,
    onChange: refreshChecks,
  });

  // 20. Focus and typewriter modes, as classes on the page's root.
  context.focusModes = createFocusModes({ root: app, settings: store, onChange: refreshChecks });

  // 21. The documents opener; the windows controller exists from step 30 on.
  let windows: WindowsController | undefined;
  const documents = new DocumentOpener(session, () => fileHost.pickOpenPath(), () => windows);
  context.documents = documents;

  // 22. The workspace, with the file tree (24) in the side bar's Files panel and quick open (27).
  const folders = startFolderFeatures({
    invoke: host.invoke,
    files: host.files,
    fileHost,
    session,
    store,
    context,
    app,
    focusEditor: () => focusEditor(context),
    showFolder: () => sidebarPanels.show('files'),
  });
  const openFolder = (path: string) => folders.openStartFolder(path);

  // 23. Images: pasted, dropped and chosen image files, and the image root; in source mode images go
  // into the source text, and dropped Markdown files open through the documents opener.
  context.images = new ImagesController({
    editor,
    session,
    sourceMode: source,
    documents,
    settings: store,
    imageHost,
    showError: (message) => fileHost.showError(message),
    pickFolder: () => host.images.pickFolder(),
    eventTarget: doc,
    listenForDrops: (handler) => host.listen(FILE_DROP_EVENT, (payload) => handler(payload as FileDrop)),
    elementAt: (x, y) => doc.elementFromPoint(x, y),
  });

  // 25. The outline in the side bar's Outline panel.
  createOutline({ panel: sidebar.outlinePanel, editor, sourceMode: source, session, focusEditor: () => focusEditor(context) });

  // 26. The recent lists; each change rebuilds the native menu.
  const recent = new RecentLists({
    settings: store,
    session,
    // A recent folder opened shows in the side bar as any folder the user opens.
    workspace: {
      root: () => folders.workspace.root(),
      onRootChange: (listener) => folders.workspace.onRootChange(listener),
      openFolder: folders.openFolder,
    },
    opener: documents,
    stat: (path) => fileHost.stat(path),
    showError: (message) => fileHost.showError(message),
    onChange: () => {
      void rebuildMenu(currentMenu());
    },
  });
  context.recent = recent;

  // 28. Auto-save and the watch on the file on disk; edits of the source text are edits too.
  new DiskWatch({ session, settings: store, sourceMode: source, parent: app });

  // 29. Every registration queued so far has finished before the start path is asked for.
  await registrations.settled();

  // 30. The window's start path, then the paths of later starts, one after another. The start file
  // may take long to load: the steps below go on meanwhile, so that the menu, the keys and the close
  // question work during its load as during any other. What needs it opened waits for it.
  const started = await startWindow({
    host: windowsHost,
    session,
    registry: windowRegistry,
    openFolder,
    openPaths,
    listening,
  });
  windows = started?.controller;
  if (windows) context.windows = windows;
  const keptText = createKeptTextHost({ invoke: host.invoke, invokeWithText: host.files.invokeWithText });
  const keptNotice = createKeptNotice(app);
  const keeper = (started?.opened ?? Promise.resolve()).then(async () => {
    // A page loaded again after its web process ended gets back the unsaved text the host kept.
    await restoreKeptText(keptText, session);
    const kept = keepUnsavedText(keptText, session, {
      edits: [(listener) => session.onEdited(listener), (listener) => source.onTextChange(listener)],
      others: [(listener) => session.onDocument(listener)],
      touches: ['keydown', 'input', 'paste', 'cut', 'drop'].map((kind) => (listener) => doc.addEventListener(kind, listener, true)),
      notice: keptNotice,
    });
    openPaths.start({ documents, openFolder });
    return kept;
  });
  const startHandled = keeper.then(() => undefined);
  // 31. The HTML and PDF exporter, of the document as shown: the source view's text in source mode.
  context.exporter = createWindowExporter({
    invoke: host.invoke,
    files: host.files,
    fileHost,
    editor,
    sourceMode: source,
    documentPath: () => session.currentPath(),
    store,
    readMedia: (path) => mediaReader.read(path),
  });
  // 32. The Pandoc exporter: the source view's text in source mode, else the text a save would
  // write; a chosen Pandoc kept in the settings.
  context.pandoc = createPandocExporter({
    host: createPandocHost({
      invoke: (command, args) => host.invoke(command, args),
      message: (options) => host.files.message(options),
      openDialog: (options) => host.files.openDialog(options),
      saveDialog: (options) => host.files.saveDialog(options),
      openUrl: (url) => host.openUrl(url),
    }),
    markdown: () => (source.isActive() ? source.text() : session.sourceEntryText()),
    documentPath: () => session.currentPath(),
    setPandocPath: (path) => store.update({ pandocPath: path }),
    showError: (text) => fileHost.showError(text),
  });
  // 33. The update controller, with its notice bar on the page root.
  const updates = createUpdateController({
    host: createUpdateHost(host.updates),
    settings: () => store.current(),
    updateSettings: (patch) => store.update(patch),
    closeAll: () => (context.windows ? Promise.resolve(context.windows.closeAll()) : session.exit()),
    notice: createUpdateNotice(app),
    log: (text) => console.warn(text),
  });
  context.updates = updates;

  // 34. Keys: the web view's zoom keys are held back; the application shortcuts run commands.
  blockZoomKeys(win);
  bindAppAccelerators(doc, commandRegistry, (id) => runner.fire(id), (command) => isAvailable(command, context));

  // 35. The native menu.
  menuBuilding = true;
  menu = await createAppMenu(context, (id, params) => runner.fire(id, params), host.menu);
  menuBuilding = false;
  if (menuMissed) void rebuildMenu(menu);

  // 36. A close request asks to save unsaved changes; the window stays open on "Cancel".
  await fileHost.onCloseRequested(() => session.confirmDiscard());

  // 37. The editor gets the focus.
  focusEditor(context);

  // 38. The start-up update check, in the background.
  updates.checkAtStartup().catch((error) => console.warn('The start-up update check failed', error));

  return { editor, session, sourceMode: source, store, context, runner, menu, statusBar, sidebar, view, media: mediaReader, folders, startHandled,
    registered: () => registrations.settled(),
    unsavedTextKept: async () => (await keeper).settled(),
  };
}

/** Rebuilds the menu, if there is one yet; a failure is logged, never thrown. */
async function rebuildMenu(menu: AppMenu | undefined): Promise<void> {
  try {
    await menu?.rebuild();
  } catch (error) {
    console.error('Could not rebuild the menu', error);
  }
}
