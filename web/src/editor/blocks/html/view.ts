// Views of raw HTML in the document: the HTML block, shown as a sanitised preview with its source
// above it while it is edited, and the single inline HTML tag (the `html` atom).
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { DOMSerializer } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView, NodeView, NodeViewConstructor, ViewMutationRecord } from '@milkdown/kit/prose/view';
import { parkMediaSources, PARKED_SRC } from '../../render/media-source';
import { cellDepth, isBreakHtml } from '../../read/tables';
import { hasVisibleContent, sanitizeHtml } from '../../render/sanitize';
import { SourcePreviewView } from '../source-preview-view';

/** Draws the block's text into its preview element. */
export function renderHtmlPreview(preview: HTMLElement, text: string): void {
  const fragment = sanitizeHtml(text, 'block');
  preview.replaceChildren();
  const visible = hasVisibleContent(fragment);
  preview.classList.toggle('md-html-muted', !visible);
  preview.classList.toggle('md-html-empty', text.trim() === '');
  if (visible) {
    parkMediaSources(fragment);
    preview.append(fragment);
  } else {
    preview.textContent = text;
  }
}

function ownSummary(target: Element): HTMLDetailsElement | null {
  const summary = target.closest('summary');
  const details = summary?.parentElement;
  if (!summary || !(details instanceof HTMLDetailsElement)) return null;
  return details.querySelector(':scope > summary') === summary ? details : null;
}

export class HtmlBlockView extends SourcePreviewView {
  constructor(node: ProseNode, view: EditorView, getPos: () => number | undefined) {
    super(node, view, getPos, { block: 'md-html-block', type: 'html_block', source: 'md-html-source', preview: 'md-html-preview' });
    this.preview.addEventListener('mousedown', (event) => this.pressed(event));
    this.preview.addEventListener('click', (event) => this.clicked(event));
  }

  protected render(text: string): void {
    renderHtmlPreview(this.preview, text);
  }

  private pressed(event: MouseEvent): void {
    const target = event.target instanceof Element ? event.target : null;
    if (event.button !== 0 || target?.closest('video, audio')) return;
    event.preventDefault();
    if (this.getPos() === undefined) return;
    if ((event.ctrlKey || event.metaKey) && target?.closest('a')) return;
    const details = target ? ownSummary(target) : null;
    if (details) {
      details.open = !details.open;
      this.view.focus();
      return;
    }
    this.caretToEnd();
  }

  private clicked(event: MouseEvent): void {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (target.closest('a') || (event.detail > 0 && target.closest('summary'))) event.preventDefault();
  }

  override stopEvent(event: Event): boolean {
    if (event.type === 'click' || event.type === 'auxclick') return false;
    return super.stopEvent(event);
  }
}

export const htmlBlockView: NodeViewConstructor = (node, view, getPos) => new HtmlBlockView(node, view, getPos);

const COMMENT = /^<!--[\s\S]*-->$/;

function isWholeComment(value: string): boolean {
  return COMMENT.test(value) && value.indexOf('-->', 4) === value.length - 3;
}

/** The element an inline HTML value is drawn as. */
export function inlineHtmlDom(node: ProseNode, inCell: boolean): HTMLElement {
  const value = typeof node.attrs['value'] === 'string' ? (node.attrs['value'] as string) : '';
  if (inCell && isBreakHtml(value)) {
    const br = document.createElement('br');
    br.className = 'md-cell-break';
    return br;
  }
  if (isWholeComment(value)) {
    const span = document.createElement('span');
    span.className = 'md-html-comment';
    return span;
  }
  const fragment = sanitizeHtml(value, 'inline');
  const only = fragment.childNodes.length === 1 ? fragment.firstChild : null;
  const name = only instanceof Element ? only.nodeName.toLowerCase() : '';
  if (only instanceof Element && (name === 'br' || name === 'img' || name === 'wbr')) {
    parkMediaSources(fragment);
    if (name === 'br') {
      const br = document.createElement('br');
      br.className = 'md-html-br';
      return br;
    }
    if (name === 'wbr' || only.hasAttribute(PARKED_SRC)) {
      const span = document.createElement('span');
      span.className = 'md-html-element';
      span.append(fragment);
      return span;
    }
  }
  const toDOM = node.type.spec.toDOM;
  if (!toDOM) throw new Error('The html node has no toDOM.');
  const { dom } = DOMSerializer.renderSpec(document, toDOM(node));
  if (!(dom instanceof HTMLElement)) throw new Error("The html node's toDOM gave no element.");
  dom.classList.add('md-html-raw');
  return dom;
}

export const inlineHtmlView: NodeViewConstructor = (node, view, getPos) => {
  const pos = getPos();
  const inCell = pos !== undefined && cellDepth(view.state.doc.resolve(pos)) !== -1;
  const dom = inlineHtmlDom(node, inCell);
  const value = node.attrs['value'];
  return {
    dom,
    update: (next) => next.type === node.type && next.attrs['value'] === value && !isBreakHtml(value),
  };
};
