import './editor/test-setup';
import { TextSelection } from '@milkdown/kit/prose/state';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppMenu, type MenuHost, type NativeMenuBar, type SubmenuNode } from './commands';
import { createEditor, type Editor, type EditorOptions } from './editor/editor';
import type { FileHostBridge } from './session';
import { startDocumentWindow, type StartupHost } from './startup';
import { countText } from './ui/count-text';
import { waitFor } from './test-wait';

/** A host whose every call is noted in `log`; answers can be changed or held back per test. */
function fakeHost() {
  const log: string[] = [];
  const events = new Map<string, (payload: unknown) => void>();
  let activate: ((id: string) => void) | undefined;
  let closeRequest: (() => void) | undefined;
  const answers = {
    settings: (): Promise<unknown> => Promise.resolve({ autoSave: false }),
    register: (): Promise<void> => Promise.resolve(),
    message: (): Promise<string | null> => Promise.resolve('OK'),
    openDialog: (): Promise<string | null> => Promise.resolve(null),
    saveDialog: (): Promise<string | null> => Promise.resolve(null),
    openUrl: (): Promise<void> => Promise.resolve(),
    start: (): Promise<unknown> => Promise.resolve({ start: null, pending: [] }),
    /** The unsaved text the host kept for a page that was lost; none by default. */
    kept: (): Promise<unknown> => Promise.resolve(null),
    /** A settings patch written; by default nothing comes back. */
    update: (_patch: unknown): void => {},
    /** The file commands of the document's file host; by default they answer nothing. */
    files: (_command: string, _args: Record<string, unknown>): unknown => null,
    /** Commands the page start-up itself does not call. */
    other: (command: string, _args: Record<string, unknown>): unknown => {
      throw `${command} is not available here`;
    },
  };
  const messages: { title: string; message: string; kind: string; buttons: string[] }[] = [];

  const files: FileHostBridge = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      log.push(`invoke ${command} ${JSON.stringify(args)}`);
      return answers.files(command, args);
    }),
    invokeWithText: (command, args, key, bytes) => files.invoke(command, { ...args, [key]: new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes) }),
    message: vi.fn(async (options) => {
      log.push(`message ${options.message}`);
      messages.push(options);
      return answers.message();
    }),
    openDialog: vi.fn(async () => {
      log.push('open dialog');
      return answers.openDialog();
    }),
    saveDialog: vi.fn(async () => {
      log.push('save dialog');
      return answers.saveDialog();
    }),
    setWindowTitle: vi.fn(async (title: string) => void log.push(`title ${title}`)),
    destroyWindow: vi.fn(async () => void log.push('destroy')),
    onCloseRequested: vi.fn(async (listener: () => void) => {
      log.push('close requests');
      closeRequest = listener;
    }),
  };

  const bar: NativeMenuBar = {
    setChecked: vi.fn(async () => {}),
    setEnabled: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
  };
  const menu: MenuHost = {
    createMenuBar: vi.fn(async (_menus, onActivate) => {
      log.push('menu made');
      activate = onActivate;
      return bar;
    }),
    setWindowMenu: vi.fn(async () => void log.push('menu shown')),
  };

  const host: StartupHost = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      log.push(`invoke ${command} ${JSON.stringify(args ?? {})}`);
      if (command === 'read_settings') return answers.settings();
      if (command === 'set_window_document') return answers.register();
      if (command === 'open_preferences') return null;
      if (command === 'window_start_path') return answers.start();
      if (command === 'list_themes') return [];
      if (command === 'update_settings') return answers.update(args?.patch);
      if (command === 'take_unsaved_text') return answers.kept();
      if (command === 'keep_unsaved_text' || command === 'note_unsaved_change') return null;
      return answers.other(command, args ?? {});
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      log.push(`listen ${event}`);
      events.set(event, handler);
      return () => {};
    }),
    files,
    openUrl: vi.fn((url: string) => {
      log.push(`open url ${url}`);
      return answers.openUrl();
    }),
    menu,
    view: {
      setZoom: vi.fn(async (factor: number) => void log.push(`zoom ${factor}`)),
      setFullScreen: vi.fn(async () => {}),
      isFullScreen: vi.fn(async () => false),
    },
    appVersion: vi.fn(async () => '0.1.0'),
    images: {
      invoke: vi.fn(async () => null),
      invokeRaw: vi.fn(async () => new Response('null')),
      openFiles: vi.fn(async () => null),
      pickFolder: vi.fn(async () => null),
    },
    updates: {
      invoke: vi.fn(async (command: string) => {
        log.push(`update ${command}`);
        return null;
      }),
      invokeWithChannel: vi.fn(async () => null),
      message: vi.fn(async () => null),
      version: vi.fn(async () => '0.1.0'),
      listen: vi.fn(async (event: string) => void log.push(`listen ${event}`)),
    },
  };
  return {
    host,
    log,
    answers,
    messages,
    files,
    menu,
    emit: (event: string, payload: unknown) => events.get(event)?.(payload),
    activate: (id: string) => activate?.(id),
    requestClose: () => closeRequest?.(),
  };
}

