import { describe, expect, it, vi } from 'vitest';
import type { CommandContext } from './context';
import {
  commandRegistry,
  commandsOfMenu,
  executeCommand,
  findCommand,
  hasRequiredParams,
  isAvailable,
  productName,
  type Command,
} from './registry';
import { fakeContext } from './testing';
import { parseAccelerator } from '../keys/accelerators';

// id | label | menu | submenu | scope | accelerators (first, then alternates) | flags
// flags: mod = modifiesDocument, sep = separatorBefore, focus = ownsFocus, native, pass = passThrough,
// check = has a check mark.
const expectedRegistry = [
  "file.new | New | file |  | app | CmdOrCtrl+N | ",
  "file.newWindow | New Window | file |  | app | CmdOrCtrl+Shift+N | focus",
  "file.open | Open… | file |  | app | CmdOrCtrl+O | sep",
  "file.openFolder | Open Folder… | file |  | app |  | ",
  "file.quickOpen | Quick Open… | file |  | app | CmdOrCtrl+P | sep focus",
  "file.openRecent | Open Recent Item | file | Open Recent | app |  | ",
  "file.clearRecent | Clear Items | file | Open Recent | app |  | ",
  "file.save | Save | file |  | app | CmdOrCtrl+S | sep",
  "file.saveAs | Save As… | file |  | app | CmdOrCtrl+Shift+S | ",
  "file.exportPdf | PDF… | file | Export | app |  | ",
  "file.exportHtml | HTML… | file | Export | app |  | ",
  "file.exportHtmlPlain | HTML (without styles)… | file | Export | app |  | ",
  "file.exportDocx | Word (.docx)… | file | Export | app |  | sep",
  "file.exportOdt | OpenOffice (.odt)… | file | Export | app |  | ",
  "file.exportEpub | EPUB… | file | Export | app |  | ",
  "file.exportLatex | LaTeX (.tex)… | file | Export | app |  | ",
  "file.print | Print… | file |  | app |  | ",
  "file.preferences | Preferences… | file |  | app | CmdOrCtrl+, | sep focus",
  "file.close | Close | file |  | app | CmdOrCtrl+W | sep",
  "file.exit | Exit | file |  | app |  | ",
  "paragraph.heading1 | Heading 1 | paragraph |  | editor | CmdOrCtrl+1 | mod",
  "paragraph.heading2 | Heading 2 | paragraph |  | editor | CmdOrCtrl+2 | mod",
  "paragraph.heading3 | Heading 3 | paragraph |  | editor | CmdOrCtrl+3 | mod",
  "paragraph.heading4 | Heading 4 | paragraph |  | editor | CmdOrCtrl+4 | mod",
  "paragraph.heading5 | Heading 5 | paragraph |  | editor | CmdOrCtrl+5 | mod",
  "paragraph.heading6 | Heading 6 | paragraph |  | editor | CmdOrCtrl+6 | mod",
  "paragraph.paragraph | Paragraph | paragraph |  | editor | CmdOrCtrl+0 | mod sep",
  "paragraph.headingUp | Increase Heading Level | paragraph |  | editor | CmdOrCtrl+= | mod sep",
  "paragraph.headingDown | Decrease Heading Level | paragraph |  | editor | CmdOrCtrl+- | mod",
  "paragraph.codeBlock | Code Fences | paragraph |  | editor | CmdOrCtrl+Shift+K | mod sep",
  "paragraph.mathBlock | Math Block | paragraph |  | editor | CmdOrCtrl+Shift+M | mod",
  "paragraph.quote | Quote | paragraph |  | editor | CmdOrCtrl+Shift+Q | mod",
  "paragraph.orderedList | Ordered List | paragraph |  | editor | CmdOrCtrl+Shift+[ | mod sep",
  "paragraph.bulletList | Unordered List | paragraph |  | editor | CmdOrCtrl+Shift+] | mod",
  "paragraph.taskList | Task List | paragraph |  | editor |  | mod",
  "paragraph.toggleTask | Toggle Task Status | paragraph |  | editor |  | mod",
  "paragraph.indent | Indent | paragraph |  | editor | CmdOrCtrl+] | mod sep pass",
  "paragraph.outdent | Outdent | paragraph |  | editor | CmdOrCtrl+[ | mod pass",
  "paragraph.frontmatter | YAML Front Matter | paragraph |  | editor |  | mod sep",
  "paragraph.footnote | Footnote | paragraph |  | editor |  | mod",
  "paragraph.toc | Table of Contents | paragraph |  | editor |  | mod",
  "format.strong | Strong | format |  | editor | CmdOrCtrl+B | mod",
  "format.emphasis | Emphasis | format |  | editor | CmdOrCtrl+I | mod",
  "format.underline | Underline | format |  | editor | CmdOrCtrl+U | mod",
  "format.code | Code | format |  | editor | CmdOrCtrl+Shift+` | mod",
  "format.inlineMath | Inline Math | format |  | editor |  | mod",
  "format.strike | Strikethrough | format |  | editor | Alt+Shift+5 | mod",
  "format.link | Hyperlink | format |  | editor | CmdOrCtrl+K | mod sep",
  "format.insertImage | Insert Image | format | Image | app | CmdOrCtrl+Shift+I | mod",
  "format.insertLocalImages | Insert Local Images… | format | Image | app |  | mod",
  "format.imageRootPath | Use Image Root Path… | format | Image | app |  | mod",
  "format.clear | Clear Format | format |  | editor | CmdOrCtrl+\\ | mod sep",
  "edit.undo | Undo | edit |  | editor | CmdOrCtrl+Z | mod",
  "edit.redo | Redo | edit |  | editor | CmdOrCtrl+Y ; CmdOrCtrl+Shift+Z | mod",
  "edit.cut | Cut | edit |  | editor | CmdOrCtrl+X | mod sep native",
  "edit.copy | Copy | edit |  | editor | CmdOrCtrl+C | native",
  "edit.paste | Paste | edit |  | editor | CmdOrCtrl+V | mod native",
  "edit.pastePlain | Paste as Plain Text | edit |  | editor | CmdOrCtrl+Shift+V | mod",
  "edit.selectAll | Select All | edit |  | editor | CmdOrCtrl+A | sep",
  "edit.find | Find | edit | Find and Replace | app | CmdOrCtrl+F | sep focus",
  "edit.replace | Replace | edit | Find and Replace | app | CmdOrCtrl+H | focus",
  "edit.findNext | Find Next | edit | Find and Replace | app | F3 | sep focus",
  "edit.findPrevious | Find Previous | edit | Find and Replace | app | Shift+F3 | focus",
  "table.insert | Insert Table… | paragraph | Table | editor | CmdOrCtrl+T | mod sep focus",
  "table.rowAbove | Insert Row Above | paragraph | Table | editor |  | mod sep",
  "table.rowBelow | Insert Row Below | paragraph | Table | editor | CmdOrCtrl+Enter | mod pass",
  "table.colBefore | Insert Column Before | paragraph | Table | editor |  | mod",
  "table.colAfter | Insert Column After | paragraph | Table | editor |  | mod",
  "table.deleteRow | Delete Row | paragraph | Table | editor | CmdOrCtrl+Shift+Backspace | mod sep pass",
  "table.deleteCol | Delete Column | paragraph | Table | editor |  | mod",
  "table.alignLeft | Align Left | paragraph | Table | editor |  | mod sep",
  "table.alignCenter | Align Center | paragraph | Table | editor |  | mod",
  "table.alignRight | Align Right | paragraph | Table | editor |  | mod",
  "table.resize | Resize Table… | paragraph | Table | editor |  | mod sep focus",
  "table.delete | Delete Table | paragraph | Table | editor |  | mod",
  "view.sourceMode | Source Code Mode | view |  | app | CmdOrCtrl+/ ; CmdOrCtrl+Shift+/ | check",
  "view.focusMode | Focus Mode | view |  | app | F8 | sep check",
  "view.typewriterMode | Typewriter Mode | view |  | app | F9 | check",
  "view.statusBar | Status Bar | view |  | app |  | sep check",
  "view.sidebar | Sidebar | view |  | app | CmdOrCtrl+Shift+L | check",
  "view.outline | Outline | view |  | app | CmdOrCtrl+Shift+1 | focus check",
  "view.fileTree | File Tree | view |  | app | CmdOrCtrl+Shift+3 | focus check",
  "view.fullScreen | Full Screen | view |  | app | F11 | sep check",
  "view.actualSize | Actual Size | view |  | app | CmdOrCtrl+Shift+0 | sep",
  "view.zoomIn | Zoom In | view |  | app | CmdOrCtrl+Shift+= | ",
  "view.zoomOut | Zoom Out | view |  | app | CmdOrCtrl+Shift+- | ",
  "theme.select | Select Theme | theme |  | app |  | ",
  "help.checkForUpdates | Check for Updates… | help |  | app |  | ",
  "help.about | About Scribbet | help |  | app |  | ",
];

