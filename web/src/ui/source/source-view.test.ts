import { afterEach, describe, expect, it } from 'vitest';
import { EditorSelection } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { SourceView } from './source-view';
import { minimalChange } from '../../editor/blocks/code/text-change';

const views: SourceView[] = [];
function makeView(text: string, settings = {}): SourceView {
  const parent = document.createElement('div');
  document.body.append(parent);
  const view = new SourceView(parent, settings);
  view.load(text, settings);
  views.push(view);
  return view;
}

/** Types as the user does: a transaction with the "input.type" event at `at`. */
function typeAt(view: SourceView, at: number, text: string): void {
  view.view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, userEvent: 'input.type' });
}

afterEach(() => {
  for (const view of views.splice(0)) {
    view.parent.remove();
    view.destroy();
  }
});

describe('minimalChange', () => {
  it.each([
    ['abc', 'abc', { from: 3, to: 3, insert: '' }],
    ['abcabc', 'abc', { from: 3, to: 6, insert: '' }],
    ['one two', 'one TWO', { from: 4, to: 7, insert: 'TWO' }],
    ['', 'x', { from: 0, to: 0, insert: 'x' }],
  ])('%j to %j', (before, after, change) => {
    expect(minimalChange(before, after)).toEqual(change);
  });
});

describe('SourceView changes since the entry', () => {
  it('lists the one differing range after markEntry, none after syncTo, both of two typed places in entry offsets', () => {
    const view = makeView('alpha\nbeta\ngamma\n');
    view.markEntry('alpha\nBETA\ngamma\n');
    expect(view.entryChanges()).toEqual([{ from: 6, to: 10, insert: 'beta' }]);

    view.syncTo('alpha\nbeta\ngamma\n');
    expect(view.entryChanges()).toEqual([]);

    typeAt(view, 0, 'X');
    typeAt(view, view.text().length, 'Y');
    expect(view.entryChanges()).toEqual([
      { from: 0, to: 0, insert: 'X' },
      { from: 17, to: 17, insert: 'Y' },
    ]);
  });

  it('undoes a syncTo in one step', () => {
    const view = makeView('first line\n');
    typeAt(view, 5, '!');
    view.syncTo('something else entirely\n');
    expect(view.undo()).toBe(true);
    expect(view.text()).toBe('first! line\n');
  });

  it('turns CRLF of pasted text into LF', () => {
    const view = makeView('');
    const content = view.view.contentDOM;
    const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
    event.clipboardData = { getData: (type: string) => (type === 'text/plain' ? 'a\r\nb\r\n' : '') };
    view.focus();
    content.dispatchEvent(event);
    expect(view.text()).toBe('a\nb\n');
  });

  it('pairs brackets after the setting and switches without losing the text or the history', () => {
    const view = makeView('x', { autoPairBrackets: false });
    /** Types one character at the caret the way the view's input does: the input handlers first. */
    const typeChar = (char: string) => {
      const v = view.view;
      const at = v.state.selection.main.head;
      const insert = () => v.state.update({ changes: { from: at, insert: char }, selection: { anchor: at + 1 }, userEvent: 'input.type' });
      if (!v.state.facet(EditorView.inputHandler).some((handler) => handler(v, at, at, char, insert))) v.dispatch(insert());
    };
    view.view.dispatch({ selection: EditorSelection.cursor(1) });
    typeChar('(');
    expect(view.text()).toBe('x(');
    view.applySettings({ autoPairBrackets: true });
    typeChar('[');
    expect(view.text()).toBe('x([]');
    // The history lived through the switch: both typed characters group into one undo step.
    expect(view.undo()).toBe(true);
    expect(view.text()).toBe('x');
  });

  it('while read-only takes no typing and gives the focus up', () => {
    const view = makeView('text');
    view.focus();
    view.setEditable(false);
    expect(view.view.state.readOnly).toBe(true);
    expect(view.hasFocus()).toBe(false);
  });

  it('marks the lines of the selection "md-focus"', () => {
    const view = makeView('one\ntwo\nthree\nfour');
    view.view.dispatch({ selection: EditorSelection.range(5, 10) });
    const marked = [...view.view.contentDOM.querySelectorAll('.cm-line.md-focus')].map((line) => line.textContent);
    expect(marked).toEqual(['two', 'three']);
  });
});
