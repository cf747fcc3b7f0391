import { closeHistory } from '@milkdown/kit/prose/history';
import { NodeRange, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { findWrapping } from '@milkdown/kit/prose/transform';
import { beforeAll, describe, expect, it } from 'vitest';
import { markdownToolsOf, type Editor } from '../editor';
import { deleteEmptyParagraphBeforeList, mergeListsKey } from './merge-lists';
import { planText } from '../test-save';
import { makeEditor } from '../test-editor';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** Positions of the paragraphs whose text is `text`, in document order. */
function paragraphsWith(text: string): Array<{ pos: number; node: ProseNode }> {
  const found: Array<{ pos: number; node: ProseNode }> = [];
  editor.view().state.doc.descendants((node, pos) => {
    if (node.type.name === 'paragraph' && node.textContent === text) found.push({ pos, node });
    return true;
  });
  return found;
}

/** Deletes, in one edit, every paragraph whose text is `text`. */
function deleteParagraphs(text: string): void {
  const view = editor.view();
  const tr = view.state.tr;
  for (const { pos, node } of paragraphsWith(text).reverse()) tr.delete(pos, pos + node.nodeSize);
  view.dispatch(tr);
}

/** Puts an "X" at the start of every paragraph that has text, in one edit. */
function typeInEveryParagraph(): void {
  const view = editor.view();
  const spots: number[] = [];
  view.state.doc.descendants((node, pos) => {
    if (node.type.name === 'paragraph' && node.content.size > 0) spots.push(pos + 1);
    return true;
  });
  const tr = view.state.tr;
  for (const at of spots.reverse()) tr.insertText('X', at);
  view.dispatch(tr);
}

/** The first list node of the document, depth first. */
function firstList(): ProseNode {
  let found: ProseNode | null = null;
  editor.view().state.doc.descendants((node) => {
    if (!found && (node.type.name === 'bullet_list' || node.type.name === 'ordered_list')) found = node;
    return !found;
  });
  if (!found) throw new Error('no list in the document');
  return found;
}

function pressDelete(init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'Delete', keyCode: 46, bubbles: true, cancelable: true, ...init });
  editor.view().dom.dispatchEvent(event);
  return event;
}

function shape(): string {
  return editor.view().state.doc.toString();
}

