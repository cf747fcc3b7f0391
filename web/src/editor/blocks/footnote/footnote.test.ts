import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { describe, expect, it, vi } from 'vitest';
import { makeEditor } from '../../test-editor';
import { definitionLabels } from '../../core/footnote-labels';
import { footnotesKey } from '../../core/footnote-references';
import { normaliseFootnoteLabel } from '../../syntax/footnote-label';
import { popupPlace } from './preview/popup';

/** Types text at the caret the way the keyboard does: input rules first, then plain insertion. */
function type(view: EditorView, text: string): void {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const handled = view.someProp('handleTextInput', (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

function caretAt(view: EditorView, pos: number): void {
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
}

function references(view: EditorView): string[] {
  const found: string[] = [];
  view.state.doc.descendants((node) => {
    if (node.type.name === 'footnote_reference') found.push(String(node.attrs['label']));
  });
  return found;
}

async function editorWith(markdown: string) {
  const editor = await makeEditor();
  await editor.setMarkdown(markdown);
  return { editor, view: editor.view() };
}

describe('footnote references', () => {
  it.each([
    ['NOTE', 'Note'],
    ['ss', 'ẞ'],
  ])('typed [^%s] links to the definition [^%s] once the caret leaves it, and keeps its label', async (typed, defined) => {
    const { editor, view } = await editorWith(`text\n\n[^${defined}]: the note\n`);
    caretAt(view, 5);
    type(view, ` [^${typed}]`);
    expect(references(view)).toEqual([]);
    // The caret right after the text keeps it text; the shown document (what a save writes) settles it.
    const shown: string[] = [];
    editor.shownDocument().descendants((node) => {
      if (node.type.name === 'footnote_reference') shown.push(String(node.attrs['label']));
    });
    expect(shown).toEqual([typed]);
    type(view, ' ');
    expect(references(view)).toEqual([typed]);
  });

  it.each([['![^1]'], ['[^1](x)'], ['[^1][x]'], ['[^1]: at the start']])('typed %s stays text', async (text) => {
    const { view } = await editorWith('x\n\n[^1]: n\n');
    view.dispatch(view.state.tr.insertText(text, 1, 2));
    caretAt(view, view.state.doc.content.size - 2);
    expect(references(view)).toEqual([]);
  });

  it('reference text in inline code stays text', async () => {
    const { view } = await editorWith('`[^1]` x\n\n[^1]: n\n');
    view.dispatch(view.state.tr.insertText('y', 7));
    caretAt(view, view.state.doc.content.size - 2);
    expect(references(view)).toEqual([]);
  });

  it('turns references back into text when their definition goes', async () => {
    const { view } = await editorWith('a[^x] b[^X]\n\n[^x]: note\n');
    expect(references(view)).toEqual(['x', 'X']);
    const definition = view.state.doc.child(1);
    const start = view.state.doc.child(0).nodeSize;
    view.dispatch(view.state.tr.delete(start, start + definition.nodeSize));
    expect(references(view)).toEqual([]);
    expect(view.state.doc.textContent).toBe('a[^x] b[^X]');
  });

  it('"Footnote" takes the first free number and puts its definition before trailing empty paragraphs', async () => {
    const { editor, view } = await editorWith('one [^1] three \\[^3]\n\n[^1]: first\n\n<br />\n\n<br />\n');
    caretAt(view, 4);
    expect(editor.runCommand('paragraph.footnote')).toBe(true);
    expect(references(view)).toEqual(['2', '1']);
    const { $head } = view.state.selection;
    expect($head.node(1).type.name).toBe('footnote_definition');
    expect($head.node(1).attrs['label']).toBe('2');
    expect(view.state.doc.lastChild!.type.name).toBe('paragraph');
    expect(view.state.doc.childCount).toBe(5);
  });

  it('a typed definition line makes a definition at the top level only', async () => {
    const { view } = await editorWith('rest\n\n- item\n');
    caretAt(view, 1);
    type(view, '[^n]: ');
    expect(view.state.doc.firstChild!.type.name).toBe('footnote_definition');
    expect(view.state.doc.firstChild!.textContent).toBe('rest');
    const item = view.state.doc.child(1).nodeSize;
    caretAt(view, view.state.doc.firstChild!.nodeSize + 3);
    type(view, '[^m]: ');
    expect(view.state.doc.child(1).type.name).toBe('bullet_list');
    expect(item).toBeGreaterThan(0);
  });

  it.each([
    ['blocks with a definition added at the end', (doc: ProseNode, added: ProseNode) => ({ at: doc.content.size, blocks: added.content })],
    ['blocks with a definition added at the start', (_doc: ProseNode, added: ProseNode) => ({ at: 0, blocks: added.content })],
    ['a definition added inside a quote', (_doc: ProseNode, added: ProseNode) => ({ at: 1, blocks: added.content })],
  ])('knows the labels of %s, and of the definition replaced after it', async (_name, where) => {
    const { editor, view } = await editorWith('> quoted\n\ntext[^a] and [^Late]\n\n[^a]: first\n');
    const added = editor.parse('more\n\n[^late]: added\n\n- item\n');
    const { at, blocks } = where(view.state.doc, added);
    view.dispatch(view.state.tr.insert(at, blocks));
    expect([...footnotesKey.getState(view.state)!.labels].sort()).toEqual(['a', 'late']);
    expect(footnotesKey.getState(view.state)!.labels).toEqual(definitionLabels(view.state.doc));
    // A change that takes a definition away reads the labels anew.
    let definition = -1;
    view.state.doc.descendants((node, pos) => {
      if (node.type.name === 'footnote_definition' && node.attrs['label'] === 'a') definition = pos;
    });
    view.dispatch(view.state.tr.delete(definition, definition + view.state.doc.nodeAt(definition)!.nodeSize));
    expect([...footnotesKey.getState(view.state)!.labels]).toEqual(['late']);
  });

  it('normalises labels', () => {
    expect(normaliseFootnoteLabel(' A\t\n b ')).toBe('a b');
    expect(normaliseFootnoteLabel('Straẞe')).toBe(normaliseFootnoteLabel('STRASSE'));
  });
});

describe('footnote references in a long paragraph', () => {
  /** An editor showing a paragraph of `lines` lines (joined by line breaks) and a definition of "1". */
  async function paragraphOf(lines: string[]) {
    const { view } = await editorWith('x\n\n[^1]: the note\n');
    const schema = view.state.schema;
    const content: ProseNode[] = [];
    lines.forEach((line, i) => {
      if (i > 0) content.push(schema.nodes['hardbreak']!.create({ isInline: true }));
      if (line) content.push(schema.text(line));
    });
    // A state made with the paragraph (no edit, so no conversion): it stands as it is given.
    const doc = view.state.tr.replaceWith(0, view.state.doc.firstChild!.nodeSize, schema.nodes['paragraph']!.create(null, content)).doc;
    view.updateState(EditorState.create({ doc, plugins: view.state.plugins, selection: TextSelection.create(doc, doc.firstChild!.nodeSize - 1) }));
    return view;
  }

  it('converts reference text only on the line an edit touches', async () => {
    // Reference text that no edit converted (as the state is given): on the first line and on the last.
    const view = await paragraphOf(['far [^1]', ...Array.from({ length: 3_000 }, (_, i) => `line ${i}`), 'near [^1]']);
    expect(references(view)).toEqual([]);
    const end = view.state.doc.firstChild!.nodeSize - 1;
    view.dispatch(view.state.tr.insertText(' x', end));
    expect(references(view)).toEqual(['1']);
    expect(view.state.doc.firstChild!.lastChild!.text).toBe(' x');
  });

  it.each([
    ['at the start of the paragraph, before ":"', ['[^1]: text', 'line'], 0, []],
    ['at the start of a later line, before ":"', ['line', '[^1]: text'], 1, ['1']],
    ['at the start of the line before the edited one, before ":"', ['line', '[^1]: text', 'edited'], 2, ['1']],
    ['after "!" at the start of a line', ['line', '![^1] text'], 1, []],
  ])('treats reference text %s as a whole paragraph read does', async (_name, lines, edited, expected) => {
    const view = await paragraphOf([...lines, ...Array.from({ length: 50 }, (_, i) => `line ${i}`)]);
    // An edit at the end of the line with the text, the caret left there.
    let pos = 1;
    for (let i = 0; i < edited; i++) pos += lines[i]!.length + 1;
    pos += lines[edited]!.length;
    view.dispatch(view.state.tr.insertText('!', pos));
    expect(references(view)).toEqual(expected);
  });
});

describe('popupPlace', () => {
  const viewport = { width: 800, height: 600 };
  it.each([
    ['below when it fits', { left: 10, top: 100, bottom: 120 }, { width: 200, height: 100 }, { left: 10, top: 124 }],
    ['above near the bottom edge', { left: 10, top: 550, bottom: 570 }, { width: 200, height: 100 }, { left: 10, top: 446 }],
    ['on the roomier side, clamped', { left: 700, top: 200, bottom: 220 }, { width: 200, height: 700 }, { left: 596, top: 4 }],
  ])('%s', (_name, reference, size, expected) => {
    expect(popupPlace(reference, size, viewport)).toEqual(expected);
  });
});

describe('footnote popup', () => {
  it('shows a copy of the definition that is neither editable nor carries ids, and hides on a key', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { view } = await editorWith('see[^n] here\n\n[^n]: <span id="x">the</span> note\n');
      const reference = view.dom.querySelector('sup[data-type="footnote_reference"]')!;
      reference.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      vi.advanceTimersByTime(300);
      const popup = view.dom.parentElement!.querySelector<HTMLElement>('.md-footnote-popup')!;
      expect(popup.hidden).toBe(false);
      const copy = popup.querySelector('.md-footnote-popup__content')!;
      expect(copy.textContent).toContain('note');
      expect(copy.querySelector('[contenteditable], [id]')).toBeNull();
      expect(copy.hasAttribute('contenteditable')).toBe(false);
      view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
      expect(popup.hidden).toBe(true);
      expect(popup.childNodes).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
