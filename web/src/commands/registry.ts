// The window's command registry: every action of the menu and the keyboard is one record here, in
// menu order. The menu, the window shortcuts, and (handed in by the page at start-up) the editor's
// format keymap and table toolbar all read this one list.

import type { CommandContext, PandocFormat, SidebarPanel } from './context';

/** The product's name, shown in window titles, dialog titles, the About box and update texts. */
export const productName = 'Scribbet';

export type MenuName = 'file' | 'paragraph' | 'format' | 'edit' | 'view' | 'theme' | 'help';
export type CommandScope = 'app' | 'editor';
export type CommandParams = Readonly<Record<string, unknown>>;

export interface CommandParam {
  readonly name: string;
  readonly type: string;
  readonly description: string;
  readonly required: boolean;
}

export interface Command {
  readonly id: string;
  /** Menu text; one that ends in "…" opens a dialog or asks for more. */
  readonly label: string;
  readonly menu: MenuName;
  readonly submenu?: string;
  /** `app` runs against the context; `editor` goes to the editor, or to the source view in source mode. */
  readonly scope: CommandScope;
  readonly description: string;
  readonly params?: readonly CommandParam[];
  readonly modifiesDocument: boolean;
  readonly accelerator?: string;
  readonly alternateAccelerators?: readonly string[];
  readonly separatorBefore?: boolean;
  /** The runner leaves the focus where the command put it. */
  readonly ownsFocus?: boolean;
  readonly checked?: (context: CommandContext) => boolean;
  /** The editor keymap leaves these keys to the page's own clipboard handling. */
  readonly native?: boolean;
  /** The editor keymap consumes the key only when the command applied. */
  readonly passThrough?: boolean;
  /** Whether the menu item can be chosen; absent means always. */
  readonly enabled?: (context: CommandContext) => boolean;
  /** Whether the command can run now; absent means always. */
  readonly available?: (context: CommandContext) => boolean;
  /** Resolves true when the command acted. */
  readonly run: (context: CommandContext, params: CommandParams) => Promise<boolean>;
}

type ServiceName = keyof CommandContext;
type Service<K extends ServiceName> = NonNullable<CommandContext[K]>;

/**
 * A command that calls one service of the context: available while that member is there; resolves
 * false without it, else true unless the action answered exactly false.
 */
export function serviceCommand<K extends ServiceName>(
  member: K,
  action: (service: Service<K>, params: CommandParams) => unknown,
): Pick<Command, 'available' | 'run'> {
  return {
    available: (context) => context[member] !== undefined,
    run: async (context, params) => {
      const service = context[member] as Service<K> | undefined;
      if (service === undefined) return false;
      return (await action(service, params)) !== false;
    },
  };
}

export function pathParam(description: string, required: boolean): CommandParam {
  return { name: 'path', type: 'string', description, required };
}

export function pathOf(params: CommandParams): string | undefined {
  const path = params.path;
  return typeof path === 'string' ? path : undefined;
}

function nameOf(params: CommandParams): string {
  // checkParams has made sure the name is a string before any run.
  return String(params.name);
}

/** The run of every editor command: the source view while it is shown, the editor otherwise. */
export async function runEditorCommand(context: CommandContext, id: string): Promise<boolean> {
  const sourceMode = context.sourceMode;
  if (sourceMode?.isActive()) return await sourceMode.runCommand(id);
  if (context.editor === undefined) return false;
  return await context.editor.runCommand(id);
}

const pandocExport = (format: PandocFormat) => serviceCommand('pandoc', (pandoc) => pandoc.export(format));
const sidebarToggle = (panel: SidebarPanel) => serviceCommand('sidebarPanels', (panels) => panels.toggle(panel));

const viewChecked = (id: string) => (context: CommandContext) => context.view?.isChecked(id) === true;
const panelChecked = (id: string) => (context: CommandContext) => context.sidebarPanels?.isChecked(id) === true;
const focusModeChecked = (id: string) => (context: CommandContext) => context.focusModes?.isChecked(id) === true;

// Editor records get their run once the list is written.
type Draft = Omit<Command, 'run'> & { run?: Command['run'] };

