/**
 * The one description of the settings: keys, sections, types, limits, defaults and the texts the
 * preferences page shows, with the rules that check a value and turn any stored object into a
 * complete, valid settings object.
 */

export type SettingSectionId = 'general' | 'editor' | 'image' | 'appearance' | 'spelling' | 'export';

export interface SettingSection {
  id: SettingSectionId;
  label: string;
}

export interface SettingOption {
  value: string;
  label: string;
}

interface SpecBase {
  key: string;
  section: SettingSectionId;
  label: string;
  description: string;
}

export interface BooleanSettingSpec extends SpecBase {
  type: 'boolean';
  default: boolean;
}

export interface ChoiceSettingSpec extends SpecBase {
  type: 'choice';
  default: string;
  options: readonly SettingOption[];
}

export interface NumberSettingSpec extends SpecBase {
  type: 'number';
  default: number;
  min: number;
  max: number;
  step?: number;
}

export interface TextSettingSpec extends SpecBase {
  type: 'text';
  default: string;
  maxLength: number;
  /** Shown on the preferences page (other text settings are written by the parts that own them). */
  visible?: true;
}

export interface ListSettingSpec extends SpecBase {
  type: 'list';
  default: readonly string[];
  /** Limit of each element. */
  maxLength: number;
  maxItems: number;
}

export type SettingSpec =
  | BooleanSettingSpec
  | ChoiceSettingSpec
  | NumberSettingSpec
  | TextSettingSpec
  | ListSettingSpec;

/** The sections, in the order the preferences page shows them. */
export const settingSections: readonly SettingSection[] = [
  { id: 'general', label: 'General' },
  { id: 'editor', label: 'Editor' },
  { id: 'image', label: 'Image' },
  { id: 'appearance', label: 'Appearance' },
  { id: 'spelling', label: 'Spelling' },
  { id: 'export', label: 'Export' },
];

