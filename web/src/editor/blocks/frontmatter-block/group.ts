// The front matter extensions of the editor, in this order: the node, its view, the guard, the keys.
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { $prose, $view } from '@milkdown/kit/utils';
import { frontmatterSchema } from '../../core/schema';
import { frontmatterGuardPlugin } from './guard';
import { frontmatterKeysPlugin } from './keys';
import { frontmatterView } from './view';

export const frontmatterGroup: MilkdownPlugin[] = [
  frontmatterSchema,
  $view(frontmatterSchema.node, () => frontmatterView),
  $prose(() => frontmatterGuardPlugin()),
  $prose(() => frontmatterKeysPlugin()),
].flat();
