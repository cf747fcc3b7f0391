import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Editor } from '../../editor';
import { loadEmojiNames } from '../../core/emoji';
import { makeEditor } from '../../test-editor';
import { loaded, pressKey, typeText, withLine } from '../../test-typing';
import { collectHeadings, matchHeadingIndex } from './headings';
import { TextSelection } from '@milkdown/kit/prose/state';

let editor: Editor;
let off: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: { toc: true, emoji: true, inlineMath: true } });
  off = await makeEditor({ settings: { toc: false } });
  await loadEmojiNames();
});
afterEach(() => {
  vi.useRealTimers();
});

function entries(editorOf: Editor = editor): string[] {
  const list = editorOf.view().dom.querySelector('.md-toc-list');
  return [...(list?.children ?? [])].map((row) => `${row.className}: ${row.textContent}`);
}

describe('collectHeadings', () => {
  it('lists top-level headings only, with emoji and without markup', async () => {
    await editor.setMarkdown('# One :smile: :no_such_name:\n\n> ## quoted\n\n- ### listed\n\n## Two `code` **b** $x$\n');
    const headings = collectHeadings(editor.view().state.doc);
    expect(headings.map(({ level, text }) => ({ level, text }))).toEqual([
      { level: 1, text: 'One 😄 :no_such_name:' },
      { level: 2, text: 'Two code b ' },
    ]);
    expect(editor.view().state.doc.nodeAt(headings[1]!.pos)?.type.name).toBe('heading');
  });

  it.each([
    // shown, index, current, expected
    [['a', 'b'], 1, ['a', 'b'], 1],
    [['x', 'x'], 1, ['new', 'x', 'x'], 2],
    [['x', 'y', 'x'], 2, ['y', 'x', 'x'], 2],
    [['a'], 0, ['b'], 0],
    [['a'], 0, ['b', 'c'], -1],
    [['a'], 3, ['a'], -1],
  ])('matches entry %j[%i] in %j at %i', (shown, index, current, expected) => {
    const list = (texts: string[]) => texts.map((text) => ({ level: 1, text }));
    expect(matchHeadingIndex(list(shown), index, list(current))).toBe(expected);
  });
});

describe('table of contents block', () => {
  it('shows the headings as text, or "Table of Contents" without any', async () => {
    await loaded(editor, '[toc]\n\n# A &lt;img src=x onerror=alert(1)&gt;\n\n### B\n');
    expect(entries()).toEqual(['md-toc-entry md-toc-h1: A <img src=x onerror=alert(1)>', 'md-toc-entry md-toc-h3: B']);
    expect(editor.view().dom.querySelector('.md-toc img')).toBeNull();
    await loaded(editor, '[toc]\n\n> # quoted\n');
    expect(entries()).toEqual(['md-toc-empty: Table of Contents']);
  });

  it('refreshes once, 150 ms after the last change', async () => {
    const view = await loaded(editor, '[toc]\n\n# Title');
    vi.useFakeTimers();
    const list = view.dom.querySelector('.md-toc-list')!;
    let rebuilt = 0;
    new MutationObserver(() => rebuilt++).observe(list, { childList: true });
    typeText(view, ' one');
    vi.advanceTimersByTime(100);
    typeText(view, ' two');
    vi.advanceTimersByTime(149);
    expect(entries()).toEqual(['md-toc-entry md-toc-h1: Title']);
    vi.advanceTimersByTime(1);
    expect(entries()).toEqual(['md-toc-entry md-toc-h1: Title one two']);
    await Promise.resolve();
    expect(rebuilt).toBe(1);
  });

  it('moves the caret to the heading an entry stands for', async () => {
    const view = await loaded(editor, '[toc]\n\n# Same\n\ntext\n\n# Same\n');
    vi.useFakeTimers();
    // A heading inserted above both: the second entry still finds the second heading.
    const tr = view.state.tr.insert(1, view.state.schema.node('heading', { level: 1 }, view.state.schema.text('Same')));
    view.dispatch(tr);
    const second = view.dom.querySelectorAll('.md-toc-entry')[1]!;
    second.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, cancelable: true }));
    const headings = collectHeadings(view.state.doc);
    expect(headings).toHaveLength(3);
    // In that heading (its "# " prefix may be open before the caret).
    expect(view.state.selection.$head.before()).toBe(headings[2]!.pos);
  });

  it('is inserted by the command and by Enter after "[toc]", only with the setting on', async () => {
    let view = await loaded(editor, 'last');
    expect(editor.runCommand('paragraph.toc')).toBe(true);
    expect(editor.getMarkdown()).toBe('last\n\n[toc]\n');
    expect(view.state.selection.$head.parent.type.name).toBe('paragraph');
    expect(view.state.selection.head).toBe(view.state.doc.content.size - 1);

    view = await loaded(editor, 'a\n\n<br />\n\nb');
    const empty = view.state.doc.child(1);
    expect(empty.content.size).toBe(0);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, view.state.doc.child(0).nodeSize + 1)));
    editor.runCommand('paragraph.toc');
    expect(view.state.doc.child(1).type.name).toBe('toc');
    expect(view.state.doc.childCount).toBe(3);
    expect(view.state.selection.$head.parent.textContent).toBe('b');

    view = await withLine(editor, '', '[TOC]');
    pressKey(view, 'Enter');
    expect(view.state.doc.firstChild!.type.name).toBe('toc');
    expect(view.state.doc.firstChild!.attrs['source']).toBe('[TOC]');

    await loaded(off, 'x');
    expect(off.runCommand('paragraph.toc')).toBe(false);
    expect(off.getMarkdown()).toBe('x\n');
  });
});