// Character counts are those of the page's strings (UTF-16 code units).
const schemaRecords = [
  {
    key: 'autoPairBrackets',
    section: 'editor',
    type: 'boolean',
    default: true,
    label: 'Auto pair brackets and quotes',
    description: 'Typing ( [ { " or \' also inserts the closing character.',
  },
  {
    key: 'autoPairMarkdown',
    section: 'editor',
    type: 'boolean',
    default: false,
    label: 'Auto pair Markdown syntax',
    description: 'Typing * _ ` or ~ also inserts the closing character.',
  },
  {
    key: 'inlineMath',
    section: 'editor',
    type: 'boolean',
    default: false,
    label: 'Inline math',
    description: '`$…$` is shown as math. Applies to new windows.',
  },
  {
    key: 'codeLineNumbers',
    section: 'editor',
    type: 'boolean',
    default: false,
    label: 'Code block line numbers',
    description: 'Show line numbers in code blocks.',
  },
  {
    key: 'diagrams',
    section: 'editor',
    type: 'boolean',
    default: true,
    label: 'Diagrams',
    description: 'Show mermaid code blocks as diagrams.',
  },
  {
    key: 'highlight',
    section: 'editor',
    type: 'boolean',
    default: false,
    label: 'Highlight',
    description: '`==text==` is shown highlighted. Applies to new windows.',
  },
  {
    key: 'superscript',
    section: 'editor',
    type: 'boolean',
    default: false,
    label: 'Superscript',
    description: '`^text^` is shown as superscript. Applies to new windows.',
  },
  {
    key: 'subscript',
    section: 'editor',
    type: 'boolean',
    default: false,
    label: 'Subscript',
    description: '`~text~` is shown as subscript. Applies to new windows.',
  },
  {
    key: 'emoji',
    section: 'editor',
    type: 'boolean',
    default: true,
    label: 'Emoji',
    description: '`:name:` is shown as an emoji. Applies to new windows.',
  },
  {
    key: 'toc',
    section: 'editor',
    type: 'boolean',
    default: true,
    label: 'Table of contents',
    description: '`[toc]` is shown as a table of contents. Applies to new windows.',
  },
  {
    key: 'focusMode',
    section: 'editor',
    type: 'boolean',
    default: false,
    label: 'Focus mode',
    description: 'Dim everything but the current block (View › Focus Mode, F8).',
  },
  {
    key: 'typewriterMode',
    section: 'editor',
    type: 'boolean',
    default: false,
    label: 'Typewriter mode',
    description: 'Keep the current line in the middle of the window (View › Typewriter Mode, F9).',
  },
  {
    key: 'zoom',
    section: 'appearance',
    type: 'number',
    default: 100,
    min: 50,
    max: 200,
    step: 10,
    label: 'Zoom (%)',
    description: 'Size of the window content; View › Zoom In and Zoom Out change it in steps of 10.',
  },
  {
    key: 'sidebarVisible',
    section: 'appearance',
    type: 'boolean',
    default: false,
    label: 'Show sidebar',
    description: 'Show the sidebar on the left (View › Sidebar).',
  },
  {
    key: 'statusBarVisible',
    section: 'appearance',
    type: 'boolean',
    default: true,
    label: 'Show status bar',
    description: 'Show the status bar with the word count (View › Status Bar).',
  },
  {
    key: 'theme',
    section: 'appearance',
    type: 'text',
    default: 'Follow System',
    maxLength: 128,
    label: 'Theme',
    description: 'The theme of the Theme menu: Follow System, Light, Dark or a CSS file from the theme folder.',
  },
  {
    key: 'userThemeMode',
    section: 'appearance',
    type: 'text',
    default: 'light',
    maxLength: 5,
    label: 'Mode of the user theme',
    description: 'Whether the chosen user theme is light or dark (set by the main window).',
  },
  {
    key: 'spellcheck',
    section: 'spelling',
    type: 'boolean',
    default: true,
    label: 'Check spelling',
    description: 'Underline misspelled words (not in code, math or front matter).',
  },
  {
    key: 'spellcheckLanguage',
    section: 'spelling',
    type: 'choice',
    default: 'system',
    options: [
      { value: 'system', label: 'System default' },
      { value: 'en-US', label: 'English (United States)' },
      { value: 'en-GB', label: 'English (United Kingdom)' },
      { value: 'nl-NL', label: 'Dutch (Netherlands)' },
      { value: 'nl-BE', label: 'Dutch (Belgium)' },
      { value: 'fr-FR', label: 'French (France)' },
      { value: 'de-DE', label: 'German (Germany)' },
      { value: 'es-ES', label: 'Spanish (Spain)' },
      { value: 'it-IT', label: 'Italian (Italy)' },
      { value: 'pt-PT', label: 'Portuguese (Portugal)' },
    ],
    label: 'Spelling language',
    description: 'Language of the spell checker; its dictionary (the hunspell- package of the language) must be installed. Takes effect after restart.',
  },
  {
    key: 'autoSave',
    section: 'general',
    type: 'boolean',
    default: false,
    label: 'Auto save',
    description: 'Save a document that has a file name shortly after each change and when the window loses focus.',
  },
  {
    key: 'imageInsertAction',
    section: 'image',
    type: 'choice',
    default: 'none',
    options: [
      { value: 'none', label: 'No special operations' },
      { value: 'copyToCurrent', label: 'Copy image to current folder (./)' },
      { value: 'copyToAssets', label: 'Copy image to ./assets folder' },
      { value: 'copyToFileAssets', label: 'Copy image to ./${filename}.assets folder' },
      { value: 'copyToCustom', label: 'Copy image to custom folder' },
    ],
    label: 'When inserting an image',
    description: 'What happens to an image file that is pasted, dropped or inserted.',
  },
  {
    key: 'imageCustomFolder',
    section: 'image',
    type: 'text',
    default: '',
    maxLength: 260,
    visible: true,
    label: 'Custom folder',
    description: 'Folder for “Copy image to custom folder”: relative to the document or absolute; ${filename} is the document name.',
  },
  {
    key: 'imageApplyToLocal',
    section: 'image',
    type: 'boolean',
    default: false,
    label: 'Apply above rules to local images',
    description: 'Also copy images that are already on this computer.',
  },
  {
    key: 'imageRelativePath',
    section: 'image',
    type: 'boolean',
    default: true,
    label: 'Use relative path if possible',
    description: 'Link an image by its path relative to the document when they share a drive.',
  },
  {
    key: 'imagePreferDotSlash',
    section: 'image',
    type: 'boolean',
    default: false,
    label: 'Prefer ./ for relative path',
    description: 'Start a relative image path with ./ (./assets/a.png instead of assets/a.png).',
  },
  {
    key: 'imageEscapeUrl',
    section: 'image',
    type: 'boolean',
    default: true,
    label: 'Auto escape image URL when insert',
    description: 'Write spaces and other special characters in an inserted image path as %20 and so on.',
  },
  {
    key: 'recentFiles',
    section: 'general',
    type: 'list',
    default: [],
    maxItems: 20,
    maxLength: 1024,
    label: 'Recent files',
    description: 'The files of File › Open Recent, newest first.',
  },
  {
    key: 'recentFolders',
    section: 'general',
    type: 'list',
    default: [],
    maxItems: 20,
    maxLength: 1024,
    label: 'Recent folders',
    description: 'The folders of File › Open Recent, newest first.',
  },
  {
    key: 'sidebarPanel',
    section: 'appearance',
    type: 'text',
    default: 'files',
    maxLength: 7,
    label: 'Sidebar panel',
    description: 'The tab of the sidebar shown last: files or outline.',
  },
  {
    key: 'exportImages',
    section: 'export',
    type: 'choice',
    default: 'link',
    options: [
      { value: 'link', label: 'Keep links as written' },
      { value: 'embed', label: 'Embed local images' },
    ],
    label: 'Images in HTML export',
    description: 'Keep the image links as written, or embed local images in the HTML file. Images from the web always stay links.',
  },
  {
    key: 'pdfPaperSize',
    section: 'export',
    type: 'choice',
    default: 'A4',
    options: [
      { value: 'A4', label: 'A4' },
      { value: 'A5', label: 'A5' },
      { value: 'Letter', label: 'Letter' },
      { value: 'Custom', label: 'Custom' },
    ],
    label: 'PDF paper size',
    description: 'Paper size of File › Export › PDF; Custom uses the width and height below.',
  },
  {
    key: 'pdfCustomWidth',
    section: 'export',
    type: 'number',
    default: 210,
    min: 50,
    max: 1000,
    label: 'Custom width (mm)',
    description: 'Paper width when the PDF paper size is Custom.',
  },
  {
    key: 'pdfCustomHeight',
    section: 'export',
    type: 'number',
    default: 297,
    min: 50,
    max: 1000,
    label: 'Custom height (mm)',
    description: 'Paper height when the PDF paper size is Custom.',
  },
  {
    key: 'pdfMarginTop',
    section: 'export',
    type: 'number',
    default: 20,
    min: 0,
    max: 100,
    label: 'PDF top margin (mm)',
    description: 'Space above the text on every PDF page.',
  },
  {
    key: 'pdfMarginRight',
    section: 'export',
    type: 'number',
    default: 20,
    min: 0,
    max: 100,
    label: 'PDF right margin (mm)',
    description: 'Space right of the text on every PDF page.',
  },
  {
    key: 'pdfMarginBottom',
    section: 'export',
    type: 'number',
    default: 20,
    min: 0,
    max: 100,
    label: 'PDF bottom margin (mm)',
    description: 'Space below the text on every PDF page.',
  },
  {
    key: 'pdfMarginLeft',
    section: 'export',
    type: 'number',
    default: 20,
    min: 0,
    max: 100,
    label: 'PDF left margin (mm)',
    description: 'Space left of the text on every PDF page.',
  },
  {
    key: 'pandocPath',
    section: 'export',
    type: 'text',
    default: '',
    maxLength: 260,
    visible: true,
    label: 'Pandoc path',
    description: 'Full path of pandoc for Word, OpenOffice, EPUB and LaTeX export. Empty: search PATH and Pandoc\'s install folders.',
  },
  {
    key: 'checkUpdatesAtStartup',
    section: 'general',
    type: 'boolean',
    default: true,
    label: 'Check for updates at startup',
    description: 'Look for a newer version when the app starts and offer it. Help › Check for Updates… always works.',
  },
  {
    key: 'skippedUpdateVersion',
    section: 'general',
    type: 'text',
    default: '',
    maxLength: 64,
    label: 'Skipped update version',
    description: 'The version the start-up check no longer offers.',
  },
] as const satisfies readonly SettingSpec[];

