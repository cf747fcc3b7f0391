import type { Ctx } from '@milkdown/kit/ctx';
import { closeHistory } from '@milkdown/kit/prose/history';
import type { Fragment, Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { readBody } from './read';

// What the typing rules ask of the inline source regions and the undo grouping. While no source
// region is ever opened these answer for plain editing: no region, nothing to close, no own marks.

/** Parses a text with the editor's Markdown reader: the inline content when it reads as one paragraph. */
export function inlineParser(ctx: Ctx): (text: string) => Fragment | null {
  return (text) => {
    let doc: ProseNode;
    try {
      doc = readBody(ctx, text).doc;
    } catch {
      return null;
    }
    if (doc.childCount !== 1 || doc.firstChild?.type.name !== 'paragraph') return null;
    return doc.firstChild.content;
  };
}

/** Closes the current undo group and marks the transaction as an edit step of its own. */
export function markEditStep(tr: Transaction): Transaction {
  return closeHistory(tr).setMeta('editStep', true);
}

/** Closes every open source region: with none open, a transaction that changes nothing. */
export function collapseAllRegions(ctx: Ctx, state: EditorState): { tr: Transaction; state: EditorState; changed: boolean } {
  void ctx;
  const tr = state.tr;
  const closed = EditorState.create({ schema: state.schema, doc: tr.doc, selection: tr.selection, storedMarks: state.storedMarks });
  return { tr, state: closed, changed: false };
}

/** The marks text typed at a position takes from an open region, and whether it is inside one. */
export function typingContext(view: EditorView, pos: number): { marks: readonly Mark[] | null; inRegion: boolean } {
  void view;
  void pos;
  return { marks: null, inRegion: false };
}

/** The open inline source region at a position: none is ever open here. */
export function regionAt(doc: ProseNode, pos: number): { from: number; to: number } | null {
  void doc;
  void pos;
  return null;
}

/** Offers typed text to the editor's input rules; true when a rule took it. */
export function runInputRules(view: EditorView, from: number, to: number, text: string): boolean {
  const deflt = (): Transaction => view.state.tr.insertText(text, from, to);
  for (const plugin of view.state.plugins) {
    if (!(plugin.spec as { isInputRules?: boolean }).isInputRules) continue;
    const handle = plugin.props.handleTextInput as
      | ((view: EditorView, from: number, to: number, text: string, deflt: () => Transaction) => boolean | void)
      | undefined;
    if (handle?.call(plugin, view, from, to, text, deflt)) return true;
  }
  return false;
}

/** Whether the DOM caret lies in the editor and stands where the selection head is. */
export function domCaretInSync(view: EditorView): boolean {
  const selection = view.dom.ownerDocument.getSelection();
  const node = selection?.focusNode;
  if (!selection || !node || !view.dom.contains(node)) return false;
  try {
    return view.posAtDOM(node, selection.focusOffset) === view.state.selection.head;
  } catch (error) {
    console.debug('DOM caret not mappable', error);
    return false;
  }
}

/** The Markdown source of an inline formula. */
export function mathInlineSource(value: string): string {
  return `$${value}$`;
}
