// The footnote popup: while the pointer rests on a reference, a copy of its definition shows
// beside it.
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { REFERENCE_SELECTOR } from '../jump';
import { definitionPosition, labelOf } from '../../../core/footnote-labels';
import { normaliseFootnoteLabel } from '../../../syntax/footnote-label';

export const footnotePreviewKey = new PluginKey('footnote-preview');

const OPEN_DELAY_MS = 300;
const MARGIN = 4;

export interface Rect {
  left: number;
  top: number;
  bottom: number;
}

/** Where the popup goes: below the reference when it fits, else above, else on the roomier side; clamped. */
export function popupPlace(
  reference: Rect,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  margin = MARGIN,
): { left: number; top: number } {
  const below = reference.bottom + margin;
  const above = reference.top - margin - size.height;
  let top: number;
  if (below + size.height <= viewport.height - margin) top = below;
  else if (above >= margin) top = above;
  else top = viewport.height - reference.bottom >= reference.top ? below : above;
  const clamp = (value: number, room: number) => Math.max(margin, Math.min(value, room - margin));
  return {
    left: clamp(reference.left, viewport.width - size.width),
    top: clamp(top, viewport.height - size.height),
  };
}

export class FootnotePopup {
  private popupElement: HTMLElement | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly over = (event: Event): void => {
    const reference = event.target instanceof Element ? event.target.closest(REFERENCE_SELECTOR) : null;
    if (!reference || !this.view.dom.contains(reference)) return;
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.open(reference);
    }, OPEN_DELAY_MS);
  };
  private readonly out = (event: Event): void => {
    if (event.target instanceof Element && event.target.closest(REFERENCE_SELECTOR)) this.hide();
  };
  private readonly hideNow = (): void => this.hide();

  constructor(private readonly view: EditorView) {
    view.dom.addEventListener('mouseover', this.over);
    view.dom.addEventListener('mouseout', this.out);
    view.dom.addEventListener('keydown', this.hideNow);
    window.addEventListener('scroll', this.hideNow, true);
  }

  /** The popup element, made on first use (the editor view builds this view again for every new state). */
  private get popup(): HTMLElement {
    if (!this.popupElement) {
      this.popupElement = document.createElement('div');
      this.popupElement.className = 'md-footnote-popup';
      this.popupElement.hidden = true;
      (this.view.dom.parentElement ?? document.body).append(this.popupElement);
    }
    return this.popupElement;
  }

  update(view: EditorView, previous: { doc: unknown }): void {
    if (view.state.doc !== previous.doc) this.hide();
  }

  destroy(): void {
    this.cancel();
    this.view.dom.removeEventListener('mouseover', this.over);
    this.view.dom.removeEventListener('mouseout', this.out);
    this.view.dom.removeEventListener('keydown', this.hideNow);
    window.removeEventListener('scroll', this.hideNow, true);
    this.popupElement?.remove();
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private hide(): void {
    this.cancel();
    if (!this.popupElement) return;
    this.popupElement.hidden = true;
    this.popupElement.replaceChildren();
  }

  private open(reference: Element): void {
    if (!reference.isConnected) return;
    const { doc } = this.view.state;
    const node = doc.nodeAt(this.view.posAtDOM(reference, 0));
    const at = node?.type.name === 'footnote_reference' ? definitionPosition(doc, normaliseFootnoteLabel(labelOf(node))) : null;
    const drawn = at === null ? null : this.view.nodeDOM(at);
    const content = drawn instanceof Element ? drawn.querySelector('.md-footnote-content') : null;
    if (!content) {
      this.hide();
      return;
    }
    const copy = content.cloneNode(true) as Element;
    copy.className = 'md-footnote-popup__content';
    // The copy is for reading: nothing in it is editable, and no id repeats one of the page.
    for (const element of [copy, ...Array.from(copy.querySelectorAll('[contenteditable], [id]'))]) {
      element.removeAttribute('contenteditable');
      element.removeAttribute('id');
    }
    this.popup.replaceChildren(copy);
    this.popup.hidden = false;
    this.popup.style.left = '0px';
    this.popup.style.top = '0px';
    const rect = reference.getBoundingClientRect();
    const place = popupPlace(
      rect,
      { width: this.popup.offsetWidth, height: this.popup.offsetHeight },
      { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight },
    );
    this.popup.style.left = `${place.left}px`;
    this.popup.style.top = `${place.top}px`;
  }
}

export function footnotePreviewPlugin(): Plugin {
  return new Plugin({ key: footnotePreviewKey, view: (view) => new FootnotePopup(view) });
}
