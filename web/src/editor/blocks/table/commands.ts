// The table operations behind the "table." commands and the table keys. Each is a plain editor
// command: it answers whether it applies and dispatches its change when given a dispatch function.

import { Fragment, type Node as ProseNode, type NodeType, type Schema } from '@milkdown/kit/prose/model';
import { Selection, TextSelection, type Command, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { CellSelection, TableMap, addColumn, cellAround, deleteColumn, deleteRow } from '@milkdown/kit/prose/tables';
import { captureCommand, cellDepth, clampTableSize, tableContext, tableLimits, type TableSize } from '../../core/table-model';

export type Alignment = 'left' | 'center' | 'right';

interface TableTypes {
  table: NodeType;
  headerRow: NodeType;
  row: NodeType;
  header: NodeType;
  cell: NodeType;
  paragraph: NodeType;
}

function tableTypes(schema: Schema): TableTypes | null {
  const { table, table_header_row: headerRow, table_row: row, table_header: header, table_cell: cell, paragraph } = schema.nodes;
  if (!table || !headerRow || !row || !header || !cell || !paragraph) return null;
  return { table, headerRow, row, header, cell, paragraph };
}

function newCell(type: NodeType, types: TableTypes, alignment: unknown = null): ProseNode {
  return type.create({ alignment }, types.paragraph.create());
}

function headerAlignments(table: ProseNode): unknown[] {
  const list: unknown[] = [];
  table.firstChild?.forEach((cell) => list.push(cell.attrs['alignment'] ?? null));
  return list;
}

/** A body row with one empty cell per header cell, each aligned like its header cell. */
function newBodyRow(table: ProseNode, types: TableTypes): ProseNode {
  const cells = headerAlignments(table).map((alignment) => newCell(types.cell, types, alignment));
  return types.row.create(null, cells);
}

/** Text caret at the end of the cell's text. */
function endOfCell(doc: ProseNode, cellPos: number): Selection {
  const cell = doc.nodeAt(cellPos);
  const end = cellPos + (cell ? cell.nodeSize - 1 : 1);
  return Selection.near(doc.resolve(Math.max(cellPos + 1, end - 1)), -1);
}

/** The caret at the end of the text of the cell at (row, col) of the table at `tablePos`, clamped. */
export function caretIntoCell(tr: Transaction, tablePos: number, row: number, col: number): Transaction {
  const table = tr.doc.nodeAt(tablePos);
  if (!table || table.type.spec['tableRole'] !== 'table') return tr;
  const map = TableMap.get(table);
  if (map.width === 0 || map.height === 0) return tr;
  const r = Math.min(Math.max(row, 0), map.height - 1);
  const c = Math.min(Math.max(col, 0), map.width - 1);
  const offset = map.map[r * map.width + c]!;
  return tr.setSelection(endOfCell(tr.doc, tablePos + 1 + offset));
}

function insideTable(state: EditorState): boolean {
  const $head = state.selection.$head;
  for (let depth = $head.depth; depth > 0; depth--) {
    if ($head.node(depth).type.spec['tableRole'] === 'table') return true;
  }
  return false;
}

export function insertTable(wanted: TableSize): Command {
  return (state, dispatch) => {
    const types = tableTypes(state.schema);
    if (!types || insideTable(state)) return false;
    const $head = state.selection.$head;
    if ($head.depth === 0 || !$head.parent.isTextblock) return false;
    const size = clampTableSize({ cols: tableLimits.minCols, rows: tableLimits.minRows }, wanted);
    const cells = (type: NodeType) => Array.from({ length: size.cols }, () => newCell(type, types));
    const rows = [types.headerRow.create(null, cells(types.header))];
    for (let i = 1; i < size.rows; i++) rows.push(types.row.create(null, cells(types.cell)));
    const table = types.table.create(null, rows);
    const parent = $head.node(-1);
    const index = $head.index(-1);
    const block = $head.parent;
    const tr = state.tr;
    let tablePos: number;
    if (block.type === types.paragraph && block.content.size === 0 && parent.canReplaceWith(index, index + 1, types.table)) {
      tablePos = $head.before();
      tr.replaceWith(tablePos, $head.after(), table);
    } else if (parent.canReplaceWith(index + 1, index + 1, types.table)) {
      tablePos = $head.after();
      tr.insert(tablePos, table);
    } else {
      return false;
    }
    if (dispatch) dispatch(caretIntoCell(tr, tablePos, 0, 0).scrollIntoView());
    return true;
  };
}

export function resizeTable(wanted: TableSize): Command {
  return (state, dispatch) => {
    const types = tableTypes(state.schema);
    const context = tableContext(state);
    if (!types || !context) return false;
    const { table, map } = context.rect;
    const size = clampTableSize({ cols: map.width, rows: map.height }, wanted);
    if (size.colDelta === 0 && size.rowDelta === 0) return false;
    const rows: ProseNode[] = [];
    table.forEach((row, _offset, index) => {
      if (index >= size.rows) return;
      const cells: ProseNode[] = [];
      row.forEach((cell, _o, cellIndex) => {
        if (cellIndex < size.cols) cells.push(cell);
      });
      const type = row.type === types.headerRow ? types.header : types.cell;
      while (cells.length < size.cols) cells.push(newCell(type, types));
      rows.push(row.copy(Fragment.from(cells)));
    });
    if (rows.length < size.rows) {
      const shaped = table.copy(Fragment.from(rows));
      while (rows.length < size.rows) rows.push(newBodyRow(shaped, types));
    }
    const tr = state.tr.replaceWith(context.tablePos + 1, context.tablePos + table.nodeSize - 1, rows);
    if (dispatch) dispatch(caretIntoCell(tr, context.tablePos, context.row, context.col).scrollIntoView());
    return true;
  };
}

function rowStart(table: ProseNode, tablePos: number, index: number): number {
  let pos = tablePos + 1;
  for (let i = 0; i < index && i < table.childCount; i++) pos += table.child(i).nodeSize;
  return pos;
}

export function insertTableRow(where: 'above' | 'below'): Command {
  return (state, dispatch) => {
    const types = tableTypes(state.schema);
    const context = tableContext(state);
    if (!types || !context) return false;
    const { rect } = context;
    const index = where === 'above' ? rect.top : rect.bottom;
    if (index === 0) return false;
    const tr = state.tr.insert(rowStart(rect.table, context.tablePos, index), newBodyRow(rect.table, types));
    if (dispatch) dispatch(caretIntoCell(tr, context.tablePos, index, context.col).scrollIntoView());
    return true;
  };
}

function setColumnAlignment(tr: Transaction, tablePos: number, cols: number[], alignment: unknown): void {
  const table = tr.doc.nodeAt(tablePos);
  if (!table) return;
  const map = TableMap.get(table);
  const seen = new Set<number>();
  for (let row = 0; row < map.height; row++) {
    for (const col of cols) {
      const offset = map.map[row * map.width + col];
      if (offset === undefined || seen.has(offset)) continue;
      seen.add(offset);
      const cell = table.nodeAt(offset);
      if (!cell || (cell.attrs['alignment'] ?? null) === alignment) continue;
      tr.setNodeMarkup(tablePos + 1 + offset, undefined, { ...cell.attrs, alignment });
    }
  }
}

export function insertTableColumn(where: 'before' | 'after'): Command {
  return (state, dispatch) => {
    const types = tableTypes(state.schema);
    const context = tableContext(state);
    if (!types || !context) return false;
    const { rect } = context;
    const index = where === 'before' ? rect.left : rect.right;
    const tr = state.tr;
    if (rect.table.childCount === 1) {
      const header = rect.table.firstChild!;
      let pos = context.tablePos + 2;
      for (let i = 0; i < index && i < header.childCount; i++) pos += header.child(i).nodeSize;
      tr.insert(pos, newCell(types.header, types));
    } else {
      addColumn(tr, rect, index);
    }
    setColumnAlignment(tr, context.tablePos, [index], null);
    if (dispatch) dispatch(caretIntoCell(tr, context.tablePos, context.row, index).scrollIntoView());
    return true;
  };
}

export const deleteTableRow: Command = (state, dispatch) => {
  const context = tableContext(state);
  if (!context || context.rect.top === 0) return false;
  const tr = captureCommand(deleteRow, state);
  if (!tr) return false;
  if (dispatch) dispatch(caretIntoCell(tr, context.tablePos, context.rect.top, context.col).scrollIntoView());
  return true;
};

export const deleteTableColumn: Command = (state, dispatch) => {
  const context = tableContext(state);
  if (!context) return false;
  const { rect } = context;
  if (rect.left === 0 && rect.right === rect.map.width) return false;
  const tr = captureCommand(deleteColumn, state);
  if (!tr) return false;
  if (dispatch) dispatch(caretIntoCell(tr, context.tablePos, context.row, rect.left).scrollIntoView());
  return true;
};

/** Aligns the selected columns, or takes the alignment away when they all have it already. */
export function alignTableColumns(alignment: Alignment): Command {
  return (state, dispatch) => {
    const context = tableContext(state);
    if (!context) return false;
    const { rect } = context;
    const cols: number[] = [];
    for (let col = rect.left; col < rect.right; col++) cols.push(col);
    const header = rect.table.firstChild;
    const all = cols.every((col) => {
      const cell = header && col < header.childCount ? header.child(col) : null;
      return cell?.attrs['alignment'] === alignment;
    });
    const tr = state.tr;
    setColumnAlignment(tr, context.tablePos, cols, all ? null : alignment);
    if (dispatch) dispatch(tr);
    return true;
  };
}

export const deleteTable: Command = (state, dispatch) => {
  const types = tableTypes(state.schema);
  const context = tableContext(state);
  if (!types || !context) return false;
  const { tablePos } = context;
  const table = context.rect.table;
  const $table = state.doc.resolve(tablePos);
  const last = $table.index() === $table.parent.childCount - 1;
  const tr = state.tr;
  if (!last) {
    tr.delete(tablePos, tablePos + table.nodeSize);
    tr.setSelection(Selection.near(tr.doc.resolve(Math.min(tablePos, tr.doc.content.size)), 1));
  } else {
    tr.replaceWith(tablePos, tablePos + table.nodeSize, types.paragraph.create());
    tr.setSelection(TextSelection.create(tr.doc, tablePos + 1));
  }
  if (dispatch) dispatch(tr.scrollIntoView());
  return true;
};

/** The head cell's row index and its index within the row. */
function headCell(state: EditorState): { row: number; index: number } | null {
  const { selection } = state;
  const $cell = selection instanceof CellSelection ? selection.$headCell : cellAround(selection.$head);
  if (!$cell) return null;
  return { row: $cell.index(-1), index: $cell.index() };
}

function cellPosAt(table: ProseNode, tablePos: number, row: number, index: number): number {
  const rowNode = table.child(row);
  let pos = rowStart(table, tablePos, row) + 1;
  for (let i = 0; i < index; i++) pos += rowNode.child(i).nodeSize;
  return pos;
}

function appendBodyRow(state: EditorState, types: TableTypes, tablePos: number, table: ProseNode, col: number, dispatch: (tr: Transaction) => void): void {
  const tr = state.tr.insert(tablePos + table.nodeSize - 1, newBodyRow(table, types));
  dispatch(caretIntoCell(tr, tablePos, table.childCount, col).scrollIntoView());
}

export function moveToCell(direction: 1 | -1): Command {
  return (state, dispatch) => {
    const types = tableTypes(state.schema);
    const context = tableContext(state);
    if (!types || !context) return false;
    const head = headCell(state);
    if (!head) return false;
    const table = context.rect.table;
    let row = head.row;
    let index = head.index + direction;
    while (row >= 0 && row < table.childCount && (index < 0 || index >= table.child(row).childCount)) {
      row += direction;
      if (row < 0 || row >= table.childCount) break;
      index = direction > 0 ? 0 : table.child(row).childCount - 1;
    }
    if (row < 0) return true;
    if (!dispatch) return true;
    if (row >= table.childCount) {
      appendBodyRow(state, types, context.tablePos, table, 0, dispatch);
      return true;
    }
    dispatch(state.tr.setSelection(endOfCell(state.doc, cellPosAt(table, context.tablePos, row, index))).scrollIntoView());
    return true;
  };
}

export const moveToCellBelow: Command = (state, dispatch) => {
  const types = tableTypes(state.schema);
  const context = tableContext(state);
  if (!types || !context) return false;
  const head = headCell(state);
  if (!head) return false;
  const table = context.rect.table;
  if (!dispatch) return true;
  if (head.row === table.childCount - 1) {
    appendBodyRow(state, types, context.tablePos, table, head.index, dispatch);
    return true;
  }
  const below = table.child(head.row + 1);
  if (below.childCount === 0) return true;
  const index = Math.min(head.index, below.childCount - 1);
  dispatch(state.tr.setSelection(endOfCell(state.doc, cellPosAt(table, context.tablePos, head.row + 1, index))).scrollIntoView());
  return true;
};

/** A line break inside a cell is written as inline "<br>". */
export const insertCellBreak: Command = (state, dispatch) => {
  const html = state.schema.nodes['html'];
  const { selection } = state;
  if (!html || selection instanceof CellSelection || cellDepth(selection.$from) < 0) return false;
  if (dispatch) dispatch(state.tr.replaceSelectionWith(html.create({ value: '<br>' }), false).scrollIntoView());
  return true;
};

export const addParagraphAfterTable: Command = (state, dispatch) => {
  const types = tableTypes(state.schema);
  const context = tableContext(state);
  if (!types || !context) return false;
  const $table = state.doc.resolve(context.tablePos);
  if ($table.index() !== $table.parent.childCount - 1) return false;
  const after = context.tablePos + context.rect.table.nodeSize;
  if (!$table.parent.canReplaceWith($table.parent.childCount, $table.parent.childCount, types.paragraph)) return false;
  if (dispatch) {
    const tr = state.tr.insert(after, types.paragraph.create());
    dispatch(tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView());
  }
  return true;
};

/** The command of a "table." id, or null for ids that are not plain table operations. */
export function tableCommand(id: string): Command | null {
  switch (id) {
    case 'table.rowAbove':
      return insertTableRow('above');
    case 'table.rowBelow':
      return insertTableRow('below');
    case 'table.colBefore':
      return insertTableColumn('before');
    case 'table.colAfter':
      return insertTableColumn('after');
    case 'table.deleteRow':
      return deleteTableRow;
    case 'table.deleteCol':
      return deleteTableColumn;
    case 'table.alignLeft':
      return alignTableColumns('left');
    case 'table.alignCenter':
      return alignTableColumns('center');
    case 'table.alignRight':
      return alignTableColumns('right');
    case 'table.delete':
      return deleteTable;
    default:
      return null;
  }
}