function editor(
  id: string,
  label: string,
  menu: MenuName,
  description: string,
  flags: Partial<Omit<Command, 'id' | 'label' | 'menu' | 'scope' | 'description' | 'run'>> = {},
): Draft {
  return { id, label, menu, scope: 'editor', description, modifiesDocument: true, ...flags };
}

const drafts: readonly Draft[] = [
  // File
  {
    id: 'file.new', label: 'New', menu: 'file', scope: 'app',
    description: 'Starts a new untitled document, asking to save unsaved changes first.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+N',
    ...serviceCommand('session', (session) => session.newDocument()),
  },
  {
    id: 'file.newWindow', label: 'New Window', menu: 'file', scope: 'app',
    description: 'Opens a new window with an untitled document.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+Shift+N', ownsFocus: true,
    ...serviceCommand('windows', (windows) => windows.openNew()),
  },
  {
    id: 'file.open', label: 'Open…', menu: 'file', scope: 'app',
    description: 'Opens a markdown file: the given path, or one chosen in a file dialog.',
    params: [pathParam('Absolute path of the file; a file dialog asks when it is left out.', false)],
    modifiesDocument: false, accelerator: 'CmdOrCtrl+O', separatorBefore: true,
    available: (context) => context.documents !== undefined || context.session !== undefined,
    run: async (context, params) => {
      const path = pathOf(params);
      if (context.documents !== undefined) return (await context.documents.open(path)) !== false;
      // Without the opener only the session's own dialog is left; a given path cannot be opened.
      if (context.session === undefined || path !== undefined) return false;
      return (await context.session.open()) !== false;
    },
  },
  {
    id: 'file.openFolder', label: 'Open Folder…', menu: 'file', scope: 'app',
    description: 'Shows a folder in the file tree: the given path, or one chosen in a dialog.',
    params: [pathParam('Absolute path of the folder; a dialog asks when it is left out.', false)],
    modifiesDocument: false,
    ...serviceCommand('workspace', (workspace, params) => workspace.openFolder(pathOf(params))),
  },
  {
    id: 'file.quickOpen', label: 'Quick Open…', menu: 'file', scope: 'app',
    description: 'Opens a box to find a file of the folder or the recent files by name.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+P', separatorBefore: true, ownsFocus: true,
    ...serviceCommand('quickOpen', (quickOpen) => quickOpen.open()),
  },
  {
    id: 'file.openRecent', label: 'Open Recent Item', menu: 'file', submenu: 'Open Recent', scope: 'app',
    description: 'Opens a file or folder of the recent list.',
    params: [pathParam('Path of the file or folder as listed in File › Open Recent.', true)],
    modifiesDocument: false,
    ...serviceCommand('recent', (recent, params) => recent.open(String(params.path))),
  },
  {
    id: 'file.clearRecent', label: 'Clear Items', menu: 'file', submenu: 'Open Recent', scope: 'app',
    description: 'Empties the list of recent files and folders.',
    modifiesDocument: false,
    ...serviceCommand('recent', (recent) => recent.clear()),
  },
  {
    id: 'file.save', label: 'Save', menu: 'file', scope: 'app',
    description: 'Saves the document, asking for a file name when it has none.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+S', separatorBefore: true,
    ...serviceCommand('session', (session) => session.save()),
  },
  {
    id: 'file.saveAs', label: 'Save As…', menu: 'file', scope: 'app',
    description: 'Saves the document under a file name chosen in a file dialog.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+Shift+S',
    ...serviceCommand('session', (session) => session.saveAs()),
  },
  {
    id: 'file.exportPdf', label: 'PDF…', menu: 'file', submenu: 'Export', scope: 'app',
    description: 'Exports the document as shown to a PDF file chosen in a file dialog.',
    modifiesDocument: false,
    ...serviceCommand('exporter', (exporter) => exporter.exportPdf()),
  },
  {
    id: 'file.exportHtml', label: 'HTML…', menu: 'file', submenu: 'Export', scope: 'app',
    description: 'Exports the document as shown, with the theme, to an HTML file.',
    modifiesDocument: false,
    ...serviceCommand('exporter', (exporter) => exporter.exportHtml(true)),
  },
  {
    id: 'file.exportHtmlPlain', label: 'HTML (without styles)…', menu: 'file', submenu: 'Export', scope: 'app',
    description: 'Exports the document as shown, without theme styles, to an HTML file.',
    modifiesDocument: false,
    ...serviceCommand('exporter', (exporter) => exporter.exportHtml(false)),
  },
  {
    id: 'file.exportDocx', label: 'Word (.docx)…', menu: 'file', submenu: 'Export', scope: 'app',
    description: 'Exports the document as shown to a Word file with Pandoc.',
    modifiesDocument: false, separatorBefore: true,
    ...pandocExport('docx'),
  },
  {
    id: 'file.exportOdt', label: 'OpenOffice (.odt)…', menu: 'file', submenu: 'Export', scope: 'app',
    description: 'Exports the document as shown to an OpenDocument text file with Pandoc.',
    modifiesDocument: false,
    ...pandocExport('odt'),
  },
  {
    id: 'file.exportEpub', label: 'EPUB…', menu: 'file', submenu: 'Export', scope: 'app',
    description: 'Exports the document as shown to an EPUB e-book with Pandoc.',
    modifiesDocument: false,
    ...pandocExport('epub'),
  },
  {
    id: 'file.exportLatex', label: 'LaTeX (.tex)…', menu: 'file', submenu: 'Export', scope: 'app',
    description: 'Exports the document as shown to a LaTeX file with Pandoc.',
    modifiesDocument: false,
    ...pandocExport('latex'),
  },
  {
    id: 'file.print', label: 'Print…', menu: 'file', scope: 'app',
    description: 'Shows the system print dialog for the document as shown.',
    modifiesDocument: false,
    ...serviceCommand('exporter', (exporter) => exporter.print()),
  },
  {
    id: 'file.preferences', label: 'Preferences…', menu: 'file', scope: 'app',
    description: 'Opens the preferences window.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+,', separatorBefore: true, ownsFocus: true,
    ...serviceCommand('preferences', (preferences) => preferences.open()),
  },
  {
    id: 'file.close', label: 'Close', menu: 'file', scope: 'app',
    description: 'Closes this window, asking to save unsaved changes first.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+W', separatorBefore: true,
    available: (context) => context.session !== undefined,
    run: async (context) => {
      if (context.session === undefined) return false;
      await context.session.exit();
      return true;
    },
  },
  {
    id: 'file.exit', label: 'Exit', menu: 'file', scope: 'app',
    description: 'Closes the app, each window asking to save its unsaved changes first.',
    modifiesDocument: false,
    available: (context) => context.windows !== undefined || context.session !== undefined,
    run: async (context) => {
      if (context.windows !== undefined) await context.windows.closeAll();
      else if (context.session !== undefined) await context.session.exit();
      else return false;
      return true;
    },
  },

  // Paragraph
  editor('paragraph.heading1', 'Heading 1', 'paragraph',
    'Turns the current block into a level 1 heading, or back into a paragraph.', { accelerator: 'CmdOrCtrl+1' }),
  editor('paragraph.heading2', 'Heading 2', 'paragraph',
    'Turns the current block into a level 2 heading, or back into a paragraph.', { accelerator: 'CmdOrCtrl+2' }),
  editor('paragraph.heading3', 'Heading 3', 'paragraph',
    'Turns the current block into a level 3 heading, or back into a paragraph.', { accelerator: 'CmdOrCtrl+3' }),
  editor('paragraph.heading4', 'Heading 4', 'paragraph',
    'Turns the current block into a level 4 heading, or back into a paragraph.', { accelerator: 'CmdOrCtrl+4' }),
  editor('paragraph.heading5', 'Heading 5', 'paragraph',
    'Turns the current block into a level 5 heading, or back into a paragraph.', { accelerator: 'CmdOrCtrl+5' }),
  editor('paragraph.heading6', 'Heading 6', 'paragraph',
    'Turns the current block into a level 6 heading, or back into a paragraph.', { accelerator: 'CmdOrCtrl+6' }),
  editor('paragraph.paragraph', 'Paragraph', 'paragraph',
    'Turns the current heading into a plain paragraph.', { accelerator: 'CmdOrCtrl+0', separatorBefore: true }),
  editor('paragraph.headingUp', 'Increase Heading Level', 'paragraph',
    'Makes the current heading one level more important (a paragraph becomes H6).',
    { accelerator: 'CmdOrCtrl+=', separatorBefore: true }),
  editor('paragraph.headingDown', 'Decrease Heading Level', 'paragraph',
    'Makes the current heading one level less important (H6 becomes a paragraph).', { accelerator: 'CmdOrCtrl+-' }),
  editor('paragraph.codeBlock', 'Code Fences', 'paragraph',
    'Turns the current block into a fenced code block, or inserts an empty one.',
    { accelerator: 'CmdOrCtrl+Shift+K', separatorBefore: true }),
  editor('paragraph.mathBlock', 'Math Block', 'paragraph',
    'Turns the current block into a math block, or inserts an empty one.', { accelerator: 'CmdOrCtrl+Shift+M' }),
  editor('paragraph.quote', 'Quote', 'paragraph',
    'Wraps the current block in a block quote, or lifts it out of one.', { accelerator: 'CmdOrCtrl+Shift+Q' }),
  editor('paragraph.orderedList', 'Ordered List', 'paragraph',
    'Turns the current block into an ordered list item, or back into a paragraph.',
    { accelerator: 'CmdOrCtrl+Shift+[', separatorBefore: true }),
  editor('paragraph.bulletList', 'Unordered List', 'paragraph',
    'Turns the current block into a bullet list item, or back into a paragraph.', { accelerator: 'CmdOrCtrl+Shift+]' }),
  editor('paragraph.taskList', 'Task List', 'paragraph',
    'Turns the current block into a task list item, or back into a paragraph.'),
  editor('paragraph.toggleTask', 'Toggle Task Status', 'paragraph', 'Checks or unchecks the current task list item.'),
  editor('paragraph.indent', 'Indent', 'paragraph', 'Nests the current list item one level deeper.',
    { accelerator: 'CmdOrCtrl+]', separatorBefore: true, passThrough: true }),
  editor('paragraph.outdent', 'Outdent', 'paragraph', 'Moves the current list item one level up.',
    { accelerator: 'CmdOrCtrl+[', passThrough: true }),
  editor('paragraph.frontmatter', 'YAML Front Matter', 'paragraph',
    'Adds a YAML front matter block at the top of the document, or moves into it.', { separatorBefore: true }),
  editor('paragraph.footnote', 'Footnote', 'paragraph',
    'Inserts a footnote reference at the caret and its definition at the end.'),
  editor('paragraph.toc', 'Table of Contents', 'paragraph',
    "Inserts a table of contents block built from the document's headings."),

  // Format
  editor('format.strong', 'Strong', 'format',
    'Makes the selection or the word at the caret bold, or removes the bold.', { accelerator: 'CmdOrCtrl+B' }),
  editor('format.emphasis', 'Emphasis', 'format',
    'Makes the selection or the word at the caret italic, or removes the italics.', { accelerator: 'CmdOrCtrl+I' }),
  editor('format.underline', 'Underline', 'format',
    'Underlines the selection or the word at the caret, or removes the underline.', { accelerator: 'CmdOrCtrl+U' }),
  editor('format.code', 'Code', 'format',
    'Formats the selection or the word at the caret as inline code, or removes it.',
    { accelerator: 'CmdOrCtrl+Shift+`' }),
  editor('format.inlineMath', 'Inline Math', 'format', 'Turns the selection into inline math, or inserts empty inline math.',
    { enabled: (context) => context.editor?.commandAllowed?.('format.inlineMath') !== false }),
  editor('format.strike', 'Strikethrough', 'format',
    'Strikes through the selection or the word at the caret, or removes it.', { accelerator: 'Alt+Shift+5' }),
  editor('format.link', 'Hyperlink', 'format', 'Turns the selection into a link and puts the caret in its address.',
    { accelerator: 'CmdOrCtrl+K', separatorBefore: true }),
  {
    id: 'format.insertImage', label: 'Insert Image', menu: 'format', submenu: 'Image', scope: 'app',
    description: 'Inserts an empty image with the caret in its source.',
    modifiesDocument: true, accelerator: 'CmdOrCtrl+Shift+I',
    ...serviceCommand('images', (images) => images.insertTemplate()),
  },
  {
    id: 'format.insertLocalImages', label: 'Insert Local Images…', menu: 'format', submenu: 'Image', scope: 'app',
    description: 'Inserts images chosen in a file dialog, copied as the Image settings say.',
    modifiesDocument: true,
    ...serviceCommand('images', (images) => images.insertLocal()),
  },
  {
    id: 'format.imageRootPath', label: 'Use Image Root Path…', menu: 'format', submenu: 'Image', scope: 'app',
    description: 'Sets the folder that image sources starting with a slash are read from.',
    params: [pathParam('Path of the folder; a dialog asks when it is left out.', false)],
    modifiesDocument: true,
    ...serviceCommand('images', (images, params) => images.useRootPath(pathOf(params))),
  },
  editor('format.clear', 'Clear Format', 'format', 'Removes all inline formatting from the selection.',
    { accelerator: 'CmdOrCtrl+\\', separatorBefore: true }),

  // Edit
  editor('edit.undo', 'Undo', 'edit', 'Undoes the last edit step.', { accelerator: 'CmdOrCtrl+Z' }),
  editor('edit.redo', 'Redo', 'edit', 'Redoes the last undone edit step.',
    { accelerator: 'CmdOrCtrl+Y', alternateAccelerators: ['CmdOrCtrl+Shift+Z'] }),
  editor('edit.cut', 'Cut', 'edit', 'Moves the selection to the clipboard.',
    { accelerator: 'CmdOrCtrl+X', separatorBefore: true, native: true }),
  editor('edit.copy', 'Copy', 'edit', 'Copies the selection to the clipboard.',
    { modifiesDocument: false, accelerator: 'CmdOrCtrl+C', native: true }),
  editor('edit.paste', 'Paste', 'edit', 'Inserts the clipboard content at the caret, keeping its formatting.',
    { accelerator: 'CmdOrCtrl+V', native: true }),
  editor('edit.pastePlain', 'Paste as Plain Text', 'edit', 'Inserts the clipboard content at the caret as plain text.',
    { accelerator: 'CmdOrCtrl+Shift+V' }),
  editor('edit.selectAll', 'Select All', 'edit', 'Selects the whole document.',
    { modifiesDocument: false, accelerator: 'CmdOrCtrl+A', separatorBefore: true }),
  {
    id: 'edit.find', label: 'Find', menu: 'edit', submenu: 'Find and Replace', scope: 'app',
    description: 'Opens the find bar to search the document.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+F', separatorBefore: true, ownsFocus: true,
    ...serviceCommand('find', (find) => find.open()),
  },
  {
    id: 'edit.replace', label: 'Replace', menu: 'edit', submenu: 'Find and Replace', scope: 'app',
    description: 'Opens the find bar with the replace field.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+H', ownsFocus: true,
    ...serviceCommand('find', (find) => find.openReplace()),
  },
  {
    id: 'edit.findNext', label: 'Find Next', menu: 'edit', submenu: 'Find and Replace', scope: 'app',
    description: 'Selects the next match of the search.',
    modifiesDocument: false, accelerator: 'F3', separatorBefore: true, ownsFocus: true,
    ...serviceCommand('find', (find) => find.next()),
  },
  {
    id: 'edit.findPrevious', label: 'Find Previous', menu: 'edit', submenu: 'Find and Replace', scope: 'app',
    description: 'Selects the previous match of the search.',
    modifiesDocument: false, accelerator: 'Shift+F3', ownsFocus: true,
    ...serviceCommand('find', (find) => find.previous()),
  },

  // Table (in the Paragraph menu)
  editor('table.insert', 'Insert Table…', 'paragraph', 'Inserts a table after asking for its number of rows and columns.',
    { submenu: 'Table', accelerator: 'CmdOrCtrl+T', separatorBefore: true, ownsFocus: true }),
  editor('table.rowAbove', 'Insert Row Above', 'paragraph', 'Inserts an empty row above the current table row.',
    { submenu: 'Table', separatorBefore: true }),
  editor('table.rowBelow', 'Insert Row Below', 'paragraph', 'Inserts an empty row below the current table row.',
    { submenu: 'Table', accelerator: 'CmdOrCtrl+Enter', passThrough: true }),
  editor('table.colBefore', 'Insert Column Before', 'paragraph', 'Inserts an empty column before the current table column.',
    { submenu: 'Table' }),
  editor('table.colAfter', 'Insert Column After', 'paragraph', 'Inserts an empty column after the current table column.',
    { submenu: 'Table' }),
  editor('table.deleteRow', 'Delete Row', 'paragraph', 'Deletes the current table row.',
    { submenu: 'Table', accelerator: 'CmdOrCtrl+Shift+Backspace', separatorBefore: true, passThrough: true }),
  editor('table.deleteCol', 'Delete Column', 'paragraph', 'Deletes the current table column.', { submenu: 'Table' }),
  editor('table.alignLeft', 'Align Left', 'paragraph', 'Aligns the current table column to the left.',
    { submenu: 'Table', separatorBefore: true }),
  editor('table.alignCenter', 'Align Center', 'paragraph', 'Centres the current table column.', { submenu: 'Table' }),
  editor('table.alignRight', 'Align Right', 'paragraph', 'Aligns the current table column to the right.',
    { submenu: 'Table' }),
  editor('table.resize', 'Resize Table…', 'paragraph', 'Changes the number of rows and columns of the current table.',
    { submenu: 'Table', separatorBefore: true, ownsFocus: true }),
  editor('table.delete', 'Delete Table', 'paragraph', 'Deletes the current table.', { submenu: 'Table' }),

  // View
  {
    id: 'view.sourceMode', label: 'Source Code Mode', menu: 'view', scope: 'app',
    description: 'Switches between the formatted view and the markdown source.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+/', alternateAccelerators: ['CmdOrCtrl+Shift+/'],
    checked: (context) => context.sourceMode?.isActive() === true,
    available: (context) => context.sourceMode !== undefined,
    run: async (context) => {
      if (context.sourceMode === undefined) return false;
      await context.sourceMode.toggle();
      return true;
    },
  },
  {
    id: 'view.focusMode', label: 'Focus Mode', menu: 'view', scope: 'app',
    description: 'Dims everything but the current block.',
    modifiesDocument: false, accelerator: 'F8', separatorBefore: true,
    checked: focusModeChecked('view.focusMode'),
    ...serviceCommand('focusModes', (modes) => modes.toggleFocus()),
  },
  {
    id: 'view.typewriterMode', label: 'Typewriter Mode', menu: 'view', scope: 'app',
    description: 'Keeps the current line in the middle of the window.',
    modifiesDocument: false, accelerator: 'F9',
    checked: focusModeChecked('view.typewriterMode'),
    ...serviceCommand('focusModes', (modes) => modes.toggleTypewriter()),
  },
  {
    id: 'view.statusBar', label: 'Status Bar', menu: 'view', scope: 'app',
    description: 'Shows or hides the status bar with the word count.',
    modifiesDocument: false, separatorBefore: true,
    checked: viewChecked('view.statusBar'),
    ...serviceCommand('view', (view) => view.toggleStatusBar()),
  },
  {
    id: 'view.sidebar', label: 'Sidebar', menu: 'view', scope: 'app',
    description: 'Shows or hides the sidebar.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+Shift+L',
    checked: viewChecked('view.sidebar'),
    ...serviceCommand('view', (view) => view.toggleSidebar()),
  },
  {
    id: 'view.outline', label: 'Outline', menu: 'view', scope: 'app',
    description: 'Shows the sidebar with the outline of the headings, or hides it.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+Shift+1', ownsFocus: true,
    checked: panelChecked('view.outline'),
    ...sidebarToggle('outline'),
  },
  {
    id: 'view.fileTree', label: 'File Tree', menu: 'view', scope: 'app',
    description: 'Shows the sidebar with the files of the open folder, or hides it.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+Shift+3', ownsFocus: true,
    checked: panelChecked('view.fileTree'),
    ...sidebarToggle('files'),
  },
  {
    id: 'view.fullScreen', label: 'Full Screen', menu: 'view', scope: 'app',
    description: 'Switches the window to full screen or back.',
    modifiesDocument: false, accelerator: 'F11', separatorBefore: true,
    checked: viewChecked('view.fullScreen'),
    ...serviceCommand('view', (view) => view.toggleFullScreen()),
  },
  {
    id: 'view.actualSize', label: 'Actual Size', menu: 'view', scope: 'app',
    description: 'Resets the zoom to 100 percent.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+Shift+0', separatorBefore: true,
    ...serviceCommand('view', (view) => view.resetZoom()),
  },
  {
    id: 'view.zoomIn', label: 'Zoom In', menu: 'view', scope: 'app',
    description: 'Makes the content larger.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+Shift+=',
    ...serviceCommand('view', (view) => view.zoomIn()),
  },
  {
    id: 'view.zoomOut', label: 'Zoom Out', menu: 'view', scope: 'app',
    description: 'Makes the content smaller.',
    modifiesDocument: false, accelerator: 'CmdOrCtrl+Shift+-',
    ...serviceCommand('view', (view) => view.zoomOut()),
  },

  // Theme and Help
  {
    id: 'theme.select', label: 'Select Theme', menu: 'theme', scope: 'app',
    description: 'Makes the named theme the current one.',
    params: [{ name: 'name', type: 'string', description: 'Name of the theme as listed in the Theme menu.', required: true }],
    modifiesDocument: false,
    ...serviceCommand('themes', (themes, params) => themes.select(nameOf(params))),
  },
  {
    id: 'help.checkForUpdates', label: 'Check for Updates…', menu: 'help', scope: 'app',
    description: 'Checks for a newer version of the app and offers to install it.',
    modifiesDocument: false,
    ...serviceCommand('updates', (updates) => updates.checkNow()),
  },
  {
    id: 'help.about', label: `About ${productName}`, menu: 'help', scope: 'app',
    description: 'Shows the app name and version.',
    modifiesDocument: false,
    ...serviceCommand('about', (about) => about.show()),
  },
];

