// Which HTML blocks are being edited (their source shows while the selection is in them), and the
// arrow keys that step from a neighbouring block into one.
import { Plugin, PluginKey, TextSelection, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { adjacentBlockPosition, headAtBlockEdge, samePositions, selectionBlockPositions } from '../block-edges';

export const htmlEditingKey = new PluginKey<HtmlEditingState>('html-editing');

interface HtmlEditingState {
  positions: number[];
  decorations: DecorationSet;
}

function editedPositions(state: EditorState): number[] {
  const { from, to } = state.selection;
  const whole = state.doc.nodeAt(from);
  if (whole?.type.name === 'html_block' && to === from + whole.nodeSize) return [from];
  return selectionBlockPositions(state, 'html_block');
}

function stateFor(state: EditorState, positions: number[]): HtmlEditingState {
  const decorations = positions.flatMap((pos) => {
    const node = state.doc.nodeAt(pos);
    return node ? [Decoration.node(pos, pos + node.nodeSize, { class: 'md-html-editing' })] : [];
  });
  return { positions, decorations: DecorationSet.create(state.doc, decorations) };
}

const ARROWS: Record<string, { side: 'before' | 'after'; edge: 'up' | 'down' | 'left' | 'right' }> = {
  ArrowDown: { side: 'after', edge: 'down' },
  ArrowRight: { side: 'after', edge: 'right' },
  ArrowUp: { side: 'before', edge: 'up' },
  ArrowLeft: { side: 'before', edge: 'left' },
};

function arrowIntoBlock(view: EditorView, event: KeyboardEvent): boolean {
  const arrow = ARROWS[event.key];
  if (!arrow || event.ctrlKey || event.altKey || event.metaKey || view.composing) return false;
  const atEdge = event.shiftKey ? headAtBlockEdge(view, arrow.edge) : view.endOfTextblock(arrow.edge);
  if (!atEdge) return false;
  const { state } = view;
  const pos = adjacentBlockPosition(state, arrow.side, 'html_block', { fromHead: event.shiftKey });
  if (pos === null) return false;
  const node = state.doc.nodeAt(pos)!;
  const target = arrow.side === 'after' ? pos + 1 : pos + node.nodeSize - 1;
  const anchor = event.shiftKey ? state.selection.anchor : target;
  view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, anchor, target)).scrollIntoView());
  return true;
}

export function htmlEditingPlugin(): Plugin<HtmlEditingState> {
  return new Plugin<HtmlEditingState>({
    key: htmlEditingKey,
    state: {
      init: (_, state) => stateFor(state, editedPositions(state)),
      apply(tr, old, _before, state) {
        if (!tr.docChanged && !tr.selectionSet) return old;
        const positions = editedPositions(state);
        if (!tr.docChanged && samePositions(positions, old.positions)) return old;
        return stateFor(state, positions);
      },
    },
    props: {
      decorations: (state) => htmlEditingKey.getState(state)?.decorations ?? null,
      handleKeyDown: arrowIntoBlock,
    },
  });
}
