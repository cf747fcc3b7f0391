// What the table operations know of a table: its limits, where the selection stands in it, and
// small readers shared with the typing rules and the HTML views.

import type { Node as ProseNode, ResolvedPos } from '@milkdown/kit/prose/model';
import type { Command, EditorState, Transaction } from '@milkdown/kit/prose/state';
import { CellSelection, TableMap, cellAround, selectedRect, type TableRect } from '@milkdown/kit/prose/tables';

export interface TableSize {
  cols: number;
  rows: number;
}

/** Row counts include the header row. */
export const tableLimits = { minCols: 1, maxCols: 30, minRows: 1, maxRows: 200 } as const;

export interface TableContext {
  rect: TableRect;
  tablePos: number;
  row: number;
  col: number;
}

function roleOf(node: ProseNode): unknown {
  return node.type.spec['tableRole'];
}

/** Depth of the innermost cell around the position, or -1. */
export function cellDepth($pos: ResolvedPos): number {
  for (let depth = $pos.depth; depth > 0; depth--) {
    const role = roleOf($pos.node(depth));
    if (role === 'cell' || role === 'header_cell') return depth;
  }
  return -1;
}

function rowDepth($pos: ResolvedPos): number {
  for (let depth = $pos.depth; depth > 0; depth--) {
    if (roleOf($pos.node(depth)) === 'row') return depth;
  }
  return -1;
}

/** Where the selection head stands in its table, or null outside one. */
export function tableContext(state: EditorState): TableContext | null {
  const { selection } = state;
  if (rowDepth(selection.$head) < 0) return null;
  const $cell = selection instanceof CellSelection ? selection.$headCell : cellAround(selection.$head);
  if (!$cell) return null;
  let rect: TableRect;
  try {
    rect = selectedRect(state);
  } catch {
    return null;
  }
  const found = rect.map.findCell($cell.pos - rect.tableStart);
  return { rect, tablePos: rect.tableStart - 1, row: found.top, col: found.left };
}

/** Columns and rows of the table around the selection. */
export function tableSize(state: EditorState): TableSize | null {
  const context = tableContext(state);
  return context ? { cols: context.rect.map.width, rows: context.rect.map.height } : null;
}

/** Whether the selection is a cell selection or either end lies in a table cell. */
export function selectionInTable(state: EditorState): boolean {
  const { selection } = state;
  return selection instanceof CellSelection || cellDepth(selection.$from) >= 0 || cellDepth(selection.$to) >= 0;
}

function clampOne(value: number, min: number, max: number): number {
  if (!Number.isFinite(value)) return min;
  return Math.min(Math.max(Math.floor(value + 0.5), min), max);
}

/**
 * The wanted size made whole and limited. A table loaded larger than the limits keeps its size in
 * the dimension the user did not change: the upper limit is never below the current size.
 */
export function clampTableSize(current: TableSize, wanted: TableSize): TableSize & { colDelta: number; rowDelta: number } {
  const cols = clampOne(wanted.cols, tableLimits.minCols, Math.max(tableLimits.maxCols, current.cols));
  const rows = clampOne(wanted.rows, tableLimits.minRows, Math.max(tableLimits.maxRows, current.rows));
  return { cols, rows, colDelta: cols - current.cols, rowDelta: rows - current.rows };
}

/** The cell texts of a typed table row such as `| a | b |`, or null. */
export function parseTableRow(line: string): string[] | null {
  if (line.length < 2 || !line.startsWith('|') || !line.endsWith('|') || line.endsWith('\\|')) return null;
  const inner = line.slice(1, -1);
  const cells: string[] = [];
  let current = '';
  for (let i = 0; i < inner.length; i++) {
    const char = inner[i]!;
    if (char === '\\' && inner[i + 1] === '|') {
      current += '|';
      i++;
    } else if (char === '|') {
      cells.push(current.trim());
      current = '';
    } else {
      current += char;
    }
  }
  cells.push(current.trim());
  return cells;
}

/** Whether the value is the text of one `br` tag. */
export function isBreakHtml(value: unknown): boolean {
  return typeof value === 'string' && /^<br\s*\/?>$/i.test(value);
}

/** The transaction the command would dispatch on that state, or null. */
export function captureCommand(command: Command, state: EditorState): Transaction | null {
  let captured: Transaction | null = null;
  command(state, (tr) => {
    captured = tr;
  });
  return captured;
}

/** The table map of a table node. */
export function mapOf(table: ProseNode): TableMap {
  return TableMap.get(table);
}