function row(command: Command): string {
  const accelerators = [command.accelerator, ...(command.alternateAccelerators ?? [])].filter(Boolean).join(' ; ');
  const flags = [
    command.modifiesDocument && 'mod',
    command.separatorBefore && 'sep',
    command.ownsFocus && 'focus',
    command.native && 'native',
    command.passThrough && 'pass',
    command.checked && 'check',
  ].filter(Boolean).join(' ');
  return [command.id, command.label, command.menu, command.submenu ?? '', command.scope, accelerators, flags].join(' | ');
}

describe('command registry', () => {
  it('holds exactly the listed records, in order', () => {
    expect(commandRegistry.map(row)).toEqual(expectedRegistry);
  });

  it('has the expected totals and no shortcut twice', () => {
    expect(commandRegistry).toHaveLength(89);
    expect(commandRegistry.filter((c) => c.scope === 'editor')).toHaveLength(48);
    expect(commandRegistry.filter((c) => c.scope === 'app')).toHaveLength(41);
    expect(commandRegistry.filter((c) => c.accelerator !== undefined)).toHaveLength(56);
    expect(commandRegistry.filter((c) => c.alternateAccelerators !== undefined)).toHaveLength(2);
    const shortcuts = commandRegistry.flatMap((c) => [c.accelerator, ...(c.alternateAccelerators ?? [])]).filter(Boolean);
    expect(new Set(shortcuts.map((s) => s!.toLowerCase())).size).toBe(shortcuts.length);
    expect(new Set(commandRegistry.map((c) => c.id)).size).toBe(89);
  });

  it('parses every shortcut of the registry', () => {
    for (const command of commandRegistry) {
      for (const text of [command.accelerator, ...(command.alternateAccelerators ?? [])]) {
        if (text !== undefined) expect(() => parseAccelerator(text), command.id).not.toThrow();
      }
    }
  });

  it('gives editor records no availability test and every record a description', () => {
    for (const command of commandRegistry) {
      if (command.scope === 'editor') expect(command.available, command.id).toBeUndefined();
      expect(command.description.length, command.id).toBeGreaterThan(0);
    }
  });

  it('declares the parameters of the five commands that take one', () => {
    const params = commandRegistry
      .filter((c) => c.params !== undefined)
      .map((c) => c.params!.map((p) => `${c.id} ${p.name} ${p.type} ${p.required ? 'required' : 'optional'}`))
      .flat();
    expect(params).toEqual([
      'file.open path string optional',
      'file.openFolder path string optional',
      'file.openRecent path string required',
      'format.imageRootPath path string optional',
      'theme.select name string required',
    ]);
    expect(commandRegistry.filter(hasRequiredParams).map((c) => c.id)).toEqual(['file.openRecent', 'theme.select']);
  });

  it('lists the records of each menu in registry order', () => {
    expect(commandsOfMenu('paragraph').map((c) => c.id).slice(20, 23)).toEqual([
      'paragraph.toc',
      'table.insert',
      'table.rowAbove',
    ]);
    expect(commandsOfMenu('paragraph')).toHaveLength(33);
    expect(commandsOfMenu('help').map((c) => c.label)).toEqual(['Check for Updates…', `About ${productName}`]);
    expect(productName).toBe('Scribbet');
  });
});