/** Waits until the queued promise work has run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function keyDown(target: EventTarget, init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

let optionsSeen: EditorOptions | undefined;
const spyingEditor = (element: HTMLElement, options: EditorOptions): Promise<Editor> => {
  optionsSeen = options;
  return createEditor(element, options);
};

beforeEach(() => {
  document.body.innerHTML = '<div id="app"><p id="before"></p></div>';
  // jsdom has no media queries: the system prefers light.
  window.matchMedia = ((query: string) =>
    ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList);
  optionsSeen = undefined;
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('page start-up', () => {
  it('builds the window in order: settings, editor, first registration, menu, close requests, focus', async () => {
    const fake = fakeHost();
    let finishRegistration!: () => void;
    fake.answers.register = () => new Promise((resolve) => (finishRegistration = resolve));
    const started = startDocumentWindow(document, window, fake.host, { createEditor: spyingEditor });
    await waitFor(() => expect(fake.log).toContain('invoke set_window_document {"path":null}'));
    await settle();
    expect(fake.log).not.toContain('menu made');
    finishRegistration();
    const built = await started;
    await built.startHandled;

    // The kept text is asked for once the start path was handled, beside the later steps.
    const kept = 'invoke take_unsaved_text {}';
    expect(fake.log.indexOf(kept)).toBeGreaterThan(fake.log.indexOf('invoke window_start_path {"listening":true}'));
    expect(fake.log.filter((entry) => !entry.startsWith('title') && entry !== kept)).toEqual([
      'listen settings-changed',
      'invoke read_settings {}',
      // Asked for with the settings; the theme controller takes the answer at its step.
      'invoke list_themes {}',
      // Listening for later starts has no order to keep with the steps before the start path.
      'listen open-paths',
      'invoke set_window_document {"path":null}',
      'listen file-drop',
      'invoke window_start_path {"listening":true}',
      'listen update-armed',
      'menu made',
      'menu shown',
      'close requests',
      'update check_update',
    ]);
    const app = document.querySelector('#app')!;
    const name = (child: Element) => child.tagName.toLowerCase() + (child.id ? `#${child.id}` : `.${child.className}`);
    expect([...app.children].map(name)).toEqual([
      'aside#sidebar',
      'p#before',
      'main#editor',
      'footer#status-bar',
      'div#source-editor',
      'div#find-panel',
      'div#quick-open',
      'div.disk-notice',
      'div.kept-notice',
      'div.update-notice',
    ]);
    expect(Object.keys(built.context)).toEqual(['editor', 'session', 'sourceMode', 'about', 'find', 'preferences', 'view', 'sidebarPanels', 'themes', 'focusModes', 'documents', 'workspace', 'quickOpen', 'images', 'recent', 'windows', 'exporter', 'pandoc', 'updates']);
    expect(app.firstElementChild?.id).toBe('sidebar');
    expect(document.activeElement === built.editor.view().dom).toBe(true);
    expect(fake.files.setWindowTitle).toHaveBeenLastCalledWith('Untitled - Scribbet');
  });

  it('stops at a page without #app', async () => {
    document.body.innerHTML = '';
    const fake = fakeHost();
    await expect(startDocumentWindow(document, window, fake.host)).rejects.toThrow(
      'Root element "#app" not found in index.html.',
    );
    expect(fake.log).toEqual([]);
  });

  it('ends at a failed settings read, keeping what was built and making nothing after it', async () => {
    const fake = fakeHost();
    fake.answers.settings = () => Promise.reject('read_settings is not available yet');
    await expect(startDocumentWindow(document, window, fake.host, { createEditor: spyingEditor })).rejects.toBe(
      'read_settings is not available yet',
    );
    expect(document.querySelector('#editor')).not.toBeNull();
    expect(optionsSeen).toBeUndefined();
    expect(fake.log.some((entry) => entry.startsWith('menu') || entry.includes('set_window_document'))).toBe(false);
  });

  it('shows a link the host refuses in an error dialog titled with the product name', async () => {
    const fake = fakeHost();
    fake.answers.openUrl = () => Promise.reject('Command plugin:opener|open_url is not allowed in the window main');
    await startDocumentWindow(document, window, fake.host, { createEditor: spyingEditor });
    await optionsSeen!.onOpenLink!('file:///etc/passwd');
    await waitFor(() => expect(fake.messages).toHaveLength(1));
    expect(fake.messages[0]).toEqual({
      title: 'Scribbet',
      message: 'Could not open link: Command plugin:opener|open_url is not allowed in the window main',
      kind: 'error',
      buttons: ['OK'],
    });
    expect(fake.log).toContain('open url file:///etc/passwd');

    fake.answers.openUrl = () => Promise.resolve();
    await optionsSeen!.onOpenLink!('https://example.org/');
    await settle();
    expect(fake.messages).toHaveLength(1);
  });

  it('hands settings to the editor at once and on every change, then refreshes the check marks', async () => {
    const fake = fakeHost();
    fake.answers.settings = () => Promise.resolve({ spellcheck: false });
    const refresh = vi.spyOn(AppMenu.prototype, 'refreshChecks');
    const built = await startDocumentWindow(document, window, fake.host);
    expect(built.editor.view().dom.getAttribute('spellcheck')).toBe('false');
    const apply = vi.spyOn(built.editor, 'applySettings');
    const before = refresh.mock.calls.length;
    fake.emit('settings-changed', { spellcheck: true });
    expect(apply).toHaveBeenCalledTimes(1);
    expect(apply.mock.calls[0][0]).toMatchObject({ spellcheck: true });
    expect(refresh.mock.calls.length).toBe(before + 1);
  });

  it("hands the editor the page's light or dark mode, which diagrams are drawn in, and a watch on it", async () => {
    const fake = fakeHost();
    await startDocumentWindow(document, window, fake.host, { createEditor: spyingEditor });
    const theme = optionsSeen!.theme!;
    const root = document.documentElement;
    try {
      root.setAttribute('data-theme-mode', 'light');
      expect(theme.mode()).toBe('light');
      const seen: string[] = [];
      const stop = theme.watch(() => seen.push(theme.mode()));
      root.setAttribute('data-theme-mode', 'dark');
      expect(theme.mode()).toBe('dark');
      await waitFor(() => expect(seen).toEqual(['dark']));
      stop();
    } finally {
      root.removeAttribute('data-theme-mode');
    }
  });

  it("gives the editor the registry's keys and the table toolbar the registry's labels", async () => {
    const fake = fakeHost();
    const built = await startDocumentWindow(document, window, fake.host);
    const item = document.querySelector<HTMLElement>('.md-table-menu [data-command="table.rowBelow"]')!;
    expect([item.textContent, item.title]).toEqual(['Insert Row Below', 'Insert Row Below (Ctrl+Enter)']);
    await built.editor.setMarkdown('a word\n');
    const view = built.editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3, 7)));
    const ctrlB = keyDown(view.dom, { key: 'b', code: 'KeyB', ctrlKey: true });
    expect(ctrlB.defaultPrevented).toBe(true);
    expect(built.editor.getMarkdown()).toBe('a **word**\n');
  });

  it('runs a shortcut once through the page and a menu item through the same runner', async () => {
    const fake = fakeHost();
    await startDocumentWindow(document, window, fake.host);
    const ctrlS = keyDown(document.querySelector('#editor')!, { key: 's', code: 'KeyS', ctrlKey: true });
    expect(ctrlS.defaultPrevented).toBe(true);
    await waitFor(() => expect(fake.files.saveDialog).toHaveBeenCalledTimes(1));
    // A held key runs the command once.
    keyDown(document, { key: 's', code: 'KeyS', ctrlKey: true, repeat: true });
    fake.activate('file.saveAs');
    await waitFor(() => expect(fake.files.saveDialog).toHaveBeenCalledTimes(2));
    await settle();
    expect(fake.files.saveDialog).toHaveBeenCalledTimes(2);
    expect(fake.files.saveDialog).toHaveBeenCalledWith(expect.objectContaining({ defaultPath: 'Untitled.md' }));
  });

  it('logs a failing command and still refreshes the check marks, leaving the focus alone', async () => {
    const fake = fakeHost();
    const built = await startDocumentWindow(document, window, fake.host);
    const refresh = vi.spyOn(AppMenu.prototype, 'refreshChecks');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const focus = vi.spyOn(built.editor, 'focus');
    fake.answers.openDialog = () => Promise.reject('The dialog could not be shown');
    fake.activate('file.open');
    await waitFor(() => expect(logged).toHaveBeenCalledWith('Command file.open failed', 'The dialog could not be shown'));
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(focus).not.toHaveBeenCalled();
  });

  it('holds back the zoom keys of the web view', async () => {
    const fake = fakeHost();
    await startDocumentWindow(document, window, fake.host);
    const cases: [KeyboardEventInit, boolean][] = [
      [{ key: '=', code: 'Equal', ctrlKey: true }, true],
      [{ key: '-', code: 'Minus', ctrlKey: true }, true],
      [{ key: '+', code: 'NumpadAdd', ctrlKey: true }, true],
      [{ key: '0', code: 'Digit0', ctrlKey: true }, true],
      [{ key: '=', code: 'Equal', ctrlKey: true, altKey: true }, false],
      [{ key: '=', code: 'Equal' }, false],
    ];
    for (const [init, prevented] of cases) {
      // Sent to the body, outside the editor, so that only the window's own handling sees it.
      expect(keyDown(document.body, init).defaultPrevented, JSON.stringify(init)).toBe(prevented);
    }
  });

  it.each([
    ['Cancel', false],
    ["Don't Save", true],
  ])('asks to save changes on a close request; answered %s, the window closes: %s', async (answer, closes) => {
    const fake = fakeHost();
    fake.answers.message = () => Promise.resolve(answer);
    const built = await startDocumentWindow(document, window, fake.host);
    const view = built.editor.view();
    view.dispatch(view.state.tr.insertText('unsaved words'));
    fake.requestClose();
    await waitFor(() => expect(fake.messages).toHaveLength(1));
    expect(fake.messages[0]).toMatchObject({
      title: 'Scribbet',
      message: 'Do you want to save the changes to Untitled?',
      buttons: ['Save', "Don't Save", 'Cancel'],
    });
    await settle();
    expect(fake.files.destroyWindow).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('closes an unchanged window on a close request without asking', async () => {
    const fake = fakeHost();
    await startDocumentWindow(document, window, fake.host);
    fake.requestClose();
    await waitFor(() => expect(fake.files.destroyWindow).toHaveBeenCalledTimes(1));
    expect(fake.messages).toEqual([]);
  });
});

// The first export loads the export builder, which takes a while on a busy machine.
describe('the page start-up in source mode', () => {
  const path = '/notes/day.md';
  const fileText = '---\ntitle: Day\n---\n\n# Day\n\n```js\nlet x = 1;\n```\n\nSome words here.\n';

  /** A window showing the file in source mode, with "Typed " typed before "Some" in the source view. */
  async function startInSourceMode(settings: Record<string, unknown> = {}) {
    const fake = fakeHost();
    fake.answers.settings = () => Promise.resolve({ autoSave: false, ...settings });
    let disk = { modifiedMs: 1, size: fileText.length };
    fake.answers.files = (command, args) => {
      if (command === 'read_text_file') return fileText;
      if (command === 'file_stat') return disk;
      if (command === 'write_text_file') return (disk = { modifiedMs: disk.modifiedMs + 1, size: new TextEncoder().encode(String(args.contents)).length });
      return null;
    };
    fake.answers.other = (command, args) => {
      if (command === 'set_folder_root') return args.path;
      if (command === 'find_pandoc') return { path: '/usr/bin/pandoc', version: '3.1' };
      if (command === 'focus_window_with') return false;
      if (command === 'open_window') return 'doc-1';
      return null;
    };
    const built = await startDocumentWindow(document, window, fake.host);
    expect(await built.session.openPath(path, { confirm: false })).toBe(true);
    await built.sourceMode.toggle();
    expect(built.sourceMode.isActive()).toBe(true);
    built.sourceMode.setCaret(fileText.indexOf('Some'));
    expect(built.sourceMode.insertText('Typed ')).toBe(true);
    return { fake, built, source: () => built.sourceMode.text() };
  }

  /** The arguments of every call of the command, in order. */
  const calls = (fake: ReturnType<typeof fakeHost>, command: string) =>
    fake.log.filter((entry) => entry.startsWith(`invoke ${command} `)).map((entry) => JSON.parse(entry.slice(`invoke ${command} `.length)));

  it.each([
    ['file.exportHtml', 'write_text_file', 'contents'],
    ['file.exportHtmlPlain', 'write_text_file', 'contents'],
    ['file.exportPdf', 'export_pdf', 'html'],
    ['file.print', 'print_document', 'html'],
  ])('%s exports the source text as it stands', async (id, command, member) => {
    const { fake, built } = await startInSourceMode();
    fake.answers.saveDialog = () => Promise.resolve('/out/day.export');
    expect(await built.runner.run(id)).toBe(true);
    const [call] = calls(fake, command).filter((args) => args.path !== path);
    expect(call[member]).toContain('Typed Some words here.');
  });

  it('a Pandoc export sends the source text as it stands', async () => {
    const { fake, built, source } = await startInSourceMode();
    fake.answers.saveDialog = () => Promise.resolve('/out/day.docx');
    expect(await built.runner.run('file.exportDocx')).toBe(true);
    expect(calls(fake, 'pandoc_export')).toEqual([{ markdown: source(), format: 'docx', path: '/out/day.docx' }]);
    expect(source()).toContain('Typed Some');
  });

  it('auto-saves the source text two seconds after it changed', async () => {
    const { fake, source } = await startInSourceMode({ autoSave: true });
    await waitFor(() => expect(calls(fake, 'write_text_file')).toEqual([{ path, contents: source() }]));
    expect(source()).toContain('Typed Some');
  });

  it('inserts images into the source text and refuses the image root there', async () => {
    const { fake, built, source } = await startInSourceMode();
    expect(await built.runner.run('format.insertImage')).toBe(true);
    expect(source()).toContain('Typed ![]()Some');
    const before = source();
    expect(await built.runner.run('format.imageRootPath', { path: '/notes/pics' })).toBe(false);
    expect(fake.messages.map((m) => m.message)).toEqual(['Switch back from source mode to set the image root path.']);
    expect(source()).toBe(before);
    expect(built.editor.frontmatter()).toEqual({ fence: '---', text: 'title: Day' });
  });

  it('puts an image dropped onto the source view into its text and opens a dropped Markdown file', async () => {
    const { fake, source } = await startInSourceMode();
    const sourceView = document.querySelector('#source-editor')!;
    document.elementFromPoint = () => sourceView;
    fake.emit('file-drop', { paths: ['/pics/a b.png', '/notes/other.md'], position: { x: 40, y: 40 } });
    await waitFor(() => expect(calls(fake, 'open_window')).toEqual([{ path: '/notes/other.md' }]));
    expect(calls(fake, 'focus_window_with')).toEqual([{ path: '/notes/other.md' }]);
    expect(source()).toContain('Typed ![a b](../pics/a%20b.png)Some');
  });

  it('counts the words of the document the source text reads as, as the rendered view does', async () => {
    const { built, source } = await startInSourceMode();
    const words = async () => {
      built.statusBar.refresh();
      await waitFor(() => expect(built.statusBar.timer === null && built.statusBar.idle === null).toBe(true));
      await settle();
      return built.statusBar.stats!.words;
    };
    const inSource = await words();
    await built.sourceMode.toggle();
    expect(built.sourceMode.isActive()).toBe(false);
    expect(await words()).toBe(inSource);
    // The source text itself counts its marks as words: a count of it would differ.
    expect(countText(source()).words).not.toBe(inSource);
  });
});

