import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CommandContext, RecentEntry } from './context';
import { createAppMenu, type MenuHost, type MenuNode, type NativeMenuBar, type SubmenuNode } from './menu';
import { fakeContext } from './testing';
import { waitFor } from '../test-wait';

afterEach(() => {
  vi.restoreAllMocks();
});

interface FakeBar extends NativeMenuBar {
  readonly menus: readonly SubmenuNode[];
  readonly activate: (id: string) => void;
  readonly checks: Map<string, boolean>;
  closed: boolean;
}

/** A menu host that keeps every bar it made, the bar shown, and can be told to fail. */
function fakeHost() {
  const bars: FakeBar[] = [];
  const state = { shown: undefined as FakeBar | undefined, failShow: false, failClose: false };
  const host: MenuHost = {
    async createMenuBar(menus, onActivate) {
      const bar: FakeBar = {
        menus,
        activate: onActivate,
        checks: new Map(),
        closed: false,
        setChecked: vi.fn(async (id: string, checked: boolean) => void bar.checks.set(id, checked)),
        setEnabled: vi.fn(async () => {}),
        close: vi.fn(async () => {
          if (state.failClose) throw new Error('close refused');
          bar.closed = true;
        }),
      };
      bars.push(bar);
      return bar;
    },
    async setWindowMenu(bar) {
      if (state.failShow) throw new Error('no window');
      state.shown = bar as FakeBar;
    },
  };
  return { host, bars, state };
}

/** The bar as indented lines: "> submenu", "[x] check", "---", "text<TAB>shortcut". */
function outline(nodes: readonly MenuNode[], indent = ''): string[] {
  return nodes.flatMap((node): string[] => {
    switch (node.kind) {
      case 'separator':
        return [`${indent}---`];
      case 'submenu':
        return [`${indent}> ${node.text}`, ...outline(node.items, `${indent}  `)];
      case 'check':
        return [`${indent}[${node.checked ? 'x' : ' '}] ${node.text}${node.accelerator ? `\t${node.accelerator}` : ''}`];
      case 'item':
        return [`${indent}${node.text}${node.accelerator ? `\t${node.accelerator}` : ''}`];
    }
  });
}

function menuOf(bar: FakeBar, title: string): string[] {
  const menu = bar.menus.find((m) => m.text === title);
  if (menu === undefined) throw new Error(`no menu ${title}`);
  return outline(menu.items);
}

function withRecent(context: ReturnType<typeof fakeContext>, entries: RecentEntry[]) {
  context.recent.list = vi.fn(() => entries);
  return context;
}

