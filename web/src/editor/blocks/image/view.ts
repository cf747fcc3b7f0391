// The node view of a Markdown image: the image with its source parked for the media display, and
// a placeholder with the alt text that the style sheet shows while the image is broken.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { NodeView, NodeViewConstructor, ViewMutationRecord } from '@milkdown/kit/prose/view';
import { stringAttr } from '../../core/schema-types';
import { IMAGE_ALT_CLASS, PARKED_SRC } from '../../render/media-source';

function sameImage(a: ProseNode, b: ProseNode): boolean {
  return (
    a.type === b.type &&
    stringAttr(a.attrs['src']) === stringAttr(b.attrs['src']) &&
    stringAttr(a.attrs['alt']) === stringAttr(b.attrs['alt']) &&
    stringAttr(a.attrs['title']) === stringAttr(b.attrs['title'])
  );
}

export class ImageView implements NodeView {
  readonly dom: HTMLElement;

  constructor(private node: ProseNode) {
    this.dom = document.createElement('span');
    this.dom.className = 'md-image';
    const img = document.createElement('img');
    img.setAttribute('referrerpolicy', 'no-referrer');
    const alt = stringAttr(node.attrs['alt']);
    img.alt = alt;
    const title = stringAttr(node.attrs['title']);
    if (title !== '') img.title = title;
    img.setAttribute(PARKED_SRC, stringAttr(node.attrs['src']));
    const placeholder = document.createElement('span');
    placeholder.className = IMAGE_ALT_CLASS;
    placeholder.textContent = alt === '' ? 'image' : alt;
    this.dom.append(img, placeholder);
  }

  update(node: ProseNode): boolean {
    if (!sameImage(node, this.node)) return false;
    this.node = node;
    return true;
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    return mutation.type !== 'selection';
  }
}

export const imageView: NodeViewConstructor = (node) => new ImageView(node);
