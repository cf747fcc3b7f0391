// The image extensions of the editor, registered as one list: the media display first, then the
// image node view.
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { imageSchema } from '@milkdown/kit/preset/commonmark';
import { $prose, $view } from '@milkdown/kit/utils';
import { mediaDisplayPlugin } from './display';
import { imageView } from './view';

export const imageGroup: MilkdownPlugin[] = [
  $prose((ctx) => mediaDisplayPlugin(ctx)),
  $view(imageSchema.node, () => imageView),
].flat();
