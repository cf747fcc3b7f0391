// Tab, Shift+Tab, Enter and Shift+Enter inside tables, and the way out of a table that ends the document.

import type { Ctx } from '@milkdown/kit/ctx';
import { Plugin, PluginKey, TextSelection, type Command } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { keyName } from 'w3c-keyname';
import { addParagraphAfterTable, insertCellBreak, moveToCell, moveToCellBelow } from './commands';
import { captureCommand, tableContext } from '../../core/table-model';
import { runTableOperation } from '../../typing/closed-run';

export const tableKeysKey = new PluginKey('table-keys');

/** A change of the document runs as a table operation; a move of the selection is dispatched as it is. */
function runKeyCommand(ctx: Ctx, view: EditorView, command: Command): void {
  const tr = captureCommand(command, view.state);
  if (!tr) return;
  if (tr.docChanged) runTableOperation(ctx, command);
  else view.dispatch(tr.scrollIntoView());
}

function leavesTableAtEnd(view: EditorView, event: KeyboardEvent): boolean {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowRight') return false;
  if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey || event.isComposing || view.composing) return false;
  const { state } = view;
  const { selection } = state;
  if (!(selection instanceof TextSelection) || !selection.empty) return false;
  const context = tableContext(state);
  if (!context) return false;
  const table = context.rect.table;
  const $table = state.doc.resolve(context.tablePos);
  if ($table.index() !== $table.parent.childCount - 1) return false;
  const $head = selection.$head;
  if (context.row !== table.childCount - 1) return false;
  if (event.key === 'ArrowDown') return view.endOfTextblock('down');
  const lastColumn = context.col === context.rect.map.width - 1;
  return lastColumn && $head.parentOffset === $head.parent.content.size;
}

export function tableKeysPlugin(ctx: Ctx): Plugin {
  return new Plugin({
    key: tableKeysKey,
    props: {
      handleDOMEvents: {
        keydown(view, event) {
          if (!leavesTableAtEnd(view, event)) return false;
          if (!runTableOperation(ctx, addParagraphAfterTable)) return false;
          event.preventDefault();
          return true;
        },
      },
      handleKeyDown(view, event) {
        if (event.isComposing || view.composing || event.ctrlKey || event.metaKey || event.altKey) return false;
        if (!tableContext(view.state)) return false;
        // keyName: the web view names Shift+Tab "Unidentified"; the key code still says Tab.
        if (keyName(event) === 'Tab') {
          runKeyCommand(ctx, view, moveToCell(event.shiftKey ? -1 : 1));
          return true;
        }
        if (event.key === 'Enter') {
          // Like Tab and Enter, the break closes the open source regions first: a break put into
          // a region's source text would be lost when the region is read back.
          runKeyCommand(ctx, view, event.shiftKey ? insertCellBreak : moveToCellBelow);
          return true;
        }
        return false;
      },
    },
  });
}
