// Which math blocks are being edited (their TeX source shows above the formula while the
// selection is in them), and the arrow keys that step from a neighbouring block into one.
import { type Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { sourceBlockEditingPlugin, type SourceBlockEditingState } from '../source-block-editing';

export const mathEditingKey = new PluginKey<SourceBlockEditingState>('math-editing');

export function mathEditingPlugin(): Plugin<SourceBlockEditingState> {
  return sourceBlockEditingPlugin(mathEditingKey, 'math_block', 'md-math-editing');
}
