import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

// After a click the browser has moved its selection, but the editor may not have read it yet when
// the next key arrives; that key would then act where the caret was before the click.

interface DomObserverLike {
  forceFlush?: unknown;
  flush?: unknown;
}

/** Reads pending DOM changes and the DOM selection into the editor state now. */
export function flushDomSelection(view: EditorView): void {
  const observer = (view as unknown as { domObserver?: DomObserverLike }).domObserver;
  if (!observer || typeof observer.forceFlush !== 'function' || typeof observer.flush !== 'function') return;
  (observer.forceFlush as () => void).call(observer);
  (observer.flush as () => void).call(observer);
}

/** Keys after which the DOM selection may still be the one a click left. */
const KEEPS_FLAG = new Set([
  'ArrowLeft',
  'ArrowRight',
  'ArrowUp',
  'ArrowDown',
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'Shift',
  'Control',
  'Alt',
  'Meta',
  'AltGraph',
  'CapsLock',
]);

export const domSelectionFirstKey = new PluginKey('dom-selection-first');

/** Makes the first key after a pointer action act where the pointer put the caret. */
export function domSelectionFirstPlugin(): Plugin {
  let pointed = false;
  const point = (): boolean => {
    pointed = true;
    return false;
  };
  return new Plugin({
    key: domSelectionFirstKey,
    props: {
      handleDOMEvents: { pointerdown: point, mousedown: point },
      handleKeyDown: (view, event) => {
        if (!pointed || view.composing || event.keyCode === 229) return false;
        flushDomSelection(view);
        pointed = KEEPS_FLAG.has(event.key);
        return false;
      },
    },
  });
}
