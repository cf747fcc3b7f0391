// Which heading the reader is at, for the outline's mark: the last heading whose top edge has reached
// the top of what the scroll container shows. At the end of a document (its last line is on screen,
// or the headings below can no longer scroll up to that line) the heading the caret is in is taken
// when the caret is on screen, else the last heading on screen.

import { Selection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

/** Pixels below the visible top (after its padding) that still count as reached. */
const REACHED_SLACK = 4;

/** Whether the top of the document's last line is above `bottom`. */
function endShown(view: EditorView, bottom: number): boolean {
  try {
    return view.coordsAtPos(Selection.atEnd(view.state.doc).head).top < bottom;
  } catch {
    return false;
  }
}

/**
 * Index of the active heading among `headings` (positions in document order) for the view scrolled
 * by `container`; -1 when none is reached or nothing is laid out.
 */
export function activeHeadingIndex(view: EditorView, container: HTMLElement, headings: ReadonlyArray<{ pos: number }>): number {
  if (headings.length === 0 || container.getClientRects().length === 0) return -1;
  const box = container.getBoundingClientRect();
  const padding = Math.max(0, (Number.parseFloat(getComputedStyle(container).paddingTop) || 0) - container.scrollTop);
  const line = box.top + padding + REACHED_SLACK;
  const topOf = (index: number): number => {
    const dom = view.nodeDOM(headings[index]!.pos);
    return dom instanceof HTMLElement ? dom.getBoundingClientRect().top : Number.POSITIVE_INFINITY;
  };
  let low = 0;
  let high = headings.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (topOf(middle) <= line) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  const next = found + 1;
  if (next >= headings.length) return found;
  // At the end: the next heading can no longer reach the line (the container scrolls only this much
  // further), or the document's last line is on screen.
  const further = container.scrollHeight - container.clientHeight - container.scrollTop;
  const bottom = box.top + container.clientTop + container.clientHeight;
  if (topOf(next) - line <= further && !endShown(view, bottom)) return found;
  const shown = (top: number) => top >= box.top && top < bottom;
  const head = view.state.selection.head;
  let caret;
  try {
    caret = view.coordsAtPos(head);
  } catch {
    caret = null;
  }
  if (caret && shown(caret.top)) {
    let index = found;
    while (index + 1 < headings.length && headings[index + 1]!.pos < head) index += 1;
    return index;
  }
  let last = found;
  for (let index = next; index < headings.length && shown(topOf(index)); index += 1) last = index;
  return last;
}
