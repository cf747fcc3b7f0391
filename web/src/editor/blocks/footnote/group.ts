// The footnote extensions of the editor, in this order: the definition view, the `footnotes`
// plugin, the definition input rule, jumps and the popup.
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { footnoteDefinitionSchema } from '@milkdown/kit/preset/gfm';
import { $inputRule, $prose, $view } from '@milkdown/kit/utils';
import { footnoteDefinitionRule } from './commands';
import { footnoteJumpPlugin } from './jump';
import { footnotePreviewPlugin } from './preview/popup';
import { footnotesPlugin } from '../../core/footnote-references';
import { footnoteDefinitionView } from './view';

export const footnoteGroup: MilkdownPlugin[] = [
  $view(footnoteDefinitionSchema.node, () => footnoteDefinitionView),
  $prose(() => footnotesPlugin()),
  $inputRule(() => footnoteDefinitionRule()),
  $prose(() => footnoteJumpPlugin()),
  $prose(() => footnotePreviewPlugin()),
].flat();
