// The view of a block shown as a preview of its text (math blocks, HTML blocks), with the text in
// an editable source above it while the block is edited. The preview follows the text a short
// pause after the last change; events and DOM changes inside the preview are not the editor's.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView, NodeView, ViewMutationRecord } from '@milkdown/kit/prose/view';
import { nearObserverFor, scrollRootOfView } from '../core/scroll-root';

const PREVIEW_DELAY_MS = 150;

/**
 * In documents of more top-level blocks than this, a preview is first drawn when its block comes
 * near the screen: drawing formulas and sanitising HTML is most of the cost of showing a long document.
 */
const DRAW_WHEN_NEAR_BLOCKS = 200;

const waiting = new Map<Element, SourcePreviewView>();
const nearObservers = new Map<Element | null, IntersectionObserver>();

const onNear: IntersectionObserverCallback = (entries) => {
  for (const entry of entries) if (entry.isIntersecting) waiting.get(entry.target)?.drawNow();
};

/** The class names and node type a block's elements carry. */
export interface SourcePreviewNames {
  block: string;
  type: string;
  source: string;
  preview: string;
}

export abstract class SourcePreviewView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  readonly preview: HTMLElement;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    protected node: ProseNode,
    protected readonly view: EditorView,
    protected readonly getPos: () => number | undefined,
    names: SourcePreviewNames,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = names.block;
    this.dom.dataset['type'] = names.type;
    const source = document.createElement('pre');
    source.className = names.source;
    source.spellcheck = false;
    this.contentDOM = document.createElement('code');
    source.append(this.contentDOM);
    this.preview = document.createElement('div');
    this.preview.className = names.preview;
    this.preview.contentEditable = 'false';
    this.dom.append(source, this.preview);
    const observer = view.state.doc.childCount > DRAW_WHEN_NEAR_BLOCKS ? nearObserverFor(nearObservers, scrollRootOfView(view), onNear) : null;
    if (observer) {
      this.nearObserver = observer;
      waiting.set(this.dom, this);
      observer.observe(this.dom);
    } else {
      this.render(node.textContent);
    }
  }

  private nearObserver: IntersectionObserver | null = null;

  /** Draws a preview still waiting to come near the screen. */
  drawNow(): void {
    if (!this.stopWaiting()) return;
    this.render(this.node.textContent);
  }

  /** Whether the preview was waiting; it waits no longer. */
  private stopWaiting(): boolean {
    if (!this.nearObserver) return false;
    this.nearObserver.unobserve(this.dom);
    this.nearObserver = null;
    waiting.delete(this.dom);
    return true;
  }

  /** Draws the text into the preview. */
  protected abstract render(text: string): void;

  /** Puts the caret at the end of the block's text and focuses the editor. */
  protected caretToEnd(): void {
    const pos = this.getPos();
    if (pos === undefined) return;
    const { state } = this.view;
    this.view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, pos + this.node.nodeSize - 1)));
    this.view.focus();
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type) return false;
    const changed = node.textContent !== this.node.textContent;
    this.node = node;
    if (changed) {
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        this.timer = null;
        this.stopWaiting();
        this.render(this.node.textContent);
      }, PREVIEW_DELAY_MS);
    }
    return true;
  }

  stopEvent(event: Event): boolean {
    return event.target instanceof Node && this.preview.contains(event.target);
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    return mutation.type !== 'selection' && this.preview.contains(mutation.target);
  }

  destroy(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.stopWaiting();
  }
}