describe('menu bar', () => {
  it('builds the File menu with recent files before folders and no native shortcut', async () => {
    const context = withRecent(fakeContext(), [
      { path: '/notes/a_b.md', kind: 'file' },
      { path: '/projects', kind: 'folder' },
      { path: '/notes/c.md', kind: 'file' },
    ]);
    const { host, state } = fakeHost();
    await createAppMenu(context, vi.fn(), host, false);
    expect(menuOf(state.shown!, 'File')).toEqual([
      'New\tCtrl+N',
      'New Window\tCtrl+Shift+N',
      '---',
      'Open…\tCtrl+O',
      'Open Folder…',
      '---',
      'Quick Open…\tCtrl+P',
      '> Open Recent',
      '  /notes/a_b.md',
      '  /notes/c.md',
      '  /projects',
      '  ---',
      '  Clear Items',
      '---',
      'Save\tCtrl+S',
      'Save As…\tCtrl+Shift+S',
      '> Export',
      '  PDF…',
      '  HTML…',
      '  HTML (without styles)…',
      '  ---',
      '  Word (.docx)…',
      '  OpenOffice (.odt)…',
      '  EPUB…',
      '  LaTeX (.tex)…',
      'Print…',
      '---',
      'Preferences…\tCtrl+,',
      '---',
      'Close\tCtrl+W',
      'Exit',
    ]);
  });

  it('orders the top-level menus and shows the shortcut texts of the other menus', async () => {
    const context = fakeContext();
    context.view.isChecked = vi.fn((id: string) => id === 'view.sidebar');
    context.themes.list = vi.fn(() => ['Light']);
    const { host, state } = fakeHost();
    await createAppMenu(context, vi.fn(), host, false);
    const bar = state.shown!;
    expect(bar.menus.map((m) => m.text)).toEqual(['File', 'Edit', 'Paragraph', 'Format', 'View', 'Theme', 'Help']);
    expect(menuOf(bar, 'Edit')).toEqual([
      'Undo\tCtrl+Z',
      'Redo\tCtrl+Y',
      '---',
      'Cut\tCtrl+X',
      'Copy\tCtrl+C',
      'Paste\tCtrl+V',
      'Paste as Plain Text\tCtrl+Shift+V',
      '---',
      'Select All\tCtrl+A',
      '---',
      '> Find and Replace',
      '  Find\tCtrl+F',
      '  Replace\tCtrl+H',
      '  ---',
      '  Find Next\tF3',
      '  Find Previous\tShift+F3',
    ]);
    expect(menuOf(bar, 'Format')).toEqual([
      'Strong\tCtrl+B',
      'Emphasis\tCtrl+I',
      'Underline\tCtrl+U',
      'Code\tCtrl+Shift+`',
      'Inline Math',
      'Strikethrough\tShift+Alt+5',
      '---',
      'Hyperlink\tCtrl+K',
      '> Image',
      '  Insert Image\tCtrl+Shift+I',
      '  Insert Local Images…',
      '  Use Image Root Path…',
      '---',
      'Clear Format\tCtrl+\\',
    ]);
    expect(menuOf(bar, 'View')).toEqual([
      '[ ] Source Code Mode\tCtrl+/',
      '---',
      '[ ] Focus Mode\tF8',
      '[ ] Typewriter Mode\tF9',
      '---',
      '[ ] Status Bar',
      '[x] Sidebar\tCtrl+Shift+L',
      '[ ] Outline\tCtrl+Shift+1',
      '[ ] File Tree\tCtrl+Shift+3',
      '---',
      '[ ] Full Screen\tF11',
      '---',
      'Actual Size\tCtrl+Shift+0',
      'Zoom In\tCtrl+Shift+=',
      'Zoom Out\tCtrl+Shift+-',
    ]);
    expect(menuOf(bar, 'Paragraph').slice(-19)).toEqual([
      'Table of Contents',
      '---',
      '> Table',
      '  Insert Table…\tCtrl+T',
      '  ---',
      '  Insert Row Above',
      '  Insert Row Below\tCtrl+Enter',
      '  Insert Column Before',
      '  Insert Column After',
      '  ---',
      '  Delete Row\tCtrl+Shift+Backspace',
      '  Delete Column',
      '  ---',
      '  Align Left',
      '  Align Center',
      '  Align Right',
      '  ---',
      '  Resize Table…',
      '  Delete Table',
    ]);
    expect(menuOf(bar, 'Help')).toEqual(['Check for Updates…', 'About Scribbet']);
  });

  // A submenu takes the separator of its first record that is shown.
  it('leaves out what cannot run now, and never starts a menu with a separator', async () => {
    const context: CommandContext = { editor: fakeContext().editor, documents: { open: vi.fn() }, pandoc: { export: vi.fn() } };
    const { host, state } = fakeHost();
    await createAppMenu(context, vi.fn(), host, false);
    const bar = state.shown!;
    expect(bar.menus.map((m) => m.text)).toEqual(['File', 'Edit', 'Paragraph', 'Format']);
    expect(menuOf(bar, 'File')).toEqual([
      'Open…\tCtrl+O',
      '---',
      '> Export',
      '  Word (.docx)…',
      '  OpenOffice (.odt)…',
      '  EPUB…',
      '  LaTeX (.tex)…',
    ]);
  });

  it('disables the items of commands whose syntax the editor leaves out, and only those', async () => {
    const enabledOf = async (allowed: (id: string) => boolean) => {
      const context = fakeContext();
      context.editor.commandAllowed = allowed;
      const { host, state } = fakeHost();
      await createAppMenu(context, vi.fn(), host, false);
      const format = state.shown!.menus.find((m) => m.text === 'Format')!.items;
      return format.flatMap((node) => (node.kind === 'item' && !node.enabled ? [node.id] : []));
    };
    expect(await enabledOf(() => false)).toEqual(['format.inlineMath']);
    expect(await enabledOf(() => true)).toEqual([]);
  });

  it('holds only "Clear Items" in Open Recent when the list is empty', async () => {
    const { host, state } = fakeHost();
    await createAppMenu(withRecent(fakeContext(), []), vi.fn(), host, false);
    const file = menuOf(state.shown!, 'File');
    expect(file.slice(file.indexOf('> Open Recent'), file.indexOf('> Open Recent') + 3)).toEqual([
      '> Open Recent',
      '  Clear Items',
      '---',
    ]);
  });

  it('lists the themes with a check on the current one, texts shown literally', async () => {
    const context = fakeContext();
    context.themes.list = vi.fn(() => ['Follow System', 'Light', 'My_Theme']);
    context.themes.current = vi.fn(() => 'My_Theme');
    const run = vi.fn();
    const { host, state } = fakeHost();
    await createAppMenu(context, run, host, false);
    const bar = state.shown!;
    expect(menuOf(bar, 'Theme')).toEqual(['[ ] Follow System', '[ ] Light', '[x] My_Theme']);
    const item = bar.menus.find((m) => m.text === 'Theme')!.items[2] as { id: string };
    expect(item.id).toBe('theme.select:{"name":"My_Theme"}');
    bar.activate(item.id);
    expect(run).toHaveBeenCalledWith('theme.select', { name: 'My_Theme' });
  });

  it('runs the command of a chosen item: plain items without parameters, recent items with their path', async () => {
    const run = vi.fn();
    const { host, state } = fakeHost();
    await createAppMenu(withRecent(fakeContext(), [{ path: '/a "quoted" path.md', kind: 'file' }]), run, host, false);
    state.shown!.activate('file.save');
    state.shown!.activate('file.openRecent:{"path":"/a \\"quoted\\" path.md"}');
    state.shown!.activate('no.such:item');
    expect(run.mock.calls).toEqual([['file.save', undefined], ['file.openRecent', { path: '/a "quoted" path.md' }]]);
  });

  it('shows the Mac shortcut texts on a Mac', async () => {
    const { host, state } = fakeHost();
    await createAppMenu(fakeContext(), vi.fn(), host, true);
    expect(menuOf(state.shown!, 'Edit')[0]).toBe('Undo\tCmd+Z');
  });
});