describe('joining lists an edit brings together', () => {
  it.each([
    ['same bullet', '- a\n\npara\n\n- b\n', 'doc(bullet_list(list_item(paragraph("a")), list_item(paragraph("b"))))'],
    ['different bullets', '- a\n\npara\n\n* b\n', 'doc(bullet_list(list_item(paragraph("a"))), bullet_list(list_item(paragraph("b"))))'],
    ['same delimiter', '1. a\n\npara\n\n1. b\n', 'doc(ordered_list(list_item(paragraph("a")), list_item(paragraph("b"))))'],
    ['different delimiters', '1. a\n\npara\n\n1) b\n', 'doc(ordered_list(list_item(paragraph("a"))), ordered_list(list_item(paragraph("b"))))'],
    ['bullet and ordered', '- a\n\npara\n\n1. b\n', 'doc(bullet_list(list_item(paragraph("a"))), ordered_list(list_item(paragraph("b"))))'],
    ['inside a block quote', '> + a\n>\n> para\n>\n> + b\n', 'doc(blockquote(bullet_list(list_item(paragraph("a")), list_item(paragraph("b")))))'],
    [
      'nested in an item',
      '- a\n  - b\n\n  para\n\n  - c\n',
      'doc(bullet_list(list_item(paragraph("a"), bullet_list(list_item(paragraph("b")), list_item(paragraph("c"))))))',
    ],
    [
      'three lists in one edit',
      '- a\n\npara\n\n- b\n\npara\n\n- c\n',
      'doc(bullet_list(list_item(paragraph("a")), list_item(paragraph("b")), list_item(paragraph("c"))))',
    ],
  ])('deleting what stands between them: %s', async (_name, text, expected) => {
    await editor.setMarkdown(text);
    deleteParagraphs('para');
    expect(shape()).toBe(expected);
  });

  it('a join is undone with the edit that caused it, and undo does not join again', async () => {
    await editor.setMarkdown('- a\n\npara\n\n- b\n');
    const loaded = shape();
    deleteParagraphs('para');
    expect(editor.view().state.doc.childCount).toBe(1);
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(shape()).toBe(loaded);
    expect(editor.runCommand('edit.redo')).toBe(true);
    expect(editor.view().state.doc.childCount).toBe(1);
  });

  it('undo that brings two lists back together does not join them', async () => {
    await editor.setMarkdown('- a\n\npara\n\n- b\n');
    const view = editor.view();
    const [{ pos, node }] = paragraphsWith('para') as [{ pos: number; node: ProseNode }];
    view.dispatch(view.state.tr.delete(pos, pos + node.nodeSize).setMeta('addToHistory', false));
    const apart = shape();
    view.dispatch(closeHistory(view.state.tr.insert(pos, view.state.schema.nodes['paragraph']!.create(null, view.state.schema.text('new')))));
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(shape()).toBe(apart);
  });

  it('changes outside the history do not join', async () => {
    await editor.setMarkdown('- a\n\npara\n\n- b\n');
    const view = editor.view();
    const [{ pos, node }] = paragraphsWith('para') as [{ pos: number; node: ProseNode }];
    view.dispatch(view.state.tr.delete(pos, pos + node.nodeSize).setMeta('addToHistory', false));
    expect(view.state.doc.childCount).toBe(2);
  });

  describe('lists already side by side', () => {
    /** Two bullet lists nobody knows the markers of, side by side, then a paragraph. */
    async function loadAdjacent(): Promise<{ schema: Schema; boundary: number }> {
      await editor.setMarkdown('x\n');
      const view = editor.view();
      const schema = view.state.schema;
      const item = (text: string) => schema.nodes['list_item']!.create(null, schema.nodes['paragraph']!.create(null, schema.text(text)));
      const list = (text: string) => schema.nodes['bullet_list']!.create(null, item(text));
      const doc = schema.nodes['doc']!.create(null, [list('a'), list('b'), schema.nodes['paragraph']!.create(null, schema.text('after'))]);
      view.updateState(EditorState.create({ schema, doc, plugins: view.state.plugins }));
      return { schema, boundary: doc.child(0).nodeSize };
    }

    it('typing in one of them does not join them', async () => {
      await loadAdjacent();
      const view = editor.view();
      view.dispatch(view.state.tr.insertText('more', 4));
      typeInEveryParagraph();
      expect(view.state.doc.childCount).toBe(3);
    });

    it('an edit at their boundary that leaves them as they stood does not join them', async () => {
      const { schema, boundary } = await loadAdjacent();
      const view = editor.view();
      const tr = view.state.tr.insert(boundary, schema.nodes['paragraph']!.create());
      tr.delete(boundary, boundary + 2);
      view.dispatch(tr);
      expect(view.state.doc.childCount).toBe(3);
    });

    it('two lists read from different markers stay apart when their boundary is edited', async () => {
      await editor.setMarkdown('- a\n\n+ b\n');
      const view = editor.view();
      const boundary = view.state.doc.child(0).nodeSize;
      // Replace the second list's item, which rebuilds that list right at the boundary.
      const schema = view.state.schema;
      const item = schema.nodes['list_item']!.create(null, schema.nodes['paragraph']!.create(null, schema.text('new')));
      view.dispatch(view.state.tr.replaceWith(boundary + 1, view.state.doc.content.size - 1, item));
      expect(shape()).toBe('doc(bullet_list(list_item(paragraph("a"))), bullet_list(list_item(paragraph("new"))))');
    });
  });

  it('a rebase onto text with two lists keeps them apart', async () => {
    await editor.setMarkdown('* x\n');
    await editor.rebase('* x\n\n- new\n');
    expect(shape()).toBe('doc(bullet_list(list_item(paragraph("x"))), bullet_list(list_item(paragraph("new"))))');
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(planText(editor, plan)).toBe('* x\n\n- new\n');
  });
});

