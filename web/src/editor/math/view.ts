// Math blocks in the rendered view: the formula drawn by KaTeX, with the TeX source above it while
// the block is being edited (`math-editing`). The formula follows the source a short pause after
// the last change; a click on it opens the source with the caret at its end.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView, NodeView, NodeViewConstructor, ViewMutationRecord } from '@milkdown/kit/prose/view';
import { $prose, $view } from '@milkdown/kit/utils';
import { mathBlockSchema } from '../schema';
import { mathEditingPlugin } from './editing';
import { renderMath } from './render';

const PREVIEW_DELAY_MS = 150;

export class MathBlockView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  readonly preview: HTMLElement;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = 'md-math';
    this.dom.dataset['type'] = 'math_block';
    const source = document.createElement('pre');
    source.className = 'md-math-source';
    source.spellcheck = false;
    this.contentDOM = document.createElement('code');
    source.append(this.contentDOM);
    this.preview = document.createElement('div');
    this.preview.className = 'md-math-preview';
    this.preview.contentEditable = 'false';
    this.dom.append(source, this.preview);
    renderMath(this.preview, node.textContent, true);
    this.preview.addEventListener('mousedown', (event) => this.pressed(event));
  }

  private pressed(event: MouseEvent): void {
    if (event.button !== 0) return;
    const pos = this.getPos();
    if (pos === undefined) return;
    event.preventDefault();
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
        renderMath(this.preview, this.node.textContent, true);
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
  }
}

export const mathBlockView: NodeViewConstructor = (node, view, getPos) => new MathBlockView(node, view, getPos);

/** The math block's view and the `math-editing` plugin, registered together in the math group. */
export const mathBlockEditing = [$view(mathBlockSchema.node, () => mathBlockView), $prose(() => mathEditingPlugin())];
