// Tells the page when the selection moved or the document changed, after the view has drawn it: the
// menu greys the commands that cannot apply where the caret stands, and the outline marks the
// heading the caret is in at the end of a document.

import { Plugin } from '@milkdown/kit/prose/state';

/** What an update changed: the document, and whether the selection head went to another top-level block. */
export interface SelectionChange {
  readonly docChanged: boolean;
  readonly blockChanged: boolean;
}

/** Calls each listener after a view update whose state has another selection or document. */
export function selectionWatch(listeners: ReadonlyArray<(change: SelectionChange) => void>): Plugin {
  return new Plugin({
    view: () => ({
      update(view, previous) {
        const { doc, selection } = view.state;
        const docChanged = previous.doc !== doc;
        if (!docChanged && previous.selection.eq(selection)) return;
        const change = { docChanged, blockChanged: previous.selection.$head.index(0) !== selection.$head.index(0) };
        for (const listener of listeners) {
          try {
            listener(change);
          } catch (error) {
            console.error('A selection listener failed', error);
          }
        }
      },
    }),
  });
}
