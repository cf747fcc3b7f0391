import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { DecorationSet } from '@milkdown/kit/prose/view';
import { nodeClassSet, type NodeClass } from './node-decorations';

// The top-level blocks around the selection are kept out of the browser's skipped layout.

const DISTANCE = 2;

export interface NearCaretState {
  first: number;
  last: number;
  decorations: DecorationSet;
}

export const nearCaretKey = new PluginKey<NearCaretState>('md-near-caret');

/** The index of the top-level block at `pos` and the position before it. */
function topBlock(state: EditorState, pos: number): { index: number; start: number } {
  const $pos = state.doc.resolve(Math.min(Math.max(pos, 0), state.doc.content.size));
  return { index: $pos.index(0), start: $pos.depth > 0 ? $pos.before(1) : $pos.pos };
}

interface Range {
  first: number;
  last: number;
  /** The positions before the blocks first to last. */
  starts: number[];
}

function range(state: EditorState): Range {
  const { doc, selection } = state;
  const from = topBlock(state, selection.from);
  const to = topBlock(state, selection.to);
  const first = Math.max(0, from.index - DISTANCE);
  const last = Math.min(doc.childCount - 1, to.index + DISTANCE);
  // The blocks' positions are counted from the selection's own blocks, never from the start.
  let start = from.start;
  for (let index = from.index; index > first; index--) start -= doc.child(index - 1).nodeSize;
  const starts: number[] = [];
  for (let index = first; index <= last; index++) {
    starts.push(start);
    start += doc.child(index).nodeSize;
  }
  return { first, last, starts };
}

function compute(state: EditorState, tr?: Transaction, previous?: NearCaretState): NearCaretState {
  const { first, last, starts } = range(state);
  const wanted: NodeClass[] = starts.map((pos) => ({ pos, className: 'md-near' }));
  const decorations = nodeClassSet(state.doc, wanted, tr && previous ? { set: previous.decorations, mapping: tr.mapping } : undefined);
  return { first, last, decorations };
}

export function nearCaretPlugin(): Plugin<NearCaretState> {
  return new Plugin<NearCaretState>({
    key: nearCaretKey,
    state: {
      init: (_config, state) => compute(state),
      apply: (tr, value, _old, state) => {
        if (tr.docChanged) return compute(state, tr, value);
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