/** The 89 commands, in registry order. */
export const commandRegistry: readonly Command[] = Object.freeze(
  drafts.map((draft): Command => {
    if (draft.scope === 'editor') {
      const id = draft.id;
      return Object.freeze({ ...draft, run: (context: CommandContext) => runEditorCommand(context, id) });
    }
    if (draft.run === undefined) throw new Error(`Command "${draft.id}" has no run.`);
    return Object.freeze({ ...draft, run: draft.run });
  }),
);

const byId = new Map(commandRegistry.map((command) => [command.id, command]));

export function findCommand(id: string): Command {
  const command = byId.get(id);
  if (command === undefined) throw new Error(`Unknown command "${id}".`);
  return command;
}

export function isAvailable(command: Command, context: CommandContext): boolean {
  return command.available === undefined || command.available(context);
}

/** True when the command has a required parameter: such commands reach the menu only as generated items. */
export function hasRequiredParams(command: Command): boolean {
  return command.params?.some((param) => param.required) === true;
}

export function checkParams(command: Command, params: CommandParams): void {
  for (const param of command.params ?? []) {
    const value = params[param.name];
    if (value === undefined) {
      if (param.required) throw new Error(`Command "${command.id}" needs the parameter "${param.name}".`);
      continue;
    }
    // typeof null is "object", so a null value fails here as it should.
    if (typeof value !== param.type) {
      throw new Error(`Parameter "${param.name}" of "${command.id}" must be a ${param.type}.`);
    }
  }
}

/**
 * Runs a command by identifier: fails for an unknown identifier or bad parameters, resolves false
 * when the command cannot run now, else to what the command resolves.
 */
export async function executeCommand(
  context: CommandContext,
  id: string,
  params: CommandParams = {},
): Promise<boolean> {
  const command = findCommand(id);
  const given = params ?? {};
  checkParams(command, given);
  if (!isAvailable(command, context)) return false;
  return await command.run(context, given);
}

const menuNames: readonly MenuName[] = ['file', 'paragraph', 'format', 'edit', 'view', 'theme', 'help'];
const menuLists = new Map<MenuName, readonly Command[]>(
  menuNames.map((menu) => [menu, Object.freeze(commandRegistry.filter((command) => command.menu === menu))]),
);

/** The records of one menu, in registry order. */
export function commandsOfMenu(menu: MenuName): readonly Command[] {
  return menuLists.get(menu) ?? [];
}
