import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { NodeSelection, TextSelection } from '@milkdown/kit/prose/state';
import { EditorState as CodeState } from '@codemirror/state';
import { EditorView as CodeView } from '@codemirror/view';
import { undo } from '@milkdown/kit/prose/history';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { findHighlights, findHooks, findKey } from './find-plugin';
import { createScanner } from './scanner';
import { showFindMatches } from '../blocks/code/code-highlights';
import type { FindQuery } from './query';
import { waitFor } from '../../test-wait';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: { inlineMath: true } });
});
afterEach(() => {
  vi.useRealTimers();
});

const query = (text: string, extra: Partial<FindQuery> = {}): FindQuery => ({ text, regex: false, caseSensitive: false, wholeWord: false, ...extra });

/** The matched texts of the find state: a node's value for inline math. */
function matched(): string[] {
  const state = findKey.getState(editor.view().state)!;
  return state.matches.map((m) => (m.atom ? `math:${m.match.text}` : editor.view().state.doc.textBetween(m.from, m.to)));
}

function highlighted(): number {
  return editor.view().dom.querySelectorAll('.md-find-match').length;
}

async function load(markdown: string, caret = 1): Promise<void> {
  await editor.setMarkdown(markdown);
  const view = editor.view();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, caret)));
}

describe("the editor's find target", () => {
  it('finds a word in a paragraph, a code block and the TeX of inline math; the math match selects the node', async () => {
    await load('A word here.\n\n```\nword in code\n```\n\nMath $\\word{x}$ end.\n');
    const target = editor.findTarget();
    await target.search(query('word'), true);
    expect(matched()).toEqual(['word', 'word', 'math:word']);
    expect(target.status()).toMatchObject({ active: true, count: 3, current: 0, error: null });
    expect(await target.step(1)).toBe(true);
    expect(await target.step(1)).toBe(true);
    expect(editor.view().state.selection).toBeInstanceOf(NodeSelection);
    expect(target.status().current).toBe(2);
  });

  it('never matches across a hard break or an image; "^" matches after a hard break, not after an image', async () => {
    await load('ab\\\ncd ![i](x.png)cd\n');
    const target = editor.findTarget();
    await target.search(query('b\\s*c', { regex: true }), false);
    expect(target.status().count).toBe(0);
    await target.search(query('^cd', { regex: true }), false);
    expect(matched()).toEqual(['cd']);
    expect(findKey.getState(editor.view().state)!.matches[0].from).toBe(4);
  });

  it('keeps 10,000 of 12,000 matches, capped, and highlights 1,000 around the current one', async () => {
    await load(`${Array.from({ length: 1_200 }, () => 'x x x x x x x x x x').join('\n\n')}\n`);
    const target = editor.findTarget();
    // The search's budget is kept by the page's clock, which a machine busy with other work can
    // stop for longer than the budget; here its clock stands still, so that the search always ends.
    const hooks = findHooks(editor.view());
    const scanner = hooks.scanner;
    hooks.scanner = createScanner({ createWorker: null, clock: () => 0 });
    try {
      await target.search(query('x'), true);
    } finally {
      hooks.scanner.dispose();
      hooks.scanner = scanner;
    }
    expect(target.status()).toMatchObject({ count: 10_000, capped: true, current: 0, error: null });
    expect(highlighted()).toBe(1_000);
    // Drawing a thousand highlights is slow in the test DOM, not in the web view.
  });

  it('leaves no current match while typing, until 200 ms after the last change', async () => {
    await load('one two one\n');
    const target = editor.findTarget();
    await target.search(query('one'), true);
    expect(target.status().current).toBe(0);
    vi.useFakeTimers();
    const view = editor.view();
    view.dispatch(view.state.tr.insertText('!', view.state.doc.content.size - 1));
    expect(target.status().current).toBeNull();
    vi.advanceTimersByTime(199);
    expect(findKey.getState(view.state)!.stale).toBe(true);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await waitFor(() => expect(findKey.getState(editor.view().state)!.stale).toBe(false));
    expect(target.status().count).toBe(2);
  });

  it('selects a match on the first replace and replaces it on the second, selecting the following one', async () => {
    await load('cat dog cat dog\n');
    const target = editor.findTarget();
    await target.search(query('dog'), false);
    expect(await target.replace('fox')).toBe(false);
    expect(editor.view().state.doc.textContent).toBe('cat dog cat dog');
    expect(await target.replace('fox')).toBe(true);
    const { state } = editor.view();
    expect(state.doc.textContent).toBe('cat fox cat dog');
    expect(state.doc.textBetween(state.selection.from, state.selection.to)).toBe('dog');
  });

  it('replaces the current of two matches inside inline math and selects the same node again', async () => {
    await load('See $a+a$ now.\n');
    const target = editor.findTarget();
    await target.search(query('a'), false);
    expect(matched()).toEqual(['math:a', 'math:a']);
    expect(await target.step(1)).toBe(true);
    expect(await target.step(1)).toBe(true);
    expect(target.status().current).toBe(1);
    expect(await target.replace('b')).toBe(true);
    const { state } = editor.view();
    const node = (state.selection as NodeSelection).node;
    expect(node.type.name).toBe('math_inline');
    expect(node.attrs['value']).toBe('a+b');
  });

  it('replaces all matches as one undo step, expanding templates by its own rules; undo restores all', async () => {
    await load('a1 b a2 c a3\n\n- item a4\n');
    const loaded = editor.view().state.doc;
    const target = editor.findTarget();
    await target.search(query('a(\\d)', { regex: true }), false);
    expect(await target.replaceAll("$1$$$`$'")).toBe(4);
    // "$`" and "$'" are no patterns of the find engine: they stay as written.
    expect(editor.view().state.doc.textContent).toBe("1$$`$' b 2$$`$' c 3$$`$'item 4$$`$'");
    const view = editor.view();
    undo(view.state, view.dispatch);
    expect(editor.view().state.doc.eq(loaded)).toBe(true);
  });

  it('counts only the replacements the front matter guard lets through', async () => {
    await editor.setMarkdown('x1\n', { fence: '---', text: 'a: x2\nb: 1' });
    const target = editor.findTarget();
    const view = editor.view();
    // Into the front matter the replacement would bring a "---" line; the body keeps its share.
    await target.search(query('x(\\d)', { regex: true }), false);
    expect(await target.replaceAll('\n---\n$1')).toBe(1);
    expect(view.state.doc.firstChild!.textContent).toBe('a: x2\nb: 1');
    expect(view.state.doc.child(1).textContent).toBe('\n---\n1');
    // With every match in the front matter nothing is applied, and replace reports it.
    await target.search(query('x(\\d)', { regex: true }), false);
    expect(await target.replaceAll('\n---\n$1')).toBe(0);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 4)));
    expect(await target.replace('\n...\n')).toBe(false);
    expect(await target.replace('\n...\n')).toBe(false);
    expect(view.state.doc.firstChild!.textContent).toBe('a: x2\nb: 1');
    expect(await target.replace('y')).toBe(true);
    expect(view.state.doc.firstChild!.textContent).toBe('a: y\nb: 1');
  });

  it('dispatches nothing for a replace-all without matches', async () => {
    await load('nothing here\n');
    const target = editor.findTarget();
    await target.search(query('absent'), false);
    const before = editor.view().state;
    expect(await target.replaceAll('x')).toBe(0);
    expect(editor.view().state).toBe(before);
  });

  it('reports an invalid expression as active with its error, and gives no selected text across paragraphs', async () => {
    await load('one\n\ntwo\n');
    const target = editor.findTarget();
    await target.search(query('(', { regex: true }), false);
    expect(target.status()).toMatchObject({ active: true, count: 0 });
    expect(target.status().error).toMatch(/^Invalid regular expression: /);
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2, 8)));
    expect(target.selectedText()).toBe('');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, 3)));
    expect(target.selectedText()).toBe('on');
    await target.search(null, false);
    expect(target.status().active).toBe(false);
    expect(highlighted()).toBe(0);
  });

  it('lists the highlight decorations of a source as ranges', async () => {
    await load('ab ab\n');
    const target = editor.findTarget();
    await target.search(query('ab'), true);
    expect(findHighlights(findKey.getState(editor.view().state)!.decorations)).toEqual([
      { from: 1, to: 3, current: true },
      { from: 4, to: 6, current: false },
    ]);
  });
});

describe('showFindMatches in a code editor view', () => {
  it('adds nothing for an empty list, and draws only ranges within the text', () => {
    const view = new CodeView({ state: CodeState.create({ doc: 'abc abc' }), parent: document.body });
    const before = view.state;
    showFindMatches(view, [], false);
    expect(view.state).toBe(before);
    showFindMatches(view, [{ from: 0, to: 3, current: true }, { from: 4, to: 7, current: false }, { from: 6, to: 9, current: false }], true);
    const marks = [...view.contentDOM.querySelectorAll('.md-find-match')].map((el) => [el.textContent, el.classList.contains('md-find-current')]);
    expect(marks).toEqual([['abc', true], ['abc', false]]);
    view.destroy();
  });
});