describe('executeCommand failures', () => {
  it.each([
    ['an unknown identifier', 'file.nothing', {}, 'Unknown command "file.nothing".'],
    ['a missing required parameter', 'theme.select', {}, 'Command "theme.select" needs the parameter "name".'],
    ['a number for a text', 'file.open', { path: 42 }, 'Parameter "path" of "file.open" must be a string.'],
    ['null for a text', 'file.open', { path: null }, 'Parameter "path" of "file.open" must be a string.'],
    ['a required null', 'file.openRecent', { path: null }, 'Parameter "path" of "file.openRecent" must be a string.'],
  ])('fails for %s before running anything', async (_case, id, params, message) => {
    const context = fakeContext();
    await expect(executeCommand(context, id, params)).rejects.toThrow(message);
    expect(context.documents.open).not.toHaveBeenCalled();
    expect(context.themes.select).not.toHaveBeenCalled();
    expect(context.recent.open).not.toHaveBeenCalled();
  });

  it('checks parameters before availability', async () => {
    await expect(executeCommand({}, 'theme.select', {})).rejects.toThrow('needs the parameter "name"');
  });

  it('passes on the failure of the command itself', async () => {
    const context = fakeContext();
    context.session.save = vi.fn(() => Promise.reject(new Error('Disk full')));
    await expect(executeCommand(context, 'file.save')).rejects.toThrow('Disk full');
  });

  it('names the identifier of an unknown command in findCommand', () => {
    expect(() => findCommand('x.y')).toThrow('Unknown command "x.y".');
  });
});

