// The table group of the editor, in the order the editor registers it: the popover slice, the
// table keys, the cell-break rewrite, the toolbar and the writer's table padding. The toolbar runs
// the editor's commands through the runner it is handed.

import { $prose } from '@milkdown/kit/utils';
import { padTableDelimiters } from '../../read/remark';
import { tableCellBreaksPlugin } from './cell-breaks';
import { tableKeysPlugin } from './keys';
import { tablePopoverCtx } from './run';
import { tableToolbarPlugin, type CommandRunner } from './toolbar';

export function tableGroup(runCommand: CommandRunner) {
  return [
    tablePopoverCtx,
    $prose((ctx) => tableKeysPlugin(ctx)),
    $prose(() => tableCellBreaksPlugin()),
    $prose((ctx) => tableToolbarPlugin(ctx, runCommand)),
    padTableDelimiters,
  ];
}
