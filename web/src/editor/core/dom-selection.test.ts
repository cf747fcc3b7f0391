import type { Plugin } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { domSelectionFirstPlugin, flushDomSelection } from './dom-selection';
import { makeEditor } from '../test-editor';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** Puts the browser's selection at `offset` in the text of the n-th paragraph, as a click would. */
function placeDomCaret(paragraph: number, offset: number): void {
  const text = editor.view().dom.querySelectorAll('p')[paragraph]!.firstChild!;
  document.getSelection()!.collapse(text, offset);
}

describe('flushDomSelection', () => {
  it('reads the browser selection into the editor state at once', async () => {
    await editor.setMarkdown('first line\n\nsecond line\n');
    const view = editor.view();
    view.focus();
    placeDomCaret(1, 3);
    expect(view.state.selection.from).toBe(1);
    flushDomSelection(view);
    const { $from } = view.state.selection;
    expect($from.parent.textContent).toBe('second line');
    expect($from.parentOffset).toBe(3);
  });

  it.each([
    ['both flushes', { forceFlush: true, flush: true }, ['forceFlush', 'flush']],
    ['no forced flush', { flush: true }, []],
    ['no flush', { forceFlush: true }, []],
    ['no observer', null, []],
  ])('with %s runs %j', (_name, offers, expected) => {
    const calls: string[] = [];
    const observer = offers
      ? Object.fromEntries(Object.keys(offers).map((name) => [name, () => calls.push(name)]))
      : undefined;
    expect(() => flushDomSelection({ domObserver: observer } as unknown as EditorView)).not.toThrow();
    expect(calls).toEqual(expected);
  });
});

describe('dom-selection-first', () => {

  /** Runs the events through a fresh plugin; answers how often the DOM was read and what the handlers returned. */
  function run(events: string[]): { flushes: number; consumed: boolean[] } {
    const plugin: Plugin = domSelectionFirstPlugin();
    let flushes = 0;
    const view = { composing: false, domObserver: { forceFlush: () => undefined, flush: () => flushes++ } };
    const consumed: boolean[] = [];
    for (const event of events) {
      if (event === 'mousedown' || event === 'pointerdown') {
        const handler = plugin.props.handleDOMEvents![event] as (view: EditorView, event: Event) => boolean | void;
        consumed.push(handler.call(plugin, view as unknown as EditorView, new MouseEvent(event)) === true);
        continue;
      }
      // "composing:x" is a key while an input method composes, "229:x" a key the input method took.
      const [mode, key] = event.includes(':') ? (event.split(':') as [string, string]) : ['', event];
      view.composing = mode === 'composing';
      const keyEvent = new KeyboardEvent('keydown', { key, keyCode: mode === '229' ? 229 : 0 });
      consumed.push(plugin.props.handleKeyDown!.call(plugin, view as unknown as EditorView, keyEvent) === true);
      view.composing = false;
    }
    return { flushes, consumed };
  }

  it.each<[string, string[], number]>([
    ['no click, no read', ['a', 'b'], 0],
    ['the first key after a click reads it', ['mousedown', 'a', 'b'], 1],
    ['a pointer press counts as a click', ['pointerdown', 'a'], 1],
    ['navigation and modifier keys keep reading', ['mousedown', 'ArrowLeft', 'Shift', 'Home', 'PageDown', 'a', 'b'], 5],
    ['every click starts again', ['mousedown', 'a', 'mousedown', 'b', 'c'], 2],
    ['keys of an input method neither read nor end it', ['mousedown', 'composing:a', '229:Process'], 0],
    ['the first key after the input method reads it', ['mousedown', 'composing:a', '229:Process', 'a', 'b'], 1],
  ])('%s', (_name, events, flushes) => {
    const result = run(events);
    expect(result.flushes).toBe(flushes);
    expect(result.consumed.every((taken) => !taken)).toBe(true);
  });

  it('a key after a click acts where the click put the caret', async () => {
    await editor.setMarkdown('first line\n\nsecond line\n');
    const view = editor.view();
    view.focus();
    view.dom.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    placeDomCaret(1, 3);
    view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 13, bubbles: true, cancelable: true }));
    expect(view.state.doc.toString()).toBe('doc(paragraph("first line"), paragraph("sec"), paragraph("ond line"))');
  });
});
