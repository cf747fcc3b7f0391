// Each state the editor's view is given, noted in the page, for the benchmarks that look at what
// a load shows: `noteViewUpdates` runs in the page; a benchmark puts `VIEW_UPDATES` at the head of
// a script it runs there and calls `noteViewUpdates` in it.

/**
 * In the page: from now on notes each state the view is given as { at, ms, layout, laidOut, frame,
 * before, blocks }: when it began, in ms from `origin`; the view's update; the layout forced right
 * after it when `layout` is set (0 otherwise); the reads of the editable element's height after it
 * (the layout the load asks for itself); the frame after it when `frame` is set (from the frame's
 * callback to the first task after it: the web engine's style, layout and paint of the frame, on a
 * machine with cores to spare; NaN otherwise); and the document's top-level blocks before and
 * after. Answers { updates, restore }; `restore()` stops noting.
 */
export function noteViewUpdates(view, { origin = performance.now(), layout = false, frame = false } = {}) {
  const update = view.updateState;
  // The load lays out each show's blocks in a task of its own by reading the editable element's
  // height: those reads are timed too, and added to the last update's `laidOut`.
  const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight');
  Object.defineProperty(view.dom, 'offsetHeight', {
    configurable: true,
    get() {
      const at = performance.now();
      const value = height.get.call(this);
      const last = noted.updates.at(-1);
      if (last) last.laidOut += performance.now() - at;
      return value;
    },
  });
  const noted = {
    updates: [],
    restore() {
      view.updateState = update;
      delete view.dom.offsetHeight;
    },
  };
  view.updateState = function (state) {
    const before = this.state.doc.childCount;
    const at = performance.now();
    update.call(this, state);
    const shown = performance.now();
    if (layout) void height.get.call(view.dom);
    const note = { at: at - origin, ms: shown - at, layout: performance.now() - shown, laidOut: 0, frame: NaN, before, blocks: state.doc.childCount };
    noted.updates.push(note);
    // Asked for here, ahead of whatever the update's caller waits for, so that it runs first.
    if (frame)
      requestAnimationFrame(() => {
        const drawing = performance.now();
        setTimeout(() => (note.frame = performance.now() - drawing), 0);
      });
  };
  return noted;
}

/** `noteViewUpdates`'s source, to stand at the head of a script run in the page. */
export const VIEW_UPDATES = noteViewUpdates.toString();
