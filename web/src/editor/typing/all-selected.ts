// The look of a whole-document selection: the page's own selection painting follows each element's
// layout (markers of some list items, full-width bands of task items, stripes in table cells), so
// while everything is selected the editor carries a class under which the style sheet tints every
// top-level block alike instead.

import { AllSelection, Plugin } from '@milkdown/kit/prose/state';

export const ALL_SELECTED_CLASS = 'md-all-selected';

export function allSelectedPlugin(): Plugin {
  return new Plugin({
    props: {
      attributes: (state): Record<string, string> => (state.selection instanceof AllSelection ? { class: ALL_SELECTED_CLASS } : {}),
    },
  });
}