describe('running commands', () => {
  it('ignores undeclared parameters beside a valid one', async () => {
    const context = fakeContext();
    await expect(executeCommand(context, 'file.open', { path: '/notes/a.md', extra: 1 })).resolves.toBe(true);
    expect(context.documents.open).toHaveBeenCalledWith('/notes/a.md');
  });

  // id, parameters, the operation expected to run and its arguments
  it.each<[string, Record<string, unknown>, (c: Required<CommandContext>) => unknown, unknown[]]>([
    ['file.new', {}, (c) => c.session.newDocument, []],
    ['file.newWindow', {}, (c) => c.windows.openNew, []],
    ['file.open', {}, (c) => c.documents.open, [undefined]],
    ['file.openFolder', { path: '/notes' }, (c) => c.workspace.openFolder, ['/notes']],
    ['file.quickOpen', {}, (c) => c.quickOpen.open, []],
    ['file.openRecent', { path: '/notes/b.md' }, (c) => c.recent.open, ['/notes/b.md']],
    ['file.clearRecent', {}, (c) => c.recent.clear, []],
    ['file.saveAs', {}, (c) => c.session.saveAs, []],
    ['file.exportPdf', {}, (c) => c.exporter.exportPdf, []],
    ['file.exportHtml', {}, (c) => c.exporter.exportHtml, [true]],
    ['file.exportHtmlPlain', {}, (c) => c.exporter.exportHtml, [false]],
    ['file.exportDocx', {}, (c) => c.pandoc.export, ['docx']],
    ['file.exportOdt', {}, (c) => c.pandoc.export, ['odt']],
    ['file.exportEpub', {}, (c) => c.pandoc.export, ['epub']],
    ['file.exportLatex', {}, (c) => c.pandoc.export, ['latex']],
    ['file.print', {}, (c) => c.exporter.print, []],
    ['file.preferences', {}, (c) => c.preferences.open, []],
    ['format.insertImage', {}, (c) => c.images.insertTemplate, []],
    ['format.insertLocalImages', {}, (c) => c.images.insertLocal, []],
    ['format.imageRootPath', { path: '/pics' }, (c) => c.images.useRootPath, ['/pics']],
    ['edit.find', {}, (c) => c.find.open, []],
    ['edit.replace', {}, (c) => c.find.openReplace, []],
    ['edit.findNext', {}, (c) => c.find.next, []],
    ['edit.findPrevious', {}, (c) => c.find.previous, []],
    ['view.sourceMode', {}, (c) => c.sourceMode.toggle, []],
    ['view.focusMode', {}, (c) => c.focusModes.toggleFocus, []],
    ['view.typewriterMode', {}, (c) => c.focusModes.toggleTypewriter, []],
    ['view.statusBar', {}, (c) => c.view.toggleStatusBar, []],
    ['view.sidebar', {}, (c) => c.view.toggleSidebar, []],
    ['view.outline', {}, (c) => c.sidebarPanels.toggle, ['outline']],
    ['view.fileTree', {}, (c) => c.sidebarPanels.toggle, ['files']],
    ['view.fullScreen', {}, (c) => c.view.toggleFullScreen, []],
    ['view.actualSize', {}, (c) => c.view.resetZoom, []],
    ['view.zoomIn', {}, (c) => c.view.zoomIn, []],
    ['view.zoomOut', {}, (c) => c.view.zoomOut, []],
    ['theme.select', { name: 'Dark' }, (c) => c.themes.select, ['Dark']],
    ['help.checkForUpdates', {}, (c) => c.updates.checkNow, []],
    ['help.about', {}, (c) => c.about.show, []],
  ])('%s runs its service operation once', async (id, params, operation, args) => {
    const context = fakeContext();
    await expect(executeCommand(context, id, params)).resolves.toBe(true);
    expect(operation(context)).toHaveBeenCalledTimes(1);
    expect(operation(context)).toHaveBeenCalledWith(...args);
  });

  it('resolves false when a service answers exactly false, true for any other answer', async () => {
    const context = fakeContext();
    context.themes.select = vi.fn(() => false);
    await expect(executeCommand(context, 'theme.select', { name: 'Nope' })).resolves.toBe(false);
    context.themes.select = vi.fn(() => Promise.resolve(0));
    await expect(executeCommand(context, 'theme.select', { name: 'Zero' })).resolves.toBe(true);
  });

  it('resolves false and runs nothing when the service is missing', async () => {
    // Every application command except the ones with a fallback, against an empty context.
    for (const command of commandRegistry.filter((c) => c.scope === 'app')) {
      const params = command.id === 'theme.select' ? { name: 'Dark' } : command.id === 'file.openRecent' ? { path: '/a' } : {};
      expect(isAvailable(command, {}), command.id).toBe(false);
      await expect(executeCommand({}, command.id, params), command.id).resolves.toBe(false);
    }
  });

  it('keeps a command unavailable after a service was dropped', async () => {
    const context: CommandContext = fakeContext();
    const exporter = context.exporter!;
    delete context.exporter;
    await expect(executeCommand(context, 'file.print')).resolves.toBe(false);
    expect(exporter.print).not.toHaveBeenCalled();
  });
});