describe('a start file that takes long to load', () => {
  const longPath = '/notes/long.md';
  const fileText = '# Long\n\nThe whole text of the long file.\n';

  /** A window whose start file, long.md, is read only when `finishRead` is called. */
  function startWithHeldRead(pending: { path: string; folder: boolean }[] = []) {
    const fake = fakeHost();
    let finishRead!: (answer: { text?: string; error?: string }) => void;
    const held = new Promise<string>(
      (resolve, reject) => (finishRead = ({ text, error }) => (error === undefined ? resolve(text!) : reject(error))),
    );
    fake.answers.start = () => Promise.resolve({ start: { path: longPath, folder: false }, pending });
    fake.answers.files = (command, args) => {
      if (command === 'file_stat') return { modifiedMs: 1, size: 100 };
      if (command === 'read_text_file') return args.path === longPath ? held : `# ${String(args.path)}\n`;
      return null;
    };
    fake.answers.other = (command, args) => {
      if (command === 'set_folder_root') return args.path;
      if (command === 'focus_window_with') return false;
      if (command === 'open_window') return 'doc-1';
      return null;
    };
    return { fake, finishRead, started: startDocumentWindow(document, window, fake.host) };
  }

  it('builds the menu, binds the keys, answers close requests and focuses the editor while it loads', async () => {
    const { fake, finishRead, started } = startWithHeldRead();
    const built = await started;
    await settle();
    expect(fake.log).toContain(`invoke read_text_file {"path":"${longPath}"}`);
    expect(fake.log).toEqual(expect.arrayContaining(['menu made', 'menu shown', 'close requests', 'update check_update']));
    expect(Object.keys(built.context)).toContain('windows');
    expect(Object.keys(built.context).slice(-3)).toEqual(['exporter', 'pandoc', 'updates']);
    expect(document.activeElement === built.editor.view().dom).toBe(true);
    expect(built.session.currentPath()).toBeNull();

    // Ctrl+O shows the open dialog at once; a close request of the unchanged window closes it.
    keyDown(document, { key: 'o', code: 'KeyO', ctrlKey: true });
    await waitFor(() => expect(fake.log).toContain('open dialog'));
    fake.requestClose();
    await waitFor(() => expect(fake.files.destroyWindow).toHaveBeenCalledTimes(1));
    expect(fake.messages).toEqual([]);

    finishRead({ text: fileText });
    await built.startHandled;
    expect(built.session.currentPath()).toBe(longPath);
    expect(built.editor.view().dom.textContent).toContain('The whole text of the long file.');
  });

  it.each([
    {
      outcome: 'opens',
      read: { text: fileText },
      messages: [],
      // The window now shows a document: the paths of later starts open in windows of their own.
      opened: (fake: ReturnType<typeof fakeHost>) =>
        fake.log.filter((entry) => entry.startsWith('invoke open_window ')),
      expected: ['invoke open_window {"path":"/notes/waiting.md"}', 'invoke open_window {"path":"/notes/later.md"}'],
    },
    {
      outcome: 'cannot be read',
      read: { error: 'Permission denied (os error 13)' },
      messages: ['Could not open long.md: Permission denied (os error 13)'],
      // The window stays untitled: the first path opens in it, the next in a window of its own.
      opened: (fake: ReturnType<typeof fakeHost>) =>
        fake.log.filter((entry) => /^invoke (open_window|read_text_file) /.test(entry) && !entry.includes(longPath)),
      expected: ['invoke read_text_file {"path":"/notes/waiting.md"}', 'invoke open_window {"path":"/notes/later.md"}'],
    },
  ])('when it $outcome, the kept text and the paths of later starts wait for it', async ({ read, messages, opened, expected }) => {
    const { fake, finishRead, started } = startWithHeldRead([{ path: '/notes/waiting.md', folder: false }]);
    const built = await started;
    fake.emit('open-paths', [{ path: '/notes/later.md', folder: false }]);
    await settle();
    await settle();
    expect(fake.log.filter((entry) => entry.includes('waiting.md') || entry.includes('later.md') || entry.includes('unsaved_text'))).toEqual([]);

    finishRead(read);
    await built.startHandled;
    await waitFor(() => expect(opened(fake)).toEqual(expected));
    expect(fake.messages.map((message) => message.message)).toEqual(messages);
    const log = fake.log.filter((entry) => entry.startsWith('invoke'));
    // A file that did not open is no longer counted as this window's, before the next path opens.
    const unregistered = log.lastIndexOf('invoke set_window_document {"path":null}');
    const between = log.indexOf('invoke window_start_path {"listening":true}') < unregistered && unregistered < log.indexOf(expected[0]);
    expect(between).toBe(messages.length > 0);
    expect(log.indexOf('invoke take_unsaved_text {}')).toBeGreaterThan(log.indexOf(`invoke read_text_file {"path":"${longPath}"}`));
  });

  it('a start file that opens while the menu is being built shows in Open Recent all the same', async () => {
    const { fake, finishRead, started } = startWithHeldRead();
    // The stored settings change, and come back to the page, as in the program.
    let stored = {};
    fake.answers.update = (patch) => {
      stored = { ...stored, ...(patch as object) };
      setTimeout(() => fake.emit('settings-changed', stored), 0);
    };
    const bars: (readonly SubmenuNode[])[] = [];
    let finishBar!: () => void;
    const createMenuBar = fake.menu.createMenuBar;
    fake.menu.createMenuBar = vi.fn(async (menus, onActivate) => {
      bars.push(menus);
      // The first bar is held until the start file has opened.
      if (bars.length === 1) await new Promise<void>((resolve) => (finishBar = resolve));
      return createMenuBar(menus, onActivate);
    });
    await waitFor(() => expect(bars).toHaveLength(1));
    finishRead({ text: fileText });
    // The file and its folder join the recent lists, and the stored lists come back, before the bar is made.
    await waitFor(() => expect(fake.log.filter((entry) => entry.startsWith('invoke update_settings'))).toHaveLength(2));
    await settle();
    finishBar();
    const built = await started;
    await built.startHandled;
    const recentOf = (menus: readonly SubmenuNode[]) => {
      const file = menus.find((menu) => menu.text === 'File')!;
      const recent = file.items.find((item) => item.kind === 'submenu' && item.text === 'Open Recent') as SubmenuNode;
      return recent.items.flatMap((item) => ('text' in item ? [item.text] : []));
    };
    await waitFor(() => expect(bars.length).toBeGreaterThan(1));
    expect(recentOf(bars[0])).toEqual(['Clear Items']);
    expect(recentOf(bars[bars.length - 1])).toEqual([longPath, '/notes', 'Clear Items']);
  });

  it('puts the kept text back into the start file once it opened', async () => {
    const { fake, finishRead, started } = startWithHeldRead();
    fake.answers.kept = () => Promise.resolve({ path: longPath, text: '# Long\n\nKept words of a lost page.\n' });
    const built = await started;
    finishRead({ text: fileText });
    await built.startHandled;
    await waitFor(() => expect(built.editor.view().dom.textContent).toContain('Kept words of a lost page.'));
    expect(built.session.currentPath()).toBe(longPath);
    expect(built.session.isDirty()).toBe(true);
  });
});

