// Selection and arrow-key questions about code-like blocks (code, math and HTML blocks): which of
// them hold the selection's ends, which one stands beside the caret's textblock, and whether the
// caret is at the edge of its textblock.
import type { EditorState } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

/** The positions before the blocks of the type that hold the selection's anchor and head, ascending. */
export function selectionBlockPositions(state: EditorState, typeName: string): number[] {
  const positions: number[] = [];
  const { $anchor, $head } = state.selection;
  for (const $pos of [$anchor, $head]) {
    if ($pos.depth === 0 || $pos.parent.type.name !== typeName) continue;
    const before = $pos.before();
    if (!positions.includes(before)) positions.push(before);
  }
  return positions.sort((a, b) => a - b);
}

export function samePositions(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((value, i) => value === b[i]);
}

/**
 * The position before the nearest block of the type that stands directly before or after the
 * textblock of the selection head, stepping into the first (after) or last (before) child of
 * containers on the way; null when there is none.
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
    let node = parent.child(siblingIndex);
    let pos = direction === 'after' ? $head.after(depth) : $head.before(depth) - node.nodeSize;
    while (node.type.name !== typeName && !node.isTextblock && !node.isAtom && node.childCount > 0) {
      if (direction === 'after') {
        node = node.firstChild!;
        pos += 1;
      } else {
        const child = node.lastChild!;
        pos += node.nodeSize - 1 - child.nodeSize;
        node = child;
      }
    }
    return node.type.name === typeName ? pos : null;
  }
  return null;
}

/** Whether the selection head stands at the edge of its textblock in that direction. */
export function headAtBlockEdge(view: EditorView, direction: 'up' | 'down' | 'left' | 'right'): boolean {
  const { selection } = view.state;
  if (!selection.$head.parent.isTextblock) return false;
  if (direction === 'up' && selection.head !== selection.from) return false;
  if (direction === 'down' && selection.head !== selection.to) return false;
  return view.endOfTextblock(direction);
}
