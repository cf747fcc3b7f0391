import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

// Links in the rendered view are edited like text: a plain click puts the caret in them, only a
// click with Ctrl (Cmd on macOS) held opens them, and only web and mail addresses are ever opened.

const WEB_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

/** The address as the URL parser writes it, when it is an absolute web or mail address; else null. */
export function safeWebUrl(value: unknown): string | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  return WEB_SCHEMES.has(url.protocol) ? url.href : null;
}

/** A literal "www." link opens as "https://"; every other address stays as it is. */
export function upgradeWwwLink(address: string, literal: boolean, text: string): string {
  if (literal && address === `http://${text}` && /^www\./i.test(text)) return `https://${text}`;
  return address;
}

/** The primary button with Ctrl or Meta held. */
export function isOpenClick(event: MouseEvent): boolean {
  return event.button === 0 && (event.ctrlKey || event.metaKey);
}

/** The text of the run of adjacent linked text nodes that holds the position; "" when none does. */
export function linkTextAt(doc: ProseNode, pos: number): string {
  const $pos = doc.resolve(pos);
  const parent = $pos.parent;
  if (!parent.isTextblock) return '';
  const index = $pos.index();
  const isLinked = (i: number): boolean => {
    const child = i < parent.childCount ? parent.child(i) : null;
    return Boolean(child?.isText && child.marks.some((mark) => mark.type.name === 'link'));
  };
  if (!isLinked(index)) return '';
  let start = index;
  while (start > 0 && isLinked(start - 1)) start--;
  let end = index;
  while (end + 1 < parent.childCount && isLinked(end + 1)) end++;
  let text = '';
  for (let i = start; i <= end; i++) text += parent.child(i).text ?? '';
  return text;
}

/** The address a click on this link element opens, or null. */
function addressOf(view: EditorView, anchor: HTMLAnchorElement): string | null {
  let pos: number;
  try {
    pos = view.posAtDOM(anchor, 0);
  } catch {
    return null;
  }
  const node = view.state.doc.resolve(pos).nodeAfter;
  const mark = node?.marks.find((each) => each.type.name === 'link');
  if (mark) {
    const href = mark.attrs['href'];
    if (typeof href !== 'string') return null;
    return upgradeWwwLink(href, mark.attrs['literal'] === true, linkTextAt(view.state.doc, pos));
  }
  if (anchor.closest('[data-html-open], .md-html-preview')) return anchor.getAttribute('href');
  return null;
}

function setOpenMode(view: EditorView, on: boolean): void {
  view.dom.classList.toggle('link-open-mode', on);
}

export function linkClickPlugin(onOpenLink: (url: string) => void): Plugin {
  const click = (view: EditorView, event: MouseEvent): boolean => {
    const target = event.target as Element | null;
    const anchor = target?.closest?.('a');
    if (!(anchor instanceof HTMLAnchorElement) || !view.dom.contains(anchor)) return false;
    // The web view never follows a link by itself.
    event.preventDefault();
    if (!isOpenClick(event)) return false;
    const url = safeWebUrl(addressOf(view, anchor));
    if (url !== null) onOpenLink(url);
    return true;
  };
  return new Plugin({
    key: new PluginKey('link-click'),
    props: {
      handleDOMEvents: {
        click,
        auxclick: (view, event) => {
          // The web view's own paste of a middle click is never wanted (see the clipboard's plugin).
          if (event.button === 1) event.preventDefault();
          return click(view, event);
        },
        keydown: (view, event) => {
          setOpenMode(view, event.ctrlKey || event.metaKey);
          return false;
        },
        keyup: (view, event) => {
          setOpenMode(view, event.ctrlKey || event.metaKey);
          return false;
        },
        blur: (view) => {
          setOpenMode(view, false);
          return false;
        },
      },
    },
  });
}