describe('remembered list markers', () => {
  it.each([
    ['-', '- a\n\npara\n\n- b\n\ntext\n', '- Xa\n- Xb\n\nXtext\n'],
    ['+', '+ a\n\npara\n\n+ b\n', '+ Xa\n+ Xb\n'],
    [')', '1) a\n\npara\n\n3) b\n', '1) Xa\n2) Xb\n'],
  ])('a merged "%s" list keeps its marker through edits and saves', async (marker, text, saved) => {
    await editor.setMarkdown(text);
    deleteParagraphs('para');
    typeInEveryParagraph();
    // Every item of the merged list is a new node now: only the memory knows the list.
    expect(markdownToolsOf(editor).listMarker(firstList())).toBe(marker);
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(planText(editor, plan)).toBe(saved);
  });

  it.each([
    ['+', '+ a\n\ntext\n', '> + Xa\n\nXtext\n'],
    [')', '1) a\n2) b\n\ntext\n', '> 1) Xa\n> 2) Xb\n\nXtext\n'],
    ['*', 'text\n\n* a\n', 'Xtext\n\n> * Xa\n'],
  ])('a "%s" list wrapped in a quote and edited is saved with its marker', async (marker, text, saved) => {
    await editor.setMarkdown(text);
    const view = editor.view();
    let at = -1;
    view.state.doc.forEach((node, offset) => {
      if (node.type.name.endsWith('_list')) at = offset;
    });
    const list = view.state.doc.child(view.state.doc.resolve(at).index(0));
    const range = new NodeRange(view.state.doc.resolve(at), view.state.doc.resolve(at + list.nodeSize), 0);
    view.dispatch(view.state.tr.wrap(range, findWrapping(range, view.state.schema.nodes['blockquote']!)!));
    typeInEveryParagraph();
    // The quote has no counterpart in the loaded text and the list no node the text knows.
    expect(markdownToolsOf(editor).listMarker(firstList())).toBe(marker);
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(planText(editor, plan)).toBe(saved);
  });

  it('a list inserted before another does not take its marker', async () => {
    await editor.setMarkdown('+ b\n');
    const view = editor.view();
    const schema = view.state.schema;
    const fresh = schema.nodes['bullet_list']!.create(null, schema.nodes['list_item']!.create(null, schema.nodes['paragraph']!.create(null, schema.text('a'))));
    view.dispatch(view.state.tr.insert(0, fresh));
    expect(view.state.doc.childCount).toBe(2);
    expect(markdownToolsOf(editor).listMarker(view.state.doc.child(0))).toBeNull();
  });

  it('answers null for a list nothing was remembered for', async () => {
    await editor.setMarkdown('- a\n');
    const tools = markdownToolsOf(editor);
    expect(tools.listMarker(firstList())).toBeNull();
    const schema = editor.view().state.schema;
    const fresh = schema.nodes['bullet_list']!.create(null, schema.nodes['list_item']!.create(null, schema.nodes['paragraph']!.create()));
    expect(tools.listMarker(fresh)).toBeNull();
  });

  it('the memory is one map for every state of the editor', async () => {
    await editor.setMarkdown('- a\n');
    const first = mergeListsKey.getState(editor.view().state);
    await editor.setMarkdown('+ b\n');
    expect(mergeListsKey.getState(editor.view().state)).toBe(first);
  });
});

