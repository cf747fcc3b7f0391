// The HTML extensions of the editor, registered as one list in this order.
import { htmlSchema } from '@milkdown/kit/preset/commonmark';
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { $inputRule, $prose, $view } from '@milkdown/kit/utils';
import { htmlBlockSchema } from '../../core/schema';
import { htmlEditingPlugin } from './editing';
import { HtmlBlockReader, htmlReadPlugin } from '../../core/html-reread';
import { htmlReadTools } from './reader-tools';
import { htmlTagInputRule } from './tag-input';
import { htmlBlockView, inlineHtmlView } from './view';

export const htmlGroup: MilkdownPlugin[] = [
  $view(htmlSchema.node, () => inlineHtmlView),
  $view(htmlBlockSchema.node, () => htmlBlockView),
  $prose(() => htmlEditingPlugin()),
  $prose((ctx) => htmlReadPlugin(new HtmlBlockReader(htmlReadTools(ctx)))),
  $inputRule((ctx) => htmlTagInputRule(ctx)),
].flat();
