// Enter at the end of a paragraph whose text reads as one HTML block.
import { TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { readsAsHtmlBlock } from '../../core/html-reread';

/** Enter after a paragraph whose text reads as one HTML block makes it that block, caret on a new line inside. */
export function htmlBlockEnterRule(state: EditorState, text: string, position: number): Transaction | null {
  const type = state.schema.nodes['html_block'];
  if (!type || !/^ {0,3}</.test(text) || !readsAsHtmlBlock(state, text)) return null;
  const $pos = state.doc.resolve(position);
  if (!$pos.parent.canReplaceWith($pos.index(), $pos.index() + 1, type)) return null;
  const paragraph = state.doc.nodeAt(position)!;
  const tr = state.tr.replaceWith(position, position + paragraph.nodeSize, type.create(null, state.schema.text(`${text}\n`)));
  return tr.setSelection(TextSelection.create(tr.doc, position + 1 + text.length + 1));
}