type SchemaRecord = (typeof schemaRecords)[number];

type SettingValueOf<S> = S extends { type: 'boolean' }
  ? boolean
  : S extends { type: 'number' }
    ? number
    : S extends { type: 'text' }
      ? string
      : S extends { type: 'list' }
        ? string[]
        : S extends { type: 'choice'; options: readonly { value: infer V }[] }
          ? V
          : never;

/** A page's settings object: exactly the keys of the schema, each with a valid value. */
export type Settings = { [S in SchemaRecord as S['key']]: SettingValueOf<S> };
export type SettingKey = keyof Settings;
/** The keys being written, with their new values. */
export type SettingsPatch = Partial<Settings>;

/** The settings, in the order of the preferences page within each section. */
export const settingsSchema: readonly SettingSpec[] = schemaRecords;

function defaultValue(setting: SettingSpec): unknown {
  return setting.type === 'list' ? [...setting.default] : setting.default;
}

function freshDefaults(): Settings {
  const settings: Record<string, unknown> = {};
  for (const setting of settingsSchema) settings[setting.key] = defaultValue(setting);
  return settings as Settings;
}

/** Every key with its default. */
export const defaultSettings: Readonly<Settings> = Object.freeze(freshDefaults());

function isString(value: unknown, maxLength: number): value is string {
  return typeof value === 'string' && value.length <= maxLength;
}

