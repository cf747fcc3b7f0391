// The start-up of a document window's page: builds the services, the editor and the document
// session, the command context, the keys and the native menu, in a fixed order. Later steps are
// given the objects of earlier ones; a step that waits finishes before the next begins, and a step
// that fails ends the start-up there.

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
} from './commands';
import { createEditor, type Editor, type EditorOptions } from './editor/editor';
import { createPandocExporter, createPandocHost } from './export/pandoc';
import { FILE_DROP_EVENT, ImagesController, type FileDrop } from './images/controller';
import { createImageHost, createMediaReader, type ImageHostBridge, type MediaReader } from './images/image-host';
import { createFileHost, DocumentSession, type FileHostBridge } from './session';
import { createSettingsBackend, createSettingsStore, type SettingsBridge, type SettingsStore } from './settings/store';
import { createRegistrationQueue, createWindowRegistry, registrationListener } from './windows/window-registry';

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
  /** The host side of the window menu. */
  menu: MenuHost;
  /** The image commands, the dialog for image files and, until the folder host exists, the folder dialog. */
  images: ImageHostBridge & { pickFolder(): Promise<string | null> };
}

export interface StartupOptions {
  /** Makes the editor; the real one unless a test hands in its own. */
  createEditor?: (element: HTMLElement, options: EditorOptions) => Promise<Editor>;
}

/** What the start-up built, for the code that runs after it. */
export interface DocumentWindow {
  editor: Editor;
  session: DocumentSession;
  store: SettingsStore;
  context: CommandContext;
  runner: CommandRunner;
  menu: AppMenu;
  media: MediaReader;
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
  // The clipboard service comes here.
  const settingsBackend = createSettingsBackend({ invoke: host.invoke, listen: host.listen });
  setUrlOpener(host.openUrl);

  // 4. The settings store, holding the stored settings.
  const store = await createSettingsStore(settingsBackend);

  // 5. The theme mode is applied here, before the editor exists.

  // 6. The editor. Links open through the host's opener; a refusal is shown in an error dialog.
  const makeEditor = options.createEditor ?? createEditor;
  const editor = await makeEditor(editorElement, {
    onOpenLink: createLinkHandler((message) => fileHost.showError(message)),
    settings: store.current(),
    media: mediaReader,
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

  // 10–11. The status bar and source mode come here.

  // 12. The command context. Its members are added as their parts are built.
  const context: CommandContext = { editor, session };
  // `sourceMode` and `about` join here (12), then `find` (13).

  // 14. Preferences open through the settings backend.
  context.preferences = { open: () => settingsBackend.openPreferences() };

  // The menu exists from step 35 on; until then refreshing its check marks does nothing.
  let menu: AppMenu | undefined;
  const runner = createCommandRunner({ context, menu: () => menu });

  // 15. Settings reach the editor now and on every change, then the check marks follow.
  const applySettings = (settings: ReturnType<SettingsStore['current']>) => {
    editor.applySettings(settings);
    void refreshMenuChecks(menu);
  };
  store.subscribe(applySettings);
  applySettings(store.current());

  // 16–21. The side bar, view controls, themes, focus modes, opener and workspace come here.

  // 22. Images: pasted, dropped and chosen image files, and the image root.
  context.images = new ImagesController({
    editor,
    session,
    settings: store,
    imageHost,
    showError: (message) => fileHost.showError(message),
    pickFolder: () => host.images.pickFolder(),
    eventTarget: doc,
    listenForDrops: (handler) => host.listen(FILE_DROP_EVENT, (payload) => handler(payload as FileDrop)),
    elementAt: (x, y) => doc.elementFromPoint(x, y),
  });

  // 23–28. The file tree, outline, recent lists, quick open and the disk watch come here.

  // 29. Every registration queued so far has finished before the start path is asked for.
  await registrations.settled();

  // 30. The window start-up (start path, second-start paths, `windows`) comes here.
  // 31. The HTML and PDF exporter comes here.
  // 32. The Pandoc exporter: the text a save would write, a chosen Pandoc kept in the settings.
  context.pandoc = createPandocExporter({
    host: createPandocHost({
      invoke: (command, args) => host.invoke(command, args),
      message: (options) => host.files.message(options),
      openDialog: (options) => host.files.openDialog(options),
      saveDialog: (options) => host.files.saveDialog(options),
      openUrl: (url) => host.openUrl(url),
    }),
    markdown: () => session.sourceEntryText(),
    documentPath: () => session.currentPath(),
    setPandocPath: (path) => store.update({ pandocPath: path }),
    showError: (text) => fileHost.showError(text),
  });
  // 33. The update controller comes here.

  // 34. Keys: the web view's zoom keys are held back; the application shortcuts run commands.
  blockZoomKeys(win);
  bindAppAccelerators(doc, commandRegistry, (id) => runner.fire(id), (command) => isAvailable(command, context));

  // 35. The native menu.
  menu = await createAppMenu(context, (id, params) => runner.fire(id, params), host.menu);

  // 36. A close request asks to save unsaved changes; the window stays open on "Cancel".
  await fileHost.onCloseRequested(() => session.confirmDiscard());

  // 37. The editor gets the focus.
  focusEditor(context);

  // 38. The start-up update check comes here.

  return { editor, session, store, context, runner, menu, media: mediaReader };
}
