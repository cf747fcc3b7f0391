// Shortcut texts such as "CmdOrCtrl+Shift+K": parsing, matching against key events and the text shown
// in menus and tool tips. Every key is handled by the page; nothing here registers a native shortcut.
// The page's commands and the editor both read shortcuts through this module; it knows nothing of
// either, nor of which command has which shortcut.

export interface Accelerator {
  /** The primary modifier: Ctrl, or Cmd on a Mac. */
  readonly primary: boolean;
  readonly shift: boolean;
  readonly alt: boolean;
  /** The key name in lower case ("k", "1", "=", "enter", "f3"). */
  readonly key: string;
  /** The physical key code that stands for the key ("KeyK", "Digit1", "Equal", "Enter", "F3"). */
  readonly code: string;
}

/** True when the page runs on a Mac, where the primary modifier is Cmd. */
export const isMac: boolean = typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

const primaryNames = new Set(['cmdorctrl', 'cmdorcontrol', 'commandorctrl', 'commandorcontrol']);

const punctuationCodes: ReadonlyMap<string, string> = new Map([
  ['=', 'Equal'],
  ['-', 'Minus'],
  ['[', 'BracketLeft'],
  [']', 'BracketRight'],
  ['\\', 'Backslash'],
  ['`', 'Backquote'],
  [';', 'Semicolon'],
  ["'", 'Quote'],
  [',', 'Comma'],
  ['.', 'Period'],
  ['/', 'Slash'],
]);
const punctuationOfCode: ReadonlyMap<string, string> = new Map(
  [...punctuationCodes].map(([key, code]) => [code, key]),
);

const functionKey = /^f([1-9]|1[0-2])$/;

/** The key code for a key name, or undefined for a key that shortcuts cannot use. */
function codeOfKey(key: string): string | undefined {
  if (/^[a-z]$/.test(key)) return `Key${key.toUpperCase()}`;
  if (/^[0-9]$/.test(key)) return `Digit${key}`;
  if (key === 'enter') return 'Enter';
  if (key === 'backspace') return 'Backspace';
  if (functionKey.test(key)) return key.toUpperCase();
  return punctuationCodes.get(key);
}

/** The key name a key code stands for, or undefined for any other code. */
function keyOfCode(code: string): string | undefined {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1].toLowerCase();
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  if (code === 'Enter' || code === 'Backspace') return code.toLowerCase();
  if (/^F([1-9]|1[0-2])$/.test(code)) return code.toLowerCase();
  return punctuationOfCode.get(code);
}

export function parseAccelerator(text: string): Accelerator {
  const parts = text.split('+').map((part) => part.trim().toLowerCase());
  const key = parts[parts.length - 1];
  if (key === '') throw new Error(`Accelerator without a key: "${text}"`);
  const code = codeOfKey(key);
  if (code === undefined) throw new Error(`Unsupported accelerator key "${key}"`);
  let primary = false;
  let shift = false;
  let alt = false;
  for (const modifier of parts.slice(0, -1)) {
    if (primaryNames.has(modifier)) primary = true;
    else if (modifier === 'shift') shift = true;
    else if (modifier === 'alt') alt = true;
    else throw new Error(`Unsupported modifier "${modifier}" in "${text}"`);
  }
  return { primary, shift, alt, key, code };
}

/** The fields of a key event that shortcuts look at. */
export type KeyEventLike = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;

/** The key name an event stands for, or undefined when no shortcut key was pressed. */
export function keyOfEvent(event: Pick<KeyboardEvent, 'key' | 'code' | 'shiftKey'>): string | undefined {
  const { key, code } = event;
  // Digits by their code, so that Shift+1 ("!") still reads as "1".
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (key === 'Enter' || key === 'Backspace' || /^F([1-9]|1[0-2])$/.test(key)) return key.toLowerCase();
  if (/^[A-Za-z]$/.test(key)) return key.toLowerCase();
  if (event.shiftKey && key === '+') return '=';
  if (event.shiftKey && key === '_') return '-';
  if (punctuationCodes.has(key)) return key;
  const printable = key.length === 1 && key >= ' ' && key <= '~';
  if (!printable || event.shiftKey) return keyOfCode(code);
  return undefined;
}

export function matchesAccelerator(accelerator: Accelerator, event: KeyEventLike, mac = isMac): boolean {
  const primaryHeld = mac ? event.metaKey : event.ctrlKey;
  const otherHeld = mac ? event.ctrlKey : event.metaKey;
  return (
    primaryHeld === accelerator.primary &&
    !otherHeld &&
    event.shiftKey === accelerator.shift &&
    event.altKey === accelerator.alt &&
    keyOfEvent(event) === accelerator.key
  );
}

/** The text a menu or tool tip shows for a shortcut, modifiers always in the same order. */
export function acceleratorText(accelerator: Accelerator, mac = isMac): string {
  const parts: string[] = [];
  if (accelerator.primary) parts.push(mac ? 'Cmd' : 'Ctrl');
  if (accelerator.shift) parts.push('Shift');
  if (accelerator.alt) parts.push(mac ? 'Option' : 'Alt');
  const key = accelerator.key;
  if (key === 'enter') parts.push(mac ? '↩' : 'Enter');
  else if (key === 'backspace') parts.push(mac ? '⌫' : 'Backspace');
  else parts.push(key.toUpperCase());
  return parts.join('+');
}
