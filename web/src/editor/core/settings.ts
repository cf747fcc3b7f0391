/**
 * The settings the editor reads. The window's settings store hands the editor a (possibly partial)
 * settings object; the editor overlays it on these defaults and keeps the result in its
 * `editorSettings` slice.
 */
export type SpellcheckLanguage =
  | 'system'
  | 'en-US'
  | 'en-GB'
  | 'nl-NL'
  | 'nl-BE'
  | 'fr-FR'
  | 'de-DE'
  | 'es-ES'
  | 'it-IT'
  | 'pt-PT';

export interface EditorSettings {
  autoPairBrackets: boolean;
  autoPairMarkdown: boolean;
  /** Read once when an editor is created. */
  inlineMath: boolean;
  codeLineNumbers: boolean;
  diagrams: boolean;
  /** Read once when an editor is created. */
  highlight: boolean;
  /** Read once when an editor is created. */
  superscript: boolean;
  /** Read once when an editor is created. */
  subscript: boolean;
  /** Read once when an editor is created. */
  emoji: boolean;
  /** Read once when an editor is created. */
  toc: boolean;
  focusMode: boolean;
  typewriterMode: boolean;
  spellcheck: boolean;
  spellcheckLanguage: SpellcheckLanguage;
  /** Keys of the settings object that the editor does not read travel along untouched. */
  [key: string]: unknown;
}

export const defaultEditorSettings: Readonly<EditorSettings> = Object.freeze({
  autoPairBrackets: true,
  autoPairMarkdown: false,
  inlineMath: false,
  codeLineNumbers: false,
  diagrams: true,
  highlight: false,
  superscript: false,
  subscript: false,
  emoji: true,
  toc: true,
  focusMode: false,
  typewriterMode: false,
  spellcheck: true,
  spellcheckLanguage: 'system',
});

/** The defaults overlaid with the given settings (keys given replace, the others stay). */
export function mergeSettings(base: Readonly<EditorSettings>, patch?: Partial<EditorSettings> | null): EditorSettings {
  return { ...base, ...(patch ?? {}) } as EditorSettings;
}

/** The dialect switches, fixed when an editor is created. */
export interface ExtraSyntaxModes {
  highlight: boolean;
  superscript: boolean;
  subscript: boolean;
  emoji: boolean;
  toc: boolean;
}

export function extraSyntaxModesOf(settings: Readonly<EditorSettings>): ExtraSyntaxModes {
  return {
    highlight: settings.highlight === true,
    superscript: settings.superscript === true,
    subscript: settings.subscript === true,
    emoji: settings.emoji === true,
    toc: settings.toc === true,
  };
}

/** The editable element's spell-check attributes for the given settings. */
export function spellcheckAttributes(settings: Readonly<EditorSettings>): { spellcheck: string; lang: string } {
  const language = settings.spellcheckLanguage;
  const lang =
    typeof language === 'string' && language !== 'system'
      ? language
      : typeof navigator !== 'undefined' && navigator.language
        ? navigator.language
        : 'en-US';
  return { spellcheck: settings.spellcheck === false ? 'false' : 'true', lang };
}