describe('a folder opened in a window', () => {
  it.each([
    { what: 'handed to the window at its start shows the side bar with its files', start: { path: '/notes', folder: true }, shown: true },
    { what: 'holding the document the window starts with opens without showing the side bar', start: { path: '/notes/day.md', folder: false }, shown: false },
  ])('$what', async ({ start: path, shown }) => {
    const start = { start: path, pending: [] };
    const fake = fakeHost();
    fake.answers.settings = () => Promise.resolve({ sidebarVisible: false, sidebarPanel: 'outline' });
    fake.answers.start = () => Promise.resolve(start);
    fake.answers.files = (command) => (command === 'read_text_file' ? '# Day\n' : command === 'file_stat' ? { modifiedMs: 1, size: 6 } : null);
    fake.answers.other = (command, args) => (command === 'set_folder_root' ? args.path : null);
    const built = await startDocumentWindow(document, window, fake.host);
    await waitFor(() => expect(built.folders.workspace.root()).toBe('/notes'));
    await settle();
    expect([built.sidebar.isVisible(), built.sidebar.panel()]).toEqual(shown ? [true, 'files'] : [false, 'outline']);
    expect(fake.log.includes('invoke update_settings {"patch":{"sidebarVisible":true}}')).toBe(shown);
  });
});
