// The theme controller of a page: lists the themes once, applies the selected one (a built-in mode
// or a user style sheet), follows the theme other windows select, and stores this window's choice.
// Every wait is followed by a check that no later request has taken over, so the last request wins.

import type { Settings } from '../../settings/schema';
import type { SettingsStore } from '../../settings/store';
import type { ThemesHost } from './host';
import { builtInThemes, isBuiltInTheme, isThemeName, modeOfTheme } from './names';
import type { ThemePage } from './page';

export interface ThemeController {
  list(): readonly string[];
  current(): string;
  select(name: string): Promise<boolean>;
}

export interface ThemeControllerOptions {
  host: ThemesHost | null;
  settings: SettingsStore;
  page: ThemePage;
  onChange?: () => void;
}

/** The built-in themes, then each listed user theme whose lower-case form is not taken yet. */
function themeList(listed: unknown): string[] {
  const list: string[] = [...builtInThemes];
  const taken = new Set(list.map((name) => name.toLowerCase()));
  if (!Array.isArray(listed)) return list;
  for (const name of listed) {
    if (typeof name !== 'string' || !isThemeName(name) || taken.has(name.toLowerCase())) continue;
    taken.add(name.toLowerCase());
    list.push(name);
  }
  return list;
}

export async function createThemeController(options: ThemeControllerOptions): Promise<ThemeController> {
  const { host, settings, page } = options;
  const onChange = options.onChange ?? (() => {});
  let current: string = 'Follow System';
  let applied: string = 'Follow System';
  let userMode = '';
  const pending: string[] = [];
  const texts = new Map<string, Promise<string>>();

  const setMode = () => page.setMode(modeOfTheme(current, page.systemDark(), userMode));

  const storeUserMode = () => {
    const mode = modeOfTheme(current, page.systemDark(), userMode);
    if (settings.current().userThemeMode === mode) return;
    settings.update({ userThemeMode: mode }).catch((error: unknown) => {
      console.error('Could not store the mode of the user theme', error);
    });
  };

  // 1. A stored built-in theme shows at once, before any user theme is listed.
  const stored = settings.current().theme;
  if (isBuiltInTheme(stored)) {
    current = stored;
    setMode();
  }

  // 2. The theme list, fixed from here on.
  let listed: unknown = [];
  if (host !== null) {
    try {
      listed = await host.list();
    } catch (error) {
      console.error('Could not list the user themes', error);
    }
  }
  const list = themeList(listed);

  const resolve = (name: string) => (list.includes(name) || (host === null && isThemeName(name)) ? name : 'Follow System');

  function readText(name: string): Promise<string> {
    let text = texts.get(name);
    if (text === undefined) {
      text = (host as ThemesHost).read(name);
      texts.set(name, text);
      text.catch(() => {
        if (texts.get(name) === text) texts.delete(name);
      });
    }
    return text;
  }

  async function apply(name: string): Promise<void> {
    current = name;
    if (isBuiltInTheme(name) || host === null) {
      page.setUserCss(null);
      userMode = isBuiltInTheme(name) ? '' : settings.current().userThemeMode;
      applied = name;
      setMode();
      return;
    }
    let text: string;
    try {
      text = await readText(name);
    } catch (error) {
      if (current === name) {
        current = applied;
        setMode();
      }
      throw error;
    }
    if (current !== name) return;
    applied = name;
    userMode = page.setUserCss(text);
    setMode();
    storeUserMode();
  }

  /** Follow-up: with a host, a stored user theme that was not found stores the mode now shown. */
  const followUp = () => {
    if (host !== null && current === 'Follow System' && !isBuiltInTheme(settings.current().theme)) storeUserMode();
  };

  // 3–4. The stored theme.
  try {
    await apply(resolve(stored));
  } catch (error) {
    console.error('Could not apply the stored theme', error);
  }
  followUp();

  // 5. Changes from any window; this window's own selections wait for their echo.
  settings.subscribe((next: Settings) => {
    let incoming = current;
    const echo = pending.indexOf(next.theme);
    if (echo >= 0) pending.splice(0, echo + 1);
    else if (pending.length === 0) incoming = resolve(next.theme);
    if (incoming === current) {
      if (host === null && !isBuiltInTheme(current) && next.userThemeMode !== userMode) {
        userMode = next.userThemeMode;
        setMode();
      }
      return;
    }
    apply(incoming)
      .catch((error: unknown) => console.error(`Could not apply the theme ${incoming}`, error))
      .finally(() => onChange());
  });

  // 6. The system's preference.
  page.onSystemChange(() => {
    setMode();
    followUp();
  });

  return {
    list: () => list,
    current: () => current,
    async select(name) {
      if (!list.includes(name)) return false;
      pending.push(name);
      const drop = () => {
        const index = pending.indexOf(name);
        if (index >= 0) pending.splice(index, 1);
      };
      try {
        await apply(name);
      } catch (error) {
        drop();
        throw error;
      }
      if (current !== name) {
        drop();
        return true;
      }
      try {
        await settings.update({ theme: name });
      } catch (error) {
        drop();
        throw error;
      }
      return true;
    },
  };
}
