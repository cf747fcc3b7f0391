import { describe, expect, it } from 'vitest';
import { acceleratorText, keyOfEvent, matchesAccelerator, parseAccelerator, type KeyEventLike } from './accelerators';

describe('parseAccelerator', () => {
  it.each([
    ['CmdOrCtrl+Shift+K', { primary: true, shift: true, alt: false, key: 'k', code: 'KeyK' }],
    [' cmdorctrl + shift + k ', { primary: true, shift: true, alt: false, key: 'k', code: 'KeyK' }],
    ['Shift+CommandOrControl+k', { primary: true, shift: true, alt: false, key: 'k', code: 'KeyK' }],
    ['commandOrCtrl+1', { primary: true, shift: false, alt: false, key: '1', code: 'Digit1' }],
    ['CmdOrControl+=', { primary: true, shift: false, alt: false, key: '=', code: 'Equal' }],
    ['Alt+Shift+5', { primary: false, shift: true, alt: true, key: '5', code: 'Digit5' }],
    ['CmdOrCtrl+\\', { primary: true, shift: false, alt: false, key: '\\', code: 'Backslash' }],
    ['CmdOrCtrl+Shift+`', { primary: true, shift: true, alt: false, key: '`', code: 'Backquote' }],
    ["CmdOrCtrl+'", { primary: true, shift: false, alt: false, key: "'", code: 'Quote' }],
    ['CmdOrCtrl+Enter', { primary: true, shift: false, alt: false, key: 'enter', code: 'Enter' }],
    ['CmdOrCtrl+Shift+Backspace', { primary: true, shift: true, alt: false, key: 'backspace', code: 'Backspace' }],
    ['F12', { primary: false, shift: false, alt: false, key: 'f12', code: 'F12' }],
    ['Shift+F3', { primary: false, shift: true, alt: false, key: 'f3', code: 'F3' }],
  ])('parses %j', (text, expected) => {
    expect(parseAccelerator(text)).toEqual(expected);
  });

  it.each([
    ['Ctrl+K', 'Unsupported modifier "ctrl" in "Ctrl+K"'],
    ['CmdOrCtrl+Meta+K', 'Unsupported modifier "meta" in "CmdOrCtrl+Meta+K"'],
    ['Shift++K', 'Unsupported modifier "" in "Shift++K"'],
    ['CmdOrCtrl+', 'Accelerator without a key: "CmdOrCtrl+"'],
    ['', 'Accelerator without a key: ""'],
    ['CmdOrCtrl+Tab', 'Unsupported accelerator key "tab"'],
    ['CmdOrCtrl+F13', 'Unsupported accelerator key "f13"'],
    ['CmdOrCtrl+F0', 'Unsupported accelerator key "f0"'],
    ['CmdOrCtrl+AB', 'Unsupported accelerator key "ab"'],
    // The key is checked before the modifiers.
    ['Ctrl+Tab', 'Unsupported accelerator key "tab"'],
  ])('refuses %j', (text, message) => {
    expect(() => parseAccelerator(text)).toThrow(new Error(message));
  });
});

function key(key: string, code: string, modifiers: Partial<KeyEventLike> = {}): KeyEventLike {
  return { key, code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...modifiers };
}
const ctrl = { ctrlKey: true };
const ctrlShift = { ctrlKey: true, shiftKey: true };

describe('keyOfEvent', () => {
  it.each<[string, KeyEventLike, string | undefined]>([
    ['a digit by its code under Shift', key('!', 'Digit1', { shiftKey: true }), '1'],
    ['an upper-case letter', key('K', 'KeyK', { shiftKey: true }), 'k'],
    ['Enter', key('Enter', 'NumpadEnter'), 'enter'],
    ['a function key', key('F11', 'F11'), 'f11'],
    ['plus with Shift', key('+', 'Equal', { shiftKey: true }), '='],
    ['keypad plus with Shift', key('+', 'NumpadAdd', { shiftKey: true }), '='],
    ['keypad plus without Shift', key('+', 'NumpadAdd'), undefined],
    ['underscore with Shift', key('_', 'Minus', { shiftKey: true }), '-'],
    ['a punctuation key', key('[', 'BracketLeft'), '['],
    ['a shifted bracket by its code', key('{', 'BracketLeft', { shiftKey: true }), '['],
    ['a shifted question mark by its code', key('?', 'Slash', { shiftKey: true }), '/'],
    ['a dead key by its code', key('Dead', 'Backquote', { shiftKey: true }), '`'],
    ['a letter of another layout by its code', key('ф', 'KeyA'), 'a'],
    ['a printable key with no shortcut', key('!', 'Numpad1'), undefined],
    ['an unknown code', key('Unidentified', 'IntlRo'), undefined],
  ])('reads %s', (_case, event, expected) => {
    expect(keyOfEvent(event)).toBe(expected);
  });
});

