// Emoji in the rendered view: the emoji character for the node's short name, or the short code
// between colons while the name table is not loaded (or does not know the name). A view drawn
// before the table arrived draws again when it does.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { NodeView, NodeViewConstructor } from '@milkdown/kit/prose/view';
import { $view } from '@milkdown/kit/utils';
import { emojiNamesLoaded, emojiText, loadEmojiNames, onEmojiNamesLoaded } from '../../core/emoji';
import { emojiSchema } from '../../core/schema';

export class EmojiView implements NodeView {
  readonly dom: HTMLElement;
  private stopListening: (() => void) | null = null;

  constructor(private node: ProseNode) {
    this.dom = document.createElement('span');
    this.dom.className = 'md-emoji';
    this.dom.dataset['type'] = 'emoji';
    this.render();
    if (!emojiNamesLoaded()) {
      this.stopListening = onEmojiNamesLoaded(() => {
        this.stop();
        this.render();
      });
      void loadEmojiNames();
    }
  }

  private render(): void {
    const name = this.node.attrs['name'];
    const text = typeof name === 'string' ? name : '';
    this.dom.dataset['name'] = text;
    this.dom.textContent = emojiText(text);
  }

  private stop(): void {
    this.stopListening?.();
    this.stopListening = null;
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.stop();
  }
}

export const emojiView: NodeViewConstructor = (node) => new EmojiView(node);

export const emojiViewPlugin = $view(emojiSchema.node, () => emojiView);
