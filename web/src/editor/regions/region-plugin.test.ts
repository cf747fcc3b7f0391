import { toggleMark } from '@milkdown/kit/prose/commands';
import { undo, undoDepth } from '@milkdown/kit/prose/history';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { collapseTrackedRegions, trackedRegions } from './region-plugin';
import { regionText } from './region-source';

let editor: Editor;
let view: EditorView;
beforeAll(async () => {
  editor = await makeEditor();
  view = editor.view();
});

/** Loads a text into the focused editor (a new state makes the plugin views anew). */
async function load(markdown: string): Promise<void> {
  await editor.setMarkdown(markdown);
  view.dom.dispatchEvent(new FocusEvent('focus'));
}

function caret(pos: number): void {
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
}

/** The position before the first character of `needle`. */
function posOf(needle: string): number {
  let found = -1;
  view.state.doc.descendants((node, pos) => {
    if (found < 0 && node.isText && node.text!.includes(needle)) found = pos + node.text!.indexOf(needle);
    return found < 0;
  });
  if (found < 0) throw new Error(`no ${needle}`);
  return found;
}

/** Types as the view does: through the text input handlers first. */
function typeText(text: string): void {
  const { from, to } = view.state.selection;
  const handled = view.someProp('handleTextInput', (handle) => handle(view, from, to, text, () => view.state.tr.insertText(text, from, to)));
  if (!handled) view.dispatch(view.state.tr.insertText(text, from, to));
}

const openTexts = (): string[] => trackedRegions(view.state).map((region) => regionText(view.state.doc, region));

describe('the region machine', () => {
  it('opens the region at the caret once an edited region left behind has been read back', async () => {
    await load('* Ann <ann@example.com>\n* Bo <bo@example.org>\n');
    caret(posOf('example.com'));
    typeText('q');
    expect(openTexts()).toEqual(['<ann@qexample.com>']);
    caret(posOf('example.org'));
    // The read-back of the first region is a step of its own; the next one opens before a key acts.
    await Promise.resolve();
    expect(openTexts()).toEqual(['<bo@example.org>']);
    typeText('r');
    caret(posOf('Ann'));
    expect(editor.getMarkdown()).toBe('* Ann <ann@qexample.com>\n* Bo <bo@rexample.org>\n');
  });

  it('opens at the caret and restores on leaving, outside the history', async () => {
    await load('plain **bold** end\n');
    const depth = undoDepth(view.state);
    caret(posOf('old'));
    expect(openTexts()).toEqual(['**bold**']);
    expect(editor.getMarkdown()).toBe('plain **bold** end\n');
    expect(editor.isModified()).toBe(false);
    caret(2);
    expect(openTexts()).toEqual([]);
    expect(undoDepth(view.state)).toBe(depth);
    expect(editor.isModified()).toBe(false);
  });

  it('parses an edited region on leaving, and one undo takes back the parse with the edit', async () => {
    await load('plain **bold** end\n');
    caret(posOf('old'));
    // Delete the closing delimiters.
    const region = trackedRegions(view.state)[0]!;
    view.dispatch(view.state.tr.delete(region.to - 2, region.to));
    expect(editor.getMarkdown()).toBe('plain \\*\\*bold end\n');
    caret(2);
    expect(openTexts()).toEqual([]);
    expect(view.state.doc.textContent).toBe('plain **bold end');
    undo(view.state, view.dispatch);
    expect(editor.getMarkdown()).toBe('plain **bold** end\n');
  });

  it('gives text typed in a region its marks, and keeps text after the last delimiter plain', async () => {
    await load('a *it* b\n');
    caret(posOf('t'));
    typeText('X');
    const region = trackedRegions(view.state)[0]!;
    caret(region.to);
    typeText('Y');
    caret(1);
    expect(editor.getMarkdown()).toBe('a *iXt*Y b\n');
  });

  it('keeps both regions of a selection open, and the anchor region when the head leaves', async () => {
    await load('**one** and *two* end\n');
    caret(posOf('ne'));
    const anchor = view.state.selection.anchor;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, anchor, posOf('wo'))));
    expect(openTexts()).toEqual(['**one**', '*two*']);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, view.state.selection.anchor, posOf(' end') + 2)));
    expect(openTexts()).toEqual(['**one**']);
  });

  it('refuses a formatting change inside an open region, and collapses on command', async () => {
    await load('x **bold** y\n');
    caret(posOf('old'));
    const region = trackedRegions(view.state)[0]!;
    const before = view.state.doc;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, region.from + 2, region.to - 2)));
    toggleMark(view.state.schema.marks['emphasis']!)(view.state, view.dispatch);
    expect(view.state.doc.eq(before)).toBe(true);
    expect(collapseTrackedRegions(ctxLess())(view.state, view.dispatch)).toBe(true);
    expect(openTexts()).toEqual([]);
    expect(collapseTrackedRegions(ctxLess())(view.state, view.dispatch)).toBe(false);
  });

  it('closes every region when the editor loses focus and opens again when it comes back', async () => {
    await load('x `code` y\n');
    caret(posOf('ode'));
    expect(openTexts()).toEqual(['`code`']);
    view.dom.dispatchEvent(new FocusEvent('blur'));
    expect(openTexts()).toEqual([]);
    view.dom.dispatchEvent(new FocusEvent('focus'));
    expect(openTexts()).toEqual(['`code`']);
  });

  it('shows the heading prefix while the caret is in the heading', async () => {
    await load('## Title\n\ntext\n');
    caret(4);
    expect(openTexts()).toEqual(['## ']);
    expect(editor.getMarkdown()).toBe('## Title\n\ntext\n');
    caret(view.state.doc.content.size - 2);
    expect(openTexts()).toEqual([]);
  });
});

describe('the pointer and previews', () => {
  it('opens nothing while a button is held, and a release that never comes is ended by leaving the window', async () => {
    await load('plain **bold** end\n');
    view.dom.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: 1, clientY: 1 }));
    caret(posOf('old'));
    expect(openTexts()).toEqual([]);
    window.dispatchEvent(new FocusEvent('blur'));
    expect(openTexts()).toEqual(['**bold**']);
  });

  it('also ends a held button when the page is hidden', async () => {
    await load('plain *it* end\n');
    view.dom.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: 1, clientY: 1 }));
    caret(posOf('t'));
    expect(openTexts()).toEqual([]);
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    delete (document as { visibilityState?: unknown }).visibilityState;
    expect(openTexts()).toEqual(['*it*']);
  });

  it('shows an image as it was after its open region', async () => {
    await load('see ![alt](pic.png) here\n');
    caret(posOf(' here'));
    expect(openTexts()).toEqual(['![alt](pic.png)']);
    const preview = view.dom.querySelector('img.md-image-preview');
    expect(preview?.getAttribute('data-md-src')).toBe('pic.png');
    expect(preview?.getAttribute('src')).toBeNull();
  });
});

/** A context is only needed to read edited texts; none of these collapses reads one. */
function ctxLess(): never {
  return { get: () => () => null } as never;
}
