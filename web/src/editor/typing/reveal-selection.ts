// Scrolling to the selection while the editor does not hold the focus. The view scrolls a
// transaction's selection into view only while the page's selection lies inside the editor; a step
// of the find panel, or the caret set back from the source view before the editor is focused,
// would otherwise change the selection out of sight. This plugin does that scroll itself, centring
// the selection's head vertically when it is outside the visible part of the scroll container.

import { NodeSelection, Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { scrollRootOfView } from '../core/scroll-root';

const revealKey = new PluginKey<number>('reveal-unfocused');

/** The rectangle of the selection's head (of the selected node for a node selection), or null. */
function headRect(view: EditorView): { top: number; bottom: number } | null {
  const { selection } = view.state;
  if (selection instanceof NodeSelection) {
    const dom = view.nodeDOM(selection.from);
    if (dom instanceof Element) return dom.getBoundingClientRect();
  }
  try {
    return view.coordsAtPos(selection.head, 1);
  } catch {
    return null;
  }
}

/** Pixels at the top of the window that a floating panel covers (the find panel's CSS property). */
export function coveredTop(element: Element): number {
  const value = Number.parseFloat(getComputedStyle(element).getPropertyValue('--find-panel-space'));
  return Number.isFinite(value) ? value : 0;
}

/** Scrolls the selection's head to the vertical centre of its scroll container unless it is in view already. */
export function revealSelection(view: EditorView): void {
  const rect = headRect(view);
  if (!rect) return;
  const root = scrollRootOfView(view) ?? view.dom.ownerDocument.scrollingElement;
  if (!root) return;
  const isPage = root === view.dom.ownerDocument.scrollingElement;
  const box = isPage ? { top: 0, bottom: view.dom.ownerDocument.defaultView?.innerHeight ?? 0 } : root.getBoundingClientRect();
  const top = Math.max(box.top, coveredTop(view.dom));
  const bottom = box.bottom;
  if (bottom <= top || (rect.top >= top && rect.bottom <= bottom)) return;
  root.scrollTop += (rect.top + rect.bottom) / 2 - (top + bottom) / 2;
}

/** Counts the transactions asked to scroll; the view's update reveals the selection when the editor is not focused. */
export function revealUnfocusedPlugin(): Plugin<number> {
  return new Plugin<number>({
    key: revealKey,
    state: {
      init: () => 0,
      apply: (tr, count) => (tr.scrolledIntoView ? count + 1 : count),
    },
    view(view) {
      let seen = revealKey.getState(view.state);
      return {
        update(updated) {
          const count = revealKey.getState(updated.state);
          if (count === seen) return;
          seen = count;
          if (!updated.hasFocus()) revealSelection(updated);
        },
      };
    },
  });
}
