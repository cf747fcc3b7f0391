// Making footnotes: the "Footnote" command and the input rule for a typed definition line.
import { InputRule } from '@milkdown/kit/prose/inputrules';
import { Selection, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { nextFootnoteNumber } from '../../core/footnote-labels';

/** The command "Footnote": a reference with the next free number at the selection, its definition at the end. */
export function insertFootnote(state: EditorState, dispatch?: (tr: Transaction) => void): boolean {
  const { nodes } = state.schema;
  const referenceType = nodes['footnote_reference'];
  const definitionType = nodes['footnote_definition'];
  const paragraphType = nodes['paragraph'];
  if (!referenceType || !definitionType || !paragraphType) return false;
  const { $from, $to } = state.selection;
  const parent = $from.parent;
  if (!parent.inlineContent || parent.type.spec.code || !$from.sameParent($to)) return false;
  if (!parent.canReplaceWith($from.index(), $to.index(), referenceType)) return false;
  if (!dispatch) return true;
  const label = String(nextFootnoteNumber(state.doc));
  const tr = state.tr.replaceWith($from.pos, $to.pos, referenceType.create({ label }, null, $from.marks()));
  let at = tr.doc.content.size;
  for (let i = tr.doc.childCount - 1; i > 0; i--) {
    const child = tr.doc.child(i);
    if (child.type !== paragraphType || child.content.size > 0) break;
    at -= child.nodeSize;
  }
  tr.insert(at, definitionType.create({ label }, paragraphType.create()));
  tr.setSelection(TextSelection.create(tr.doc, at + 2));
  dispatch(tr.scrollIntoView());
  return true;
}

/** "[^label]: " typed at the start of a top-level paragraph makes it a definition. */
export function footnoteDefinitionRule(): InputRule {
  return new InputRule(/^\[\^([^\s[\]\\^]+)\]: $/, (state, match, start, end) => {
    const $start = state.doc.resolve(start);
    const definitionType = state.schema.nodes['footnote_definition'];
    const paragraphType = state.schema.nodes['paragraph'];
    if (!definitionType || !paragraphType || $start.depth !== 1 || $start.parent.type !== paragraphType) return null;
    if ($start.parentOffset !== 0) return null;
    const paragraph = $start.parent;
    const rest = paragraph.content.cut(state.doc.resolve(end).parentOffset);
    const before = $start.before();
    const definition = definitionType.create({ label: match[1] }, paragraphType.create(null, rest));
    const tr = state.tr.replaceWith(before, before + paragraph.nodeSize, definition);
    return tr.setSelection(Selection.near(tr.doc.resolve(before + 2)));
  });
}
