// A hard line break can never stay inside a table cell: the writer has no form for it there, so
// it becomes inline "<br>" HTML.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { isHistoryTransaction } from '@milkdown/kit/prose/history';
import { changedRange } from '../../core/changed-range';
import { isBreakHtml } from '../../core/table-model';

export const tableCellBreaksKey = new PluginKey('table-cell-breaks');

function isCell(node: ProseNode): boolean {
  const role = node.type.spec['tableRole'];
  return role === 'cell' || role === 'header_cell';
}

/** Turns the hard breaks of the cells between `from` and `to` into "<br>"; null when nothing changed. */
export function convertCellBreaks(state: EditorState, from: number, to: number): Transaction | null {
  const html = state.schema.nodes['html'];
  if (!html) return null;
  const size = state.doc.content.size;
  const end = Math.min(Math.max(to, from + 1), size);
  const start = Math.min(Math.max(from, 0), size);
  const cells: Array<{ node: ProseNode; pos: number }> = [];
  state.doc.nodesBetween(start, end, (node, pos) => {
    if (isCell(node)) {
      cells.push({ node, pos });
      return false;
    }
    return true;
  });
  const tr = state.tr;
  for (let i = cells.length - 1; i >= 0; i--) {
    const { node, pos } = cells[i]!;
    const paragraph = node.firstChild;
    if (!paragraph || !paragraph.isTextblock) continue;
    const contentStart = pos + 2;
    const breaks: number[] = [];
    paragraph.forEach((child, offset) => {
      if (child.type.name === 'hardbreak') breaks.push(contentStart + offset);
    });
    for (let b = breaks.length - 1; b >= 0; b--) {
      tr.replaceWith(breaks[b]!, breaks[b]! + 1, html.create({ value: '<br>' }));
    }
    // A cell holding only a break is left empty. Judged on the cell as it was, since looking it up
    // again would cost time in proportion to the table's rows for every cell.
    const only = paragraph.childCount === 1 ? paragraph.firstChild! : null;
    if (only && (only.type.name === 'hardbreak' || (only.type === html && isBreakHtml(only.attrs['value'])))) {
      const inside = tr.mapping.map(pos) + 2;
      tr.delete(inside, inside + 1);
    }
  }
  return tr.docChanged ? tr : null;
}

export function tableCellBreaksPlugin(): Plugin {
  return new Plugin({
    key: tableCellBreaksKey,
    appendTransaction(transactions, oldState, newState) {
      if (!transactions.some((tr) => tr.docChanged && !isHistoryTransaction(tr))) return null;
      const range = changedRange(oldState.doc, newState.doc);
      return range && convertCellBreaks(newState, range.from, range.to);
    },
  });
}
