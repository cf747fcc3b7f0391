import { describe, expect, it, vi } from 'vitest';
import { bindAppAccelerators, blockZoomKeys } from './keys';
import { commandRegistry, isAvailable, type Command } from './registry';
import { fakeContext } from './testing';

function press(target: EventTarget, init: KeyboardEventInit & { keyCode?: number }): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(event, 'keyCode', { value: init.keyCode });
  target.dispatchEvent(event);
  return event;
}

function setUp(available: (command: Command) => boolean = () => true) {
  const doc = document.implementation.createHTMLDocument('keys');
  const editor = doc.createElement('div');
  doc.body.append(editor);
  const run = vi.fn<(id: string) => void>();
  const editorKeys = vi.fn<(event: Event) => void>();
  editor.addEventListener('keydown', editorKeys);
  bindAppAccelerators(doc, commandRegistry, run, available, false);
  return { doc, editor, run, editorKeys };
}

describe('bindAppAccelerators', () => {
  it.each<[string, KeyboardEventInit, string]>([
    ['Ctrl+S', { key: 's', code: 'KeyS', ctrlKey: true }, 'file.save'],
    ['Ctrl+Shift+S', { key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true }, 'file.saveAs'],
    ['Ctrl+,', { key: ',', code: 'Comma', ctrlKey: true }, 'file.preferences'],
    ['Ctrl+/', { key: '/', code: 'Slash', ctrlKey: true }, 'view.sourceMode'],
    ['Ctrl+Shift+/ (the alternate shortcut)', { key: '?', code: 'Slash', ctrlKey: true, shiftKey: true }, 'view.sourceMode'],
    ['Shift+F3', { key: 'F3', code: 'F3', shiftKey: true }, 'edit.findPrevious'],
    ['Ctrl+Shift+1 read as "!"', { key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true }, 'view.outline'],
    ['Ctrl+Shift+"+"', { key: '+', code: 'Equal', ctrlKey: true, shiftKey: true }, 'view.zoomIn'],
    ['Ctrl+Shift+I', { key: 'I', code: 'KeyI', ctrlKey: true, shiftKey: true }, 'format.insertImage'],
  ])('%s runs its command once, before the editor sees the key', (_case, init, id) => {
    const { editor, run, editorKeys } = setUp();
    const event = press(editor, init);
    expect(run.mock.calls).toEqual([[id]]);
    expect(event.defaultPrevented).toBe(true);
    expect(editorKeys).not.toHaveBeenCalled();
  });

  it.each<[string, KeyboardEventInit]>([
    ['Ctrl+B, an editor command', { key: 'b', code: 'KeyB', ctrlKey: true }],
    ['Ctrl+C, a native clipboard key', { key: 'c', code: 'KeyC', ctrlKey: true }],
    ['Ctrl+], which the editor may pass through', { key: ']', code: 'BracketRight', ctrlKey: true }],
    ['Ctrl+=, the heading shortcut', { key: '=', code: 'Equal', ctrlKey: true }],
    ['Ctrl+Meta+S', { key: 's', code: 'KeyS', ctrlKey: true, metaKey: true }],
    ['a plain letter', { key: 's', code: 'KeyS' }],
  ])('leaves %s to the page', (_case, init) => {
    const { editor, run, editorKeys } = setUp();
    const event = press(editor, init);
    expect(run).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
    expect(editorKeys).toHaveBeenCalledTimes(1);
  });

  it('swallows the repeats of a held key without running again', () => {
    const { editor, run, editorKeys } = setUp();
    press(editor, { key: 'p', code: 'KeyP', ctrlKey: true });
    const repeat = press(editor, { key: 'p', code: 'KeyP', ctrlKey: true, repeat: true });
    press(editor, { key: 'p', code: 'KeyP', ctrlKey: true, repeat: true });
    expect(run.mock.calls).toEqual([['file.quickOpen']]);
    expect(repeat.defaultPrevented).toBe(true);
    expect(editorKeys).not.toHaveBeenCalled();
  });

  it.each<[string, KeyboardEventInit & { keyCode?: number }]>([
    ['composing', { key: 's', code: 'KeyS', ctrlKey: true, isComposing: true }],
    ['key code 229', { key: 'Process', code: 'KeyS', ctrlKey: true, keyCode: 229 }],
  ])('runs nothing while an input method is %s', (_case, init) => {
    const { editor, run } = setUp();
    const event = press(editor, init);
    expect(run).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });

  it('lets the key of an unavailable command go on', () => {
    const context = fakeContext();
    const { windows: _windows, ...withoutWindows } = context;
    const { editor, run, editorKeys } = setUp((command) => isAvailable(command, withoutWindows));
    const event = press(editor, { key: 'N', code: 'KeyN', ctrlKey: true, shiftKey: true });
    expect(run).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
    expect(editorKeys).toHaveBeenCalledTimes(1);
    press(editor, { key: 'n', code: 'KeyN', ctrlKey: true });
    expect(run.mock.calls).toEqual([['file.new']]);
  });
});

describe('blockZoomKeys', () => {
  it.each<[string, KeyboardEventInit, boolean]>([
    ['Ctrl+=', { key: '=', code: 'Equal', ctrlKey: true }, true],
    ['Ctrl+-', { key: '-', code: 'Minus', ctrlKey: true }, true],
    ['Ctrl+0', { key: '0', code: 'Digit0', ctrlKey: true }, true],
    ['Ctrl+Shift+"+"', { key: '+', code: 'Equal', ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+Shift+"_"', { key: '_', code: 'Minus', ctrlKey: true, shiftKey: true }, true],
    ['Ctrl with the keypad plus', { key: '+', code: 'NumpadAdd', ctrlKey: true }, true],
    ['Ctrl with the keypad minus', { key: '-', code: 'NumpadSubtract', ctrlKey: true }, true],
    ['Ctrl with the keypad 0', { key: 'Insert', code: 'Numpad0', ctrlKey: true }, true],
    ['Ctrl+Alt+=', { key: '=', code: 'Equal', ctrlKey: true, altKey: true }, false],
    ['= alone', { key: '=', code: 'Equal' }, false],
    ['Ctrl+1', { key: '1', code: 'Digit1', ctrlKey: true }, false],
  ])('%s: default prevented %s', (_case, init, blocked) => {
    const win = document.implementation.createHTMLDocument('zoom');
    const later = vi.fn();
    blockZoomKeys(win);
    win.addEventListener('keydown', later);
    const event = press(win.body, init);
    expect(event.defaultPrevented).toBe(blocked);
    expect(later).toHaveBeenCalledTimes(1);
  });
});
