// The table popover slice: how the command runner opens the size popover of the table toolbar.

import { $ctx } from '@milkdown/kit/utils';

/** Opens the size popover for "insert" or "resize"; null while no toolbar exists. */
export type TablePopoverOpener = (kind: 'insert' | 'resize') => boolean;
export const tablePopoverCtx = $ctx<TablePopoverOpener | null, 'tablePopover'>(null, 'tablePopover');
