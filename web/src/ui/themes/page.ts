// The page side of themes: the page's light or dark mode (the attribute `data-theme-mode` on the
// root element, else the system's preference) and the user theme's style sheet.

import type { Settings } from '../../settings/schema';
import { loadsWebResources, modeOfTheme, type ThemeMode } from './names';

const darkQuery = '(prefers-color-scheme: dark)';
const modeAttribute = 'data-theme-mode';

function attributeMode(doc: Document): ThemeMode | null {
  const value = doc.documentElement.getAttribute(modeAttribute);
  return value === 'light' || value === 'dark' ? value : null;
}

/** The page's mode: the attribute when it is "light" or "dark", else the system's preference. */
export function currentThemeMode(doc: Document = document, win: Window = window): ThemeMode {
  return attributeMode(doc) ?? (win.matchMedia(darkQuery).matches ? 'dark' : 'light');
}

/** Calls back with the new mode whenever the computed mode changes; answers the end of the watch. */
export function watchThemeMode(
  callback: (mode: ThemeMode) => void,
  doc: Document = document,
  win: Window = window,
): () => void {
  let last = currentThemeMode(doc, win);
  const check = () => {
    const mode = currentThemeMode(doc, win);
    if (mode === last) return;
    last = mode;
    callback(mode);
  };
  const observer = new MutationObserver(check);
  observer.observe(doc.documentElement, { attributes: true, attributeFilter: [modeAttribute] });
  const query = win.matchMedia(darkQuery);
  query.addEventListener('change', check);
  return () => {
    observer.disconnect();
    query.removeEventListener('change', check);
  };
}

export interface ThemePage {
  systemDark(): boolean;
  onSystemChange(listener: () => void): void;
  /** Replaces the user style sheet (null removes it); answers the `--theme-mode` it declares. */
  setUserCss(css: string | null): string;
  setMode(mode: ThemeMode): void;
}

export function createThemePage(doc: Document, win: Window): ThemePage {
  const query = win.matchMedia(darkQuery);
  let userSheet: CSSStyleSheet | null = null;
  return {
    systemDark: () => query.matches,
    onSystemChange(listener) {
      query.addEventListener('change', () => listener());
    },
    setUserCss(css) {
      if (userSheet !== null) {
        const sheet = userSheet;
        doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((other) => other !== sheet);
        userSheet = null;
      }
      if (css === null) return '';
      // A constructed sheet takes no @import; the page's content-security policy governs every url().
      const sheet = new (win as Window & typeof globalThis).CSSStyleSheet();
      sheet.replaceSync(css);
      const loading = [...sheet.cssRules].map((rule) => rule.cssText).filter(loadsWebResources);
      if (loading.length > 0) console.warn('The theme loads resources from the web:', ...loading);
      doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
      userSheet = sheet;
      return win.getComputedStyle(doc.documentElement).getPropertyValue('--theme-mode').trim();
    },
    setMode(mode) {
      doc.documentElement.setAttribute(modeAttribute, mode);
    },
  };
}

/** Sets the page's mode at once for a stored "Light" or "Dark"; any other theme waits for the controller. */
export function applyStoredThemeMode(theme: Settings['theme'], page: ThemePage): void {
  if (theme === 'Light' || theme === 'Dark') page.setMode(modeOfTheme(theme, false, ''));
}
