// The front matter block: a label saying YAML or TOML over the text, edited as plain text. Each
// redraw the guard asks for builds the block's DOM anew.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { Decoration, NodeView, NodeViewConstructor } from '@milkdown/kit/prose/view';
import { fenceOf } from '../../core/frontmatter';
import { frontmatterRedrawOf } from './guard';

export class FrontmatterView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly redraw: number;

  constructor(
    private node: ProseNode,
    decorations: readonly Decoration[],
  ) {
    this.redraw = frontmatterRedrawOf(decorations);
    this.dom = document.createElement('div');
    this.dom.className = 'frontmatter';
    const label = document.createElement('span');
    label.className = 'frontmatter-label';
    label.contentEditable = 'false';
    label.textContent = fenceOf(node) === '+++' ? 'TOML' : 'YAML';
    const pre = document.createElement('pre');
    pre.spellcheck = false;
    this.contentDOM = document.createElement('code');
    pre.append(this.contentDOM);
    this.dom.append(label, pre);
  }

  update(node: ProseNode, decorations: readonly Decoration[]): boolean {
    if (node.type !== this.node.type || fenceOf(node) !== fenceOf(this.node)) return false;
    if (frontmatterRedrawOf(decorations) !== this.redraw) return false;
    this.node = node;
    return true;
  }
}

export const frontmatterView: NodeViewConstructor = (node, _view, _getPos, decorations) => new FrontmatterView(node, decorations);