describe('Delete in an empty paragraph before a list', () => {
  /** Loads the text, empties the paragraph reading "gone" and puts the cursor into it. */
  async function emptyParagraphIn(text: string): Promise<number> {
    await editor.setMarkdown(text);
    const view = editor.view();
    const [{ pos, node }] = paragraphsWith('gone') as [{ pos: number; node: ProseNode }];
    const tr = view.state.tr.delete(pos + 1, pos + node.nodeSize - 1);
    tr.setSelection(TextSelection.create(tr.doc, pos + 1));
    view.dispatch(closeHistory(tr));
    return pos;
  }

  it.each([
    ['before a list', 'gone\n\n- a\n', 'doc(bullet_list(list_item(paragraph("a"))))', 'a'],
    ['between two "-" lists, which then join', '- a\n\ngone\n\n- b\n', 'doc(bullet_list(list_item(paragraph("a")), list_item(paragraph("b"))))', 'b'],
    ['between different lists', '- a\n\ngone\n\n1. b\n', 'doc(bullet_list(list_item(paragraph("a"))), ordered_list(list_item(paragraph("b"))))', 'b'],
    ['inside a block quote', '> gone\n>\n> - a\n', 'doc(blockquote(bullet_list(list_item(paragraph("a")))))', 'a'],
  ])('%s: removes the paragraph and puts the cursor into the list', async (_name, text, expected, caretText) => {
    await emptyParagraphIn(text);
    const event = pressDelete();
    expect(event.defaultPrevented).toBe(true);
    expect(shape()).toBe(expected);
    const { $from, empty } = editor.view().state.selection;
    expect(empty).toBe(true);
    expect($from.parent.textContent).toBe(caretText);
    expect($from.parentOffset).toBe(0);
    expect($from.node($from.depth - 1).type.name).toBe('list_item');
  });

  it.each([
    ['with Alt', { altKey: true }],
    ['with Meta', { metaKey: true }],
    ['while composing', { keyCode: 229 }],
  ])('leaves the paragraph %s', async (_name, init) => {
    await emptyParagraphIn('gone\n\n- a\n');
    const before = shape();
    const view = editor.view();
    const plugin = view.state.plugins.find((p) => (p as unknown as { key: string }).key === 'md-merge-lists$')!;
    const event = new KeyboardEvent('keydown', { key: 'Delete', keyCode: 46, ...init });
    expect(plugin.props.handleKeyDown!.call(plugin, view, event)).toBe(false);
    expect(shape()).toBe(before);
  });

  it.each([
    ['a paragraph with text', 'keep\n\n- a\n', 'keep', 1],
    ['an empty paragraph before a paragraph', 'gone\n\nnext\n', 'gone', null],
    ['an empty last paragraph', '- a\n\ngone\n', 'gone', null],
    ['an item whose first child would become the list', '- gone\n\n  - a\n', 'gone', null],
  ])('does not apply to %s', async (_name, text, paragraph, offset) => {
    if (offset === null) await emptyParagraphIn(text);
    else {
      await editor.setMarkdown(text);
      const view = editor.view();
      const [{ pos }] = paragraphsWith(paragraph) as [{ pos: number; node: ProseNode }];
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos + 1 + offset)));
    }
    expect(deleteEmptyParagraphBeforeList(editor.view().state)).toBe(false);
  });

  it('does not apply to a selection that is not a cursor', async () => {
    await emptyParagraphIn('gone\n\n- a\n');
    const view = editor.view();
    // From the empty paragraph to the end of the item's text.
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, 6)));
    expect(view.state.selection.empty).toBe(false);
    expect(deleteEmptyParagraphBeforeList(view.state)).toBe(false);
  });
});

describe('place among the editor plugins', () => {
  it('the DOM selection is read before any other key handler, and lists are joined after the history', () => {
    const plugins = editor.view().state.plugins;
    const index = (name: string) => plugins.findIndex((plugin) => (plugin as unknown as { key: string }).key === `${name}$`);
    const first = index('dom-selection-first');
    const merge = index('md-merge-lists');
    expect(first).toBeGreaterThanOrEqual(0);
    expect(merge).toBeGreaterThan(index('history'));
    const keyHandlers = plugins.map((plugin, i) => (plugin.props.handleKeyDown ? i : -1)).filter((i) => i >= 0);
    expect(keyHandlers[0]).toBe(first);
  });
});
