// The services a document window's commands run against. Each member is typed by what the commands
// call on it, so the window's real services fit structurally. Page start-up adds the members one by
// one as it builds them; until a member is there, the commands that need it are unavailable.

/** A value or a promise of it: the services answer either way and the commands await them. */
export type MaybePromise<T> = T | Promise<T>;

/** The rendered editor. */
export interface EditorService {
  /** Carries out an editor command by identifier; answers whether it applied. */
  runCommand(id: string): MaybePromise<boolean>;
  /** False for a command whose syntax the document's dialect leaves out; absent means allowed. */
  commandAllowed?(id: string): boolean;
  focus(): void;
}

/** The source view over the editor. */
export interface SourceModeService {
  isActive(): boolean;
  toggle(): MaybePromise<unknown>;
  /** Carries out an editor command in the source view; false for the ones it does not handle. */
  runCommand(id: string): MaybePromise<boolean>;
  focus(): void;
}

/** The window's document session. */
export interface SessionService {
  newDocument(): MaybePromise<unknown>;
  open(): MaybePromise<unknown>;
  save(): MaybePromise<unknown>;
  saveAs(): MaybePromise<unknown>;
  exit(): MaybePromise<unknown>;
}

export interface AboutService {
  show(): MaybePromise<unknown>;
}

/** The find panel's commands. */
export interface FindService {
  open(): MaybePromise<unknown>;
  openReplace(): MaybePromise<unknown>;
  next(): MaybePromise<unknown>;
  previous(): MaybePromise<unknown>;
}

export interface PreferencesService {
  open(): MaybePromise<unknown>;
}

/** The view controller: status bar, side bar, full screen and zoom. */
export interface ViewService {
  toggleStatusBar(): MaybePromise<unknown>;
  toggleSidebar(): MaybePromise<unknown>;
  toggleFullScreen(): MaybePromise<unknown>;
  resetZoom(): MaybePromise<unknown>;
  zoomIn(): MaybePromise<unknown>;
  zoomOut(): MaybePromise<unknown>;
  isChecked(id: string): boolean;
}

export type SidebarPanel = 'outline' | 'files';

export interface SidebarPanelsService {
  toggle(panel: SidebarPanel): MaybePromise<unknown>;
  isChecked(id: string): boolean;
}

export interface ThemesService {
  /** The theme names, fixed when the window starts. */
  list(): readonly string[];
  current(): string;
  select(name: string): MaybePromise<unknown>;
}

export interface FocusModesService {
  toggleFocus(): MaybePromise<unknown>;
  toggleTypewriter(): MaybePromise<unknown>;
  isChecked(id: string): boolean;
}

export interface DocumentsService {
  open(path?: string): MaybePromise<unknown>;
}

export interface WorkspaceService {
  openFolder(path?: string): MaybePromise<unknown>;
}

export interface ImagesService {
  insertTemplate(): MaybePromise<unknown>;
  insertLocal(): MaybePromise<unknown>;
  useRootPath(path?: string): MaybePromise<unknown>;
}

export interface RecentEntry {
  path: string;
  kind: 'file' | 'folder';
}

export interface RecentService {
  list(): readonly RecentEntry[];
  open(path: string): MaybePromise<unknown>;
  clear(): MaybePromise<unknown>;
}

export interface QuickOpenService {
  open(): MaybePromise<unknown>;
}

export interface WindowsService {
  openNew(): MaybePromise<unknown>;
  closeAll(): MaybePromise<unknown>;
}

export interface ExporterService {
  exportPdf(): MaybePromise<unknown>;
  exportHtml(withStyles: boolean): MaybePromise<unknown>;
  print(): MaybePromise<unknown>;
}

export type PandocFormat = 'docx' | 'odt' | 'epub' | 'latex';

export interface PandocService {
  export(format: PandocFormat): MaybePromise<unknown>;
}

export interface UpdatesService {
  checkNow(): MaybePromise<unknown>;
}

/** One object per document window; members in the order page start-up adds them. */
export interface CommandContext {
  editor?: EditorService;
  session?: SessionService;
  sourceMode?: SourceModeService;
  about?: AboutService;
  find?: FindService;
  preferences?: PreferencesService;
  view?: ViewService;
  sidebarPanels?: SidebarPanelsService;
  themes?: ThemesService;
  focusModes?: FocusModesService;
  documents?: DocumentsService;
  workspace?: WorkspaceService;
  images?: ImagesService;
  recent?: RecentService;
  quickOpen?: QuickOpenService;
  windows?: WindowsService;
  exporter?: ExporterService;
  pandoc?: PandocService;
  updates?: UpdatesService;
}