describe('check marks', () => {
  it('sets every check item to its present state', async () => {
    const context = fakeContext();
    context.themes.list = vi.fn(() => ['Light', 'Dark']);
    let current = 'Light';
    context.themes.current = vi.fn(() => current);
    const { host, state } = fakeHost();
    const menu = await createAppMenu(context, vi.fn(), host, false);
    let source = false;
    context.sourceMode.isActive = () => source;
    source = true;
    current = 'Dark';
    context.focusModes.isChecked = vi.fn((id: string) => id === 'view.typewriterMode');
    await menu.refreshChecks();
    expect(Object.fromEntries(state.shown!.checks)).toEqual({
      'view.sourceMode': true,
      'view.focusMode': false,
      'view.typewriterMode': true,
      'view.statusBar': false,
      'view.sidebar': false,
      'view.outline': false,
      'view.fileTree': false,
      'view.fullScreen': false,
      'theme.select:{"name":"Light"}': false,
      'theme.select:{"name":"Dark"}': true,
    });
  });
});

describe('rebuild', () => {
  it('shows a new bar with the new recent entries, then closes the previous one', async () => {
    const entries: RecentEntry[] = [];
    const context = withRecent(fakeContext(), entries);
    const { host, bars, state } = fakeHost();
    const menu = await createAppMenu(context, vi.fn(), host, false);
    entries.push({ path: '/notes/new.md', kind: 'file' });
    await menu.rebuild();
    expect(bars).toHaveLength(2);
    expect(state.shown).toBe(bars[1]);
    expect(bars[0].closed).toBe(true);
    expect(menuOf(bars[1], 'File')).toContain('  /notes/new.md');
    await menu.refreshChecks();
    expect(bars[1].checks.size).toBeGreaterThan(0);
    expect(bars[0].checks.size).toBe(0);
  });

  it('runs rebuilds one after another; a failed one keeps the previous bar and the next still runs', async () => {
    const { host, bars, state } = fakeHost();
    const menu = await createAppMenu(fakeContext(), vi.fn(), host, false);
    // The first rebuild's bar waits to be shown, then is refused.
    let refuse!: (error: Error) => void;
    const showBar = host.setWindowMenu.bind(host);
    host.setWindowMenu = vi.fn((bar: NativeMenuBar) =>
      bars.length === 2 ? new Promise<void>((_resolve, reject) => (refuse = reject)) : showBar(bar),
    );
    const failed = menu.rebuild();
    const next = menu.rebuild();
    await waitFor(() => expect(host.setWindowMenu).toHaveBeenCalledTimes(1));
    expect(bars).toHaveLength(2);
    refuse(new Error('no window'));
    await expect(failed).rejects.toThrow('no window');
    await next;
    expect(bars).toHaveLength(3);
    expect(state.shown).toBe(bars[2]);
    expect(bars.map((bar) => bar.closed)).toEqual([true, true, false]);
  });

  it('keeps the previous bar current when the new one cannot be shown', async () => {
    const { host, bars, state } = fakeHost();
    const menu = await createAppMenu(fakeContext(), vi.fn(), host, false);
    state.failShow = true;
    await expect(menu.rebuild()).rejects.toThrow('no window');
    expect(bars[1].closed).toBe(true);
    expect(bars[0].closed).toBe(false);
    await menu.refreshChecks();
    expect(bars[0].checks.size).toBeGreaterThan(0);
    expect(bars[1].checks.size).toBe(0);
  });
});

describe('createAppMenu failures', () => {
  it('closes a bar that could not be shown and fails', async () => {
    const { host, bars, state } = fakeHost();
    state.failShow = true;
    await expect(createAppMenu(fakeContext(), vi.fn(), host, false)).rejects.toThrow('no window');
    expect(bars[0].closed).toBe(true);
  });

  it('logs a bar that could not be closed either', async () => {
    const { host, state } = fakeHost();
    state.failShow = true;
    state.failClose = true;
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(createAppMenu(fakeContext(), vi.fn(), host, false)).rejects.toThrow('no window');
    expect(log).toHaveBeenCalledWith('Could not close the menu that was not shown', new Error('close refused'));
  });

  it('makes no native object when the bar cannot be described', async () => {
    const context = fakeContext();
    context.view.isChecked = () => {
      throw new Error('view not ready');
    };
    const { host, bars } = fakeHost();
    await expect(createAppMenu(context, vi.fn(), host, false)).rejects.toThrow('view not ready');
    expect(bars).toHaveLength(0);
  });
});
