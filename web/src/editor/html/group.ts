// The HTML extensions of the editor, registered as one list in this order.
import { htmlSchema } from '@milkdown/kit/preset/commonmark';
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { $prose, $view } from '@milkdown/kit/utils';
import { htmlBlockSchema } from '../schema';
import { htmlEditingPlugin } from './editing';
import { htmlBlockView, inlineHtmlView } from './view';

export const htmlGroup: MilkdownPlugin[] = [
  $view(htmlSchema.node, () => inlineHtmlView),
  $view(htmlBlockSchema.node, () => htmlBlockView),
  $prose(() => htmlEditingPlugin()),
].flat();
