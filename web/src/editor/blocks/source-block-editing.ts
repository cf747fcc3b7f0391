// Blocks edited as their source beside a preview (math and HTML blocks): which of them are being
// edited (their source shows while the selection is in them, or while one is selected whole), and
// the arrow keys that step from a neighbouring textblock into one.
import { Plugin, type PluginKey, TextSelection, type EditorState } from '@milkdown/kit/prose/state';
import type { Mapping } from '@milkdown/kit/prose/transform';
import { DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { nodeClassSet } from '../core/node-decorations';
import { adjacentBlockPosition, headAtBlockEdge, leaveBlockForward, samePositions, selectionBlockPositions } from '../core/block-edges';

export interface SourceBlockEditingState {
  positions: number[];
  decorations: DecorationSet;
}

/** The positions before the blocks of the type that are being edited, ascending. */
export function editedBlockPositions(state: EditorState, typeName: string): number[] {
  const { from, to, $from } = state.selection;
  const whole = $from.nodeAfter;
  if (whole?.type.name === typeName && to === from + whole.nodeSize) return [from];
  return selectionBlockPositions(state, typeName);
}

const ARROWS: Record<string, { side: 'before' | 'after'; edge: 'up' | 'down' | 'left' | 'right' }> = {
  ArrowDown: { side: 'after', edge: 'down' },
  ArrowRight: { side: 'after', edge: 'right' },
  ArrowUp: { side: 'before', edge: 'up' },
  ArrowLeft: { side: 'before', edge: 'left' },
};

/** Moves the caret (or, with Shift, the head) into the block of the type the arrow key would enter. */
export function arrowIntoBlock(view: EditorView, event: KeyboardEvent, typeName: string): boolean {
  const arrow = ARROWS[event.key];
  if (!arrow || event.ctrlKey || event.altKey || event.metaKey || view.composing) return false;
  const atEdge = event.shiftKey ? headAtBlockEdge(view, arrow.edge) : view.endOfTextblock(arrow.edge);
  if (!atEdge) return false;
  const { state } = view;
  const pos = adjacentBlockPosition(state, arrow.side, typeName, { fromHead: event.shiftKey });
  if (pos === null) return false;
  const node = state.doc.nodeAt(pos)!;
  const target = arrow.side === 'after' ? pos + 1 : pos + node.nodeSize - 1;
  const anchor = event.shiftKey ? state.selection.anchor : target;
  view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, anchor, target)).scrollIntoView());
  return true;
}

/**
 * Down from the last line, or Right at the end, of a block of the type that nothing follows in the
 * document: the caret goes into a new paragraph after it, as it does after a code block or a table.
 */
export function arrowOutOfLastBlock(view: EditorView, event: KeyboardEvent, typeName: string): boolean {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowRight') return false;
  if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey || view.composing) return false;
  const { selection } = view.state;
  const $head = selection.$head;
  if (!selection.empty || $head.depth === 0 || $head.parent.type.name !== typeName) return false;
  const atEdge = event.key === 'ArrowDown' ? view.endOfTextblock('down') : $head.parentOffset === $head.parent.content.size;
  if (!atEdge) return false;
  const tr = leaveBlockForward(view.state, $head.before());
  // Something follows: the view's own caret motion gets there.
  if (!tr || !tr.docChanged) return false;
  view.dispatch(tr.scrollIntoView());
  return true;
}

/** The plugin that marks the edited blocks of the type with the class and handles the arrow keys. */
export function sourceBlockEditingPlugin(
  key: PluginKey<SourceBlockEditingState>,
  typeName: string,
  editingClass: string,
): Plugin<SourceBlockEditingState> {
  const stateFor = (state: EditorState, positions: number[], previous?: { set: DecorationSet; mapping: Mapping }): SourceBlockEditingState => {
    const wanted = positions.map((pos) => ({ pos, className: editingClass }));
    return { positions, decorations: nodeClassSet(state.doc, wanted, previous) };
  };
  return new Plugin<SourceBlockEditingState>({
    key,
    state: {
      init: (_, state) => stateFor(state, editedBlockPositions(state, typeName)),
      apply(tr, old, _before, state) {
        if (!tr.docChanged && !tr.selectionSet) return old;
        const positions = editedBlockPositions(state, typeName);
        if (!tr.docChanged && samePositions(positions, old.positions)) return old;
        return stateFor(state, positions, { set: old.decorations, mapping: tr.mapping });
      },
    },
    props: {
      decorations: (state) => key.getState(state)?.decorations ?? null,
      handleKeyDown: (view, event) => arrowIntoBlock(view, event, typeName) || arrowOutOfLastBlock(view, event, typeName),
    },
  });
}
