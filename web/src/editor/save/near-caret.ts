import { Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';

// The top-level blocks around the selection are kept out of the browser's skipped layout.

const DISTANCE = 2;

export interface NearCaretState {
  first: number;
  last: number;
  decorations: DecorationSet;
}

export const nearCaretKey = new PluginKey<NearCaretState>('md-near-caret');

function topIndex(state: EditorState, pos: number): number {
  const clamped = Math.min(Math.max(pos, 0), state.doc.content.size);
  return state.doc.resolve(clamped).index(0);
}

function range(state: EditorState): { first: number; last: number } {
  const { from, to } = state.selection;
  return {
    first: Math.max(0, topIndex(state, from) - DISTANCE),
    last: Math.min(state.doc.childCount - 1, topIndex(state, to) + DISTANCE),
  };
}

function compute(state: EditorState): NearCaretState {
  const { first, last } = range(state);
  const decorations: Decoration[] = [];
  let pos = 0;
  state.doc.forEach((child, offset, index) => {
    pos = offset;
    if (index >= first && index <= last) decorations.push(Decoration.node(pos, pos + child.nodeSize, { class: 'md-near' }));
  });
  return { first, last, decorations: DecorationSet.create(state.doc, decorations) };
}

export function nearCaretPlugin(): Plugin<NearCaretState> {
  return new Plugin<NearCaretState>({
    key: nearCaretKey,
    state: {
      init: (_config, state) => compute(state),
      apply: (tr, value, _old, state) => {
        if (tr.docChanged) return compute(state);
        if (!tr.selectionSet) return value;
        const next = range(state);
        return next.first === value.first && next.last === value.last ? value : compute(state);
      },
    },
    props: {
      decorations: (state) => nearCaretKey.getState(state)?.decorations ?? DecorationSet.empty,
    },
  });
}
