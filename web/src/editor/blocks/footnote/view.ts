// The node view of a footnote definition: its reference text and ":" as a label with a back arrow,
// and the definition's blocks beside it.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorView, NodeView, NodeViewConstructor, ViewMutationRecord } from '@milkdown/kit/prose/view';
import { caretTo } from './jump';
import { labelOf, referencePosition } from '../../core/footnote-labels';
import { normaliseFootnoteLabel, referenceText } from '../../syntax/footnote-label';

export class FootnoteDefinitionView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly header: HTMLElement;

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
  ) {
    const label = labelOf(node);
    this.dom = document.createElement('div');
    this.dom.className = 'md-footnote';
    this.dom.dataset['label'] = label;
    this.header = document.createElement('span');
    this.header.className = 'md-footnote-label';
    this.header.contentEditable = 'false';
    this.header.textContent = `${referenceText(label)}:`;
    const back = document.createElement('span');
    back.className = 'md-footnote-back';
    back.title = 'Back to the reference';
    back.textContent = '↩';
    back.addEventListener('mousedown', (event) => {
      event.preventDefault();
      const reference = referencePosition(this.view.state.doc, normaliseFootnoteLabel(labelOf(this.node)));
      if (reference !== null) caretTo(this.view, reference + 1);
    });
    this.header.append(back);
    this.contentDOM = document.createElement('div');
    this.contentDOM.className = 'md-footnote-content';
    this.dom.append(this.header, this.contentDOM);
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type || labelOf(node) !== labelOf(this.node)) return false;
    this.node = node;
    return true;
  }

  stopEvent(event: Event): boolean {
    return event.target instanceof Node && this.header.contains(event.target);
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    return mutation.type !== 'selection' && this.header.contains(mutation.target);
  }
}

export const footnoteDefinitionView: NodeViewConstructor = (node, view) => new FootnoteDefinitionView(node, view);
