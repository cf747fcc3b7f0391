// Math blocks in the rendered view: the formula drawn by KaTeX, with the TeX source above it while
// the block is being edited (`math-editing`). The formula follows the source a short pause after
// the last change; a click on it opens the source with the caret at its end.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorView, NodeViewConstructor } from '@milkdown/kit/prose/view';
import { $prose, $view } from '@milkdown/kit/utils';
import { mathBlockSchema } from '../../core/schema';
import { mathEditingPlugin } from './editing';
import { renderMath } from '../../render/math-render';
import { SourcePreviewView } from '../source-preview-view';

export class MathBlockView extends SourcePreviewView {
  constructor(node: ProseNode, view: EditorView, getPos: () => number | undefined) {
    super(node, view, getPos, { block: 'md-math', type: 'math_block', source: 'md-math-source', preview: 'md-math-preview' });
    this.preview.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || this.getPos() === undefined) return;
      event.preventDefault();
      this.caretToEnd();
    });
  }

  protected render(text: string): void {
    renderMath(this.preview, text, true);
  }
}

export const mathBlockView: NodeViewConstructor = (node, view, getPos) => new MathBlockView(node, view, getPos);

/** The math block's view and the `math-editing` plugin, registered together in the math group. */
export const mathBlockEditing = [$view(mathBlockSchema.node, () => mathBlockView), $prose(() => mathEditingPlugin())];
