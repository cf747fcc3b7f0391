// Each state the editor's view is given, noted in the page, for the benchmarks that look at what
// a load shows: `noteViewUpdates` runs in the page; a benchmark puts `VIEW_UPDATES` at the head of
// a script it runs there and calls `noteViewUpdates` in it.

/**
 * In the page: from now on notes each state the view is given as { at, ms, layout, before, blocks }:
 * when it began, in ms from `origin`; the view's update; the layout forced right after it when
 * `layout` is set (0 otherwise); and the document's top-level blocks before and after. Answers
 * { updates, restore }; `restore()` stops noting.
 */
export function noteViewUpdates(view, { origin = performance.now(), layout = false } = {}) {
  const update = view.updateState;
  const noted = {
    updates: [],
    restore() {
      view.updateState = update;
    },
  };
  view.updateState = function (state) {
    const before = this.state.doc.childCount;
    const at = performance.now();
    update.call(this, state);
    const shown = performance.now();
    if (layout) void view.dom.offsetHeight;
    noted.updates.push({ at: at - origin, ms: shown - at, layout: performance.now() - shown, before, blocks: state.doc.childCount });
  };
  return noted;
}

/** `noteViewUpdates`'s source, to stand at the head of a script run in the page. */
export const VIEW_UPDATES = noteViewUpdates.toString();