/** Whether a value is acceptable for a setting. */
export function isValidSetting(setting: SettingSpec, value: unknown): boolean {
  switch (setting.type) {
    case 'boolean':
      return typeof value === 'boolean';
    case 'choice':
      return setting.options.some((option) => option.value === value);
    case 'number':
      return (
        typeof value === 'number' && Number.isFinite(value) && value >= setting.min && value <= setting.max
      );
    case 'text':
      return isString(value, setting.maxLength);
    case 'list':
      return (
        Array.isArray(value) &&
        value.length <= setting.maxItems &&
        value.every((element) => isString(element, setting.maxLength))
      );
  }
}

/** Two setting values are the same: identical, or arrays with identical elements. */
export function sameSettingValue(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((element, index) => element === b[index]);
  }
  return a === b;
}

/** Two settings objects hold the same value for every key of the schema. */
export function sameSettings(a: Settings, b: Settings): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  return settingsSchema.every((setting) => sameSettingValue(left[setting.key], right[setting.key]));
}

/**
 * Turns any stored value into a complete settings object: each valid member is taken (a list as
 * a copy), every other key keeps its default, and keys the schema does not know are dropped.
 */
export function normaliseSettings(value: unknown): Settings {
  const settings = freshDefaults() as Record<string, unknown>;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return settings as Settings;
  }
  const stored = value as Record<string, unknown>;
  for (const setting of settingsSchema) {
    if (!Object.prototype.hasOwnProperty.call(stored, setting.key)) continue;
    const member = stored[setting.key];
    if (isValidSetting(setting, member)) {
      settings[setting.key] = Array.isArray(member) ? [...member] : member;
    }
  }
  return settings as Settings;
}
