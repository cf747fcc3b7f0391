// The element whose scrolling moves the editor's content: observers of what comes near the screen
// take it as their root, so that their margin widens what it shows (an ancestor that scrolls
// clips its content before any margin of the page's viewport applies).

/** The nearest ancestor that scrolls vertically, or null for the page's viewport. */
export function scrollRootOf(element: Element): Element | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return node;
  }
  return null;
}

const viewRoots = new WeakMap<{ dom: Element }, Element | null>();

/** The element that scrolls an editor view's content (null for the page), found once the view is in the page. */
export function scrollRootOfView(view: { dom: Element }): Element | null {
  let root = viewRoots.get(view);
  if (root === undefined) {
    root = scrollRootOf(view.dom);
    if (view.dom.isConnected) viewRoots.set(view, root);
  }
  return root;
}

/** One observer per root, made on first use, with the root widened by its own height above and below. */
export function nearObserverFor(
  observers: Map<Element | null, IntersectionObserver>,
  root: Element | null,
  callback: IntersectionObserverCallback,
): IntersectionObserver | null {
  if (typeof IntersectionObserver === 'undefined') return null;
  let observer = observers.get(root);
  if (!observer) {
    observer = new IntersectionObserver(callback, { root, rootMargin: '100% 0px' });
    observers.set(root, observer);
  }
  return observer;
}
