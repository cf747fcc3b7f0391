// Making front matter: the "YAML Front Matter" command and the Enter rule for "---" typed on the
// first line of a document.
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import { TextSelection } from '@milkdown/kit/prose/state';
import { frontmatterNodeOf } from '../../core/frontmatter';
import { isThematicBreakLine } from '../../typing/auto-pair/block-lines';

/** Whether the selection starts inside the front matter (or before it, as a whole-document selection does). */
export function selectionInFrontmatter(state: EditorState): boolean {
  const front = frontmatterNodeOf(state.doc);
  return front !== null && state.selection.from < front.nodeSize;
}

/** "---" Enter in the first paragraph of a document makes an empty YAML front matter (a line that is no rule stays as typed). */
export function frontmatterEnterRule(state: EditorState, text: string, position: number): Transaction | null {
  const type = state.schema.nodes['frontmatter'];
  if (position !== 0 || !type || text.trimEnd() !== '---' || !isThematicBreakLine(text)) return null;
  const first = state.doc.firstChild;
  if (!first) return null;
  const nodes = [type.create({ fence: '---' })];
  if (state.doc.childCount === 1) nodes.push(state.schema.nodes['paragraph']!.create());
  const tr = state.tr.replaceWith(0, first.nodeSize, nodes);
  return tr.setSelection(TextSelection.create(tr.doc, 1));
}

/** The command "YAML Front Matter": to the end of the front matter, or a new empty one at the start. */
export function insertFrontmatter(state: EditorState, dispatch?: (tr: Transaction) => void): boolean {
  const type = state.schema.nodes['frontmatter'];
  if (!type) return false;
  if (!dispatch) return true;
  const front = frontmatterNodeOf(state.doc);
  if (front) {
    dispatch(state.tr.setSelection(TextSelection.create(state.doc, front.nodeSize - 1)).scrollIntoView());
    return true;
  }
  const tr = state.tr.insert(0, type.create({ fence: '---' }));
  dispatch(tr.setSelection(TextSelection.create(tr.doc, 1)).scrollIntoView());
  return true;
}
