// Theme names and modes: the built-in themes, the rule for user theme names (the same rule the
// native themes folder applies), the mode a theme shows in, and the test for rules that load from
// the web.

export type ThemeMode = 'light' | 'dark';

export const builtInThemes = ['Follow System', 'Light', 'Dark'] as const;

export function isBuiltInTheme(name: string): boolean {
  return (builtInThemes as readonly string[]).includes(name);
}

const nameCharacters = /^[\p{Alphabetic}\p{N} ._()+-]+$/u;
const reservedNames = /^(CON|PRN|AUX|NUL|(COM|LPT)[0-9¹²³])$/;

/** A device name of the portable rules, judged on the part before the first "." without trailing white space. */
function isReservedName(name: string): boolean {
  const stem = name.split('.')[0]?.replace(/\s+$/u, '').toUpperCase() ?? '';
  return reservedNames.test(stem);
}

export function isThemeName(name: string): boolean {
  const length = [...name].length;
  if (length < 1 || length > 64) return false;
  if (!nameCharacters.test(name)) return false;
  if (/^[ .]|[ .]$/.test(name) || name.includes('..')) return false;
  return !isReservedName(name);
}

/** The mode a theme is shown in; a user theme shows in the mode it declared. */
export function modeOfTheme(name: string, systemDark: boolean, userMode: string): ThemeMode {
  if (name === 'Follow System') return systemDark ? 'dark' : 'light';
  if (name === 'Light') return 'light';
  if (name === 'Dark') return 'dark';
  return userMode === 'dark' ? 'dark' : 'light';
}

const webResource = /(url\(\s*|["'])\s*(https?:|\/\/)/i;

/** Whether a rule's text loads something from a web address. */
export function loadsWebResources(ruleText: string): boolean {
  return webResource.test(ruleText);
}
