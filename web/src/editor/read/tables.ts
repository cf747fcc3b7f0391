import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';

/** Evens out ragged tables: every row gets as many cells as the longest, aligned like the header. */
export function normaliseTables(doc: ProseNode): ProseNode {
  const content = evenTablesIn(doc.content);
  return content === doc.content ? doc : doc.copy(content);
}

/** The blocks with every table among them, at any depth, even; the same fragment where all were. */
export function evenTablesIn(fragment: Fragment): Fragment {
  let changed = false;
  const nodes: ProseNode[] = [];
  fragment.forEach((node) => {
    let next = node;
    if (node.type.spec['tableRole'] === 'table') {
      next = evenTable(node);
    } else if (!node.isTextblock && node.childCount > 0) {
      const content = evenTablesIn(node.content);
      if (content !== node.content) next = node.copy(content);
    }
    changed ||= next !== node;
    nodes.push(next);
  });
  return changed ? Fragment.from(nodes) : fragment;
}

/** The table with every row as wide as the longest, the added cells aligned like the header. */
export function evenTable(table: ProseNode): ProseNode {
  let width = 0;
  table.forEach((row) => {
    width = Math.max(width, row.childCount);
  });
  let ragged = false;
  table.forEach((row) => {
    if (row.childCount < width) ragged = true;
  });
  if (!ragged) return table;
  const header = table.firstChild;
  const alignments: Array<string | undefined> = [];
  header?.forEach((cell) => alignments.push(cell.attrs['alignment'] as string));
  const rows: ProseNode[] = [];
  table.forEach((row, _offset, rowIndex) => {
    const cellType = row.firstChild?.type ?? row.type.contentMatch.defaultType;
    const cells: ProseNode[] = [];
    row.forEach((cell, _o, index) => {
      const alignment = alignments[index];
      if (rowIndex > 0 && alignment !== undefined && cell.attrs['alignment'] !== alignment) {
        cells.push(cell.type.create({ ...cell.attrs, alignment }, cell.content, cell.marks));
      } else {
        cells.push(cell);
      }
    });
    for (let index = row.childCount; index < width; index++) {
      if (!cellType) break;
      const alignment = alignments[index];
      const attrs = alignment !== undefined ? { alignment } : undefined;
      const cell = cellType.createAndFill(attrs);
      if (cell) cells.push(cell);
    }
    rows.push(row.copy(Fragment.from(cells)));
  });
  return table.copy(Fragment.from(rows));
}

export { cellDepth, isBreakHtml } from '../core/table-model';
