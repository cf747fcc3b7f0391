// Which HTML blocks are being edited (their source shows while the selection is in them), and the
// arrow keys that step from a neighbouring block into one.
import { type Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { sourceBlockEditingPlugin, type SourceBlockEditingState } from '../source-block-editing';

export const htmlEditingKey = new PluginKey<SourceBlockEditingState>('html-editing');

export function htmlEditingPlugin(): Plugin<SourceBlockEditingState> {
  return sourceBlockEditingPlugin(htmlEditingKey, 'html_block', 'md-html-editing');
}
