import { AllSelection, TextSelection, type Command } from '@milkdown/kit/prose/state';

/** Inside a code block whose text is not yet all selected, selects that text; otherwise the whole document. */
export const selectAllCommand: Command = (state, dispatch) => {
  const { $from, $to } = state.selection;
  const block = $from.parent;
  if ($from.sameParent($to) && block.isTextblock && block.type.spec.code) {
    const start = $from.start();
    const end = $from.end();
    if ($from.pos !== start || $to.pos !== end) {
      if (dispatch) dispatch(state.tr.setSelection(TextSelection.create(state.doc, start, end)));
      return true;
    }
  }
  if (dispatch) dispatch(state.tr.setSelection(new AllSelection(state.doc)));
  return true;
};
