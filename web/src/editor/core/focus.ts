// The `md-focus` plugin: marks the block that holds the caret ("md-focus") and the containers on
// the way to it ("md-focus-path"), which the style sheet uses in focus mode; and, while the page is
// in typewriter mode, keeps the caret in the vertical middle of the scroll container.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { NodeSelection, Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import type { Mapping } from '@milkdown/kit/prose/transform';
import { DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { nodeClassSet } from './node-decorations';

export interface FocusTarget {
  /** Positions before each ancestor block of the focused block, outermost first. */
  path: number[];
  /** Position before the focused block. */
  block: number;
}

interface FocusState {
  target: FocusTarget | null;
  decorations: DecorationSet;
}

export const focusKey = new PluginKey<FocusState>('md-focus');

export function focusTargetOf(state: EditorState): FocusTarget | null {
  const selection = state.selection;
  if (selection instanceof NodeSelection && selection.node.isBlock) {
    const $from = selection.$from;
    const path: number[] = [];
    for (let depth = 1; depth <= $from.depth; depth += 1) path.push($from.before(depth));
    return { path, block: selection.from };
  }
  const $head = selection.$head;
  if ($head.depth === 0) return null;
  const path: number[] = [];
  for (let depth = 1; depth < $head.depth; depth += 1) path.push($head.before(depth));
  return { path, block: $head.before($head.depth) };
}

const sameTarget = (a: FocusTarget | null, b: FocusTarget | null): boolean =>
  a === b || (a !== null && b !== null && a.block === b.block && a.path.length === b.path.length && a.path.every((p, i) => p === b.path[i]));

function decorationsOf(doc: ProseNode, target: FocusTarget | null, previous?: { set: DecorationSet; mapping: Mapping }): DecorationSet {
  if (!target) return DecorationSet.empty;
  const wanted = [...target.path.map((pos) => ({ pos, className: 'md-focus-path' })), { pos: target.block, className: 'md-focus' }];
  return nodeClassSet(doc, wanted, previous);
}

// ---- Centring -------------------------------------------------------------------------------

export interface Box {
  top: number;
  bottom: number;
}

/** The nearest ancestor that scrolls vertically and has more content than room. */
export function scrollContainerOf(element: Element | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

/** Scrolls the container so that the box's middle lies at its middle (when it is a pixel or more away). */
export function centreBox(container: HTMLElement, box: Box): void {
  const rect = container.getBoundingClientRect();
  const delta = (box.top + box.bottom) / 2 - (rect.top + container.clientHeight / 2);
  if (Math.abs(delta) >= 1) container.scrollTop += delta;
}

/** The box of the DOM selection's focus point, with its element; null without a selection. */
export function domCaretBox(doc: Document): { box: Box; element: Element } | null {
  const selection = doc.getSelection();
  const node = selection?.focusNode;
  if (!selection || !node) return null;
  const element = node instanceof Element ? node : node.parentElement;
  if (!element) return null;
  const range = doc.createRange();
  range.setStart(node, selection.focusOffset);
  range.collapse(true);
  const rects = range.getClientRects();
  const rect = rects.length > 0 ? rects[0] : element.getBoundingClientRect();
  return { box: { top: rect.top, bottom: rect.bottom }, element };
}

/**
 * Runs a centring now and once more on the next frame (raced with a short timer, as frames pause in
 * hidden views): blocks that scroll into view are laid out only then, which can move the caret.
 */
export function centreNowAndSettled(win: Window | null, centre: () => void): void {
  centre();
  let done = false;
  const again = () => {
    if (done) return;
    done = true;
    centre();
  };
  win?.requestAnimationFrame?.(again);
  setTimeout(again, 50);
}

/** Centres the page's DOM caret in its scroll container. */
export function centreDomCaret(doc: Document): void {
  centreNowAndSettled(doc.defaultView, () => {
    const caret = domCaretBox(doc);
    if (!caret) return;
    const container = scrollContainerOf(caret.element);
    if (container) centreBox(container, caret.box);
  });
}

/** The typewriter part of the plugin: centres the caret after selection changes. */
function typewriterView(view: EditorView) {
  const doc = view.dom.ownerDocument;
  const win = doc.defaultView;
  let container: HTMLElement | null = null;
  let pointer = false;

  const active = () => view.dom.closest('.typewriter-mode') !== null && view.dom.getClientRects().length > 0;
  const centre = () => {
    if (!active()) return;
    container ??= scrollContainerOf(view.dom);
    if (!container) return;
    const focused = doc.activeElement;
    let box: Box | null = null;
    if (focused && focused !== view.dom && view.dom.contains(focused)) {
      box = domCaretBox(doc)?.box ?? null;
    } else {
      try {
        const coords = view.coordsAtPos(view.state.selection.head);
        box = { top: coords.top, bottom: coords.bottom };
      } catch {
        box = null;
      }
    }
    if (box) centreBox(container, box);
  };
  const onDown = (event: MouseEvent) => {
    if (event.button === 0) pointer = true;
  };
  const onUp = () => {
    if (!pointer) return;
    pointer = false;
    centreNowAndSettled(win, centre);
  };
  view.dom.addEventListener('mousedown', onDown);
  win?.addEventListener('mouseup', onUp);
  // Only a selection change centres: a change of the document's height (code blocks mounting as
  // they come near the screen, previews drawn, images loading) would pull the view back to the caret
  // while the user scrolls away from it.
  return {
    update(updated: EditorView, previous: EditorState) {
      // After the view's own update has ended: it puts back the scroll position of a selection
      // change that asked for no scrolling once the plugin views have run.
      if (!pointer && !updated.state.selection.eq(previous.selection)) queueMicrotask(() => centreNowAndSettled(win, centre));
    },
    destroy() {
      view.dom.removeEventListener('mousedown', onDown);
      win?.removeEventListener('mouseup', onUp);
    },
  };
}

export function focusPlugin(): Plugin<FocusState> {
  return new Plugin<FocusState>({
    key: focusKey,
    state: {
      init: (_config, state) => {
        const target = focusTargetOf(state);
        return { target, decorations: decorationsOf(state.doc, target) };
      },
      apply(tr, value, _old, state) {
        if (!tr.docChanged && !tr.selectionSet) return value;
        const target = focusTargetOf(state);
        if (!tr.docChanged && sameTarget(target, value.target)) return value;
        return { target, decorations: decorationsOf(state.doc, target, { set: value.decorations, mapping: tr.mapping }) };
      },
    },
    props: {
      decorations: (state) => focusKey.getState(state)?.decorations,
      attributes: (state): Record<string, string> => (focusKey.getState(state)?.target ? { class: 'md-focus-root' } : {}),
    },
    view: typewriterView,
  });
}
