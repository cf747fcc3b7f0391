// Selection and arrow-key helpers shared by the blocks that are edited as source (code, math and
// HTML blocks): which of them hold the selection, and which one an arrow key would enter.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Selection, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

/** Positions before the blocks of that type that directly hold the selection's anchor or head. */
export function selectionBlockPositions(state: EditorState, typeName: string): number[] {
  const found: number[] = [];
  for (const $pos of [state.selection.$anchor, state.selection.$head]) {
    if ($pos.depth > 0 && $pos.parent.type.name === typeName) {
      const before = $pos.before();
      if (!found.includes(before)) found.push(before);
    }
  }
  return found.sort((a, b) => a - b);
}

export function samePositions(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

/**
 * The position before the nearest block of that type beside the head's textblock in a direction,
 * or null: out level by level to the first sibling, then down into it through its edge children.
 */
export function adjacentBlockPosition(
  state: EditorState,
  direction: 'before' | 'after',
  typeName: string,
  options: { fromHead?: boolean } = {},
): number | null {
  const { selection } = state;
  if (!selection.empty && !options.fromHead) return null;
  const $head = selection.$head;
  if (!$head.parent.isTextblock || $head.depth === 0) return null;
  for (let depth = $head.depth; depth >= 1; depth--) {
    const parent = $head.node(depth - 1);
    const index = $head.index(depth - 1);
    const siblingIndex = direction === 'after' ? index + 1 : index - 1;
    if (siblingIndex < 0 || siblingIndex >= parent.childCount) continue;
    let node: ProseNode = parent.child(siblingIndex);
    let pos = direction === 'after' ? $head.after(depth) : $head.before(depth) - node.nodeSize;
    while (node.type.name !== typeName && !node.isTextblock && !node.isAtom && node.childCount > 0) {
      if (direction === 'after') {
        node = node.firstChild!;
        pos += 1;
      } else {
        const last = node.lastChild!;
        pos = pos + node.nodeSize - 1 - last.nodeSize;
        node = last;
      }
    }
    return node.type.name === typeName ? pos : null;
  }
  return null;
}

/** Whether the head stands at the edge of its textblock in that direction (for moves with Shift). */
export function headAtBlockEdge(view: EditorView, direction: 'up' | 'down' | 'left' | 'right'): boolean {
  const { selection } = view.state;
  if (!selection.$head.parent.isTextblock) return false;
  if (direction === 'up' && selection.head !== selection.from) return false;
  if (direction === 'down' && selection.head !== selection.to) return false;
  return view.endOfTextblock(direction);
}

/**
 * Leaving the block at `pos` forward: a caret at the next text position after it; when nothing
 * follows it in the document, a new empty paragraph after it (not an undo step of its own), or null
 * when its parent cannot hold one there.
 */
export function leaveBlockForward(state: EditorState, pos: number): Transaction | null {
  const node = state.doc.nodeAt(pos);
  if (!node) return null;
  const boundary = pos + node.nodeSize;
  const $boundary = state.doc.resolve(boundary);
  const found = Selection.findFrom($boundary, 1, true);
  if (found) return state.tr.setSelection(found);
  const paragraph = state.schema.nodes['paragraph'];
  const index = $boundary.index();
  if (!paragraph || !$boundary.parent.canReplaceWith(index, index, paragraph)) return null;
  const tr = state.tr.insert(boundary, paragraph.create()).setMeta('addToHistory', false);
  return tr.setSelection(TextSelection.create(tr.doc, boundary + 1));
}