describe('matchesAccelerator', () => {
  it.each<[string, string, KeyEventLike, boolean]>([
    ['Ctrl+Shift+K', 'CmdOrCtrl+Shift+K', key('K', 'KeyK', ctrlShift), true],
    ['Ctrl+K without Shift', 'CmdOrCtrl+Shift+K', key('k', 'KeyK', ctrl), false],
    ['Ctrl+Shift+"+" on the main keyboard', 'CmdOrCtrl+Shift+=', key('+', 'Equal', ctrlShift), true],
    ['Ctrl+Shift with the keypad plus', 'CmdOrCtrl+Shift+=', key('+', 'NumpadAdd', ctrlShift), true],
    ['Ctrl with the keypad plus', 'CmdOrCtrl+=', key('+', 'NumpadAdd', ctrl), false],
    ['Ctrl with the keypad plus, shifted form', 'CmdOrCtrl+Shift+=', key('+', 'NumpadAdd', ctrl), false],
    ['Ctrl+Shift+1 read as "!"', 'CmdOrCtrl+Shift+1', key('!', 'Digit1', ctrlShift), true],
    ['Ctrl with Meta held', 'CmdOrCtrl+B', key('b', 'KeyB', { ctrlKey: true, metaKey: true }), false],
    ['Alt+Shift+5', 'Alt+Shift+5', key('%', 'Digit5', { altKey: true, shiftKey: true }), true],
    ['Ctrl+Alt+Shift+5', 'Alt+Shift+5', key('%', 'Digit5', { ctrlKey: true, altKey: true, shiftKey: true }), false],
    ['F3', 'F3', key('F3', 'F3'), true],
    ['Shift+F3 against F3', 'F3', key('F3', 'F3', { shiftKey: true }), false],
    ['Ctrl+Enter', 'CmdOrCtrl+Enter', key('Enter', 'Enter', ctrl), true],
    ['Ctrl+backslash', 'CmdOrCtrl+\\', key('\\', 'Backslash', ctrl), true],
    ['Ctrl+Shift+/ read as "?"', 'CmdOrCtrl+Shift+/', key('?', 'Slash', ctrlShift), true],
  ])('%s', (_case, text, event, expected) => {
    expect(matchesAccelerator(parseAccelerator(text), event, false)).toBe(expected);
  });

  it('takes Cmd as the primary modifier on a Mac and refuses Ctrl there', () => {
    const accelerator = parseAccelerator('CmdOrCtrl+B');
    expect(matchesAccelerator(accelerator, key('b', 'KeyB', { metaKey: true }), true)).toBe(true);
    expect(matchesAccelerator(accelerator, key('b', 'KeyB', { ctrlKey: true }), true)).toBe(false);
    expect(matchesAccelerator(accelerator, key('b', 'KeyB', { metaKey: true }), false)).toBe(false);
  });
});

describe('acceleratorText', () => {
  it.each([
    ['CmdOrCtrl+Shift+K', 'Ctrl+Shift+K', 'Cmd+Shift+K'],
    ['Alt+Shift+5', 'Shift+Alt+5', 'Shift+Option+5'],
    ['Shift+Alt+CmdOrCtrl+x', 'Ctrl+Shift+Alt+X', 'Cmd+Shift+Option+X'],
    ['CmdOrCtrl+\\', 'Ctrl+\\', 'Cmd+\\'],
    ['CmdOrCtrl+,', 'Ctrl+,', 'Cmd+,'],
    ['CmdOrCtrl+Enter', 'Ctrl+Enter', 'Cmd+↩'],
    ['CmdOrCtrl+Shift+Backspace', 'Ctrl+Shift+Backspace', 'Cmd+Shift+⌫'],
    ['shift+f3', 'Shift+F3', 'Shift+F3'],
  ])('shows %j as %j (Mac: %j)', (text, shown, shownOnMac) => {
    expect(acceleratorText(parseAccelerator(text), false)).toBe(shown);
    expect(acceleratorText(parseAccelerator(text), true)).toBe(shownOnMac);
  });
});