describe('commands with runs of their own', () => {
  it('file.open without the opener uses the session dialog, but never for a given path', async () => {
    const context: CommandContext = fakeContext();
    delete context.documents;
    await expect(executeCommand(context, 'file.open', { path: '/notes/a.md' })).resolves.toBe(false);
    expect(context.session!.open).not.toHaveBeenCalled();
    await expect(executeCommand(context, 'file.open')).resolves.toBe(true);
    expect(context.session!.open).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the user agreed', undefined],
    ['the user cancelled', false],
  ])('file.close resolves true once the session was asked (%s)', async (_case, answer) => {
    const context = fakeContext();
    context.session.exit = vi.fn(() => answer);
    await expect(executeCommand(context, 'file.close')).resolves.toBe(true);
    expect(context.session.exit).toHaveBeenCalledTimes(1);
  });

  it('file.exit closes every window, or this session when there is no window controller', async () => {
    const context: CommandContext = fakeContext();
    context.windows!.closeAll = vi.fn(() => false);
    await expect(executeCommand(context, 'file.exit')).resolves.toBe(true);
    expect(context.windows!.closeAll).toHaveBeenCalledTimes(1);
    expect(context.session!.exit).not.toHaveBeenCalled();
    delete context.windows;
    await expect(executeCommand(context, 'file.exit')).resolves.toBe(true);
    expect(context.session!.exit).toHaveBeenCalledTimes(1);
  });

  it('view.sourceMode resolves true after the switch', async () => {
    const context = fakeContext();
    let active = false;
    context.sourceMode.toggle = vi.fn(async () => {
      active = !active;
    });
    context.sourceMode.isActive = () => active;
    await expect(executeCommand(context, 'view.sourceMode')).resolves.toBe(true);
    expect(findCommand('view.sourceMode').checked!(context)).toBe(true);
  });
});

describe('editor commands', () => {
  it('go to the editor while source mode is off', async () => {
    const context = fakeContext();
    context.editor.runCommand = vi.fn(() => false);
    await expect(executeCommand(context, 'format.strong')).resolves.toBe(false);
    expect(context.editor.runCommand).toHaveBeenCalledWith('format.strong');
    expect(context.sourceMode.runCommand).not.toHaveBeenCalled();
  });

  it('go to the source view in source mode, which refuses formatting', async () => {
    const context = fakeContext();
    context.sourceMode.isActive = vi.fn(() => true);
    context.sourceMode.runCommand = vi.fn(async (id: string) => id === 'edit.undo');
    await expect(executeCommand(context, 'format.strong')).resolves.toBe(false);
    await expect(executeCommand(context, 'edit.undo')).resolves.toBe(true);
    expect(context.sourceMode.runCommand).toHaveBeenCalledTimes(2);
    expect(context.editor.runCommand).not.toHaveBeenCalled();
  });

  it('resolve false without an editor, never claiming to have acted', async () => {
    await expect(executeCommand({}, 'edit.undo')).resolves.toBe(false);
  });
});

describe('check marks', () => {
  it.each([
    ['view.focusMode', 'focusModes'],
    ['view.typewriterMode', 'focusModes'],
    ['view.statusBar', 'view'],
    ['view.sidebar', 'view'],
    ['view.fullScreen', 'view'],
    ['view.outline', 'sidebarPanels'],
    ['view.fileTree', 'sidebarPanels'],
  ] as const)('%s asks %s for its own identifier', (id, member) => {
    const context = fakeContext();
    const isChecked = vi.fn((asked: string) => asked === id);
    context[member].isChecked = isChecked;
    const checked = findCommand(id).checked!;
    expect(checked(context)).toBe(true);
    expect(isChecked).toHaveBeenCalledWith(id);
    expect(checked({})).toBe(false);
  });
});
