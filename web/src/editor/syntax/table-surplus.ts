import { backslashesBefore } from './chars';
import { endOffset, isParent, startOffset, type MdNode } from './tree';

// A table has the columns of its header and delimiter rows; the cells a body row holds beyond them
// are no cells of the table (GFM shows none). The row keeps them as the text they were written as,
// and that text is written back after the row's own cells, so nothing of the file is lost.

/**
 * Cuts every body row of the tree's tables to the header's cell count, noting on the row (its
 * `surplus`) the text of the cells cut: from the pipe that opens the first of them to the row's end.
 */
export function keepSurplusCells(tree: MdNode, source: string): void {
  const stack: MdNode[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (!isParent(node)) continue;
    if (node.type !== 'table') {
      stack.push(...node.children);
      continue;
    }
    const width = node.children[0]?.children?.length ?? 0;
    for (const row of node.children.slice(1)) {
      const cells = row.children ?? [];
      if (cells.length <= width) continue;
      const from = startOffset(cells[width]!);
      const to = endOffset(row);
      row.children = cells.slice(0, width);
      if (from !== undefined && to !== undefined && to > from) row['surplus'] = source.slice(from, to);
    }
  }
}

/**
 * A written row line with the surplus cells of its row put back after its own cells: the closing
 * pipe of the last cell, when the line has one, is the pipe the surplus text begins with.
 */
export function rowWithSurplus(line: string, surplus: string | null | undefined): string {
  if (!surplus) return line;
  const trimmed = line.replace(/[ \t]+$/, '');
  const closed = trimmed.endsWith('|') && backslashesBefore(trimmed, trimmed.length - 1) % 2 === 0;
  return (closed ? trimmed.slice(0, -1) : line) + surplus;
}

/** A written table (its lines as the table writer wrote them) with each body row's surplus cells put back. */
export function tableWithSurplus(text: string, table: MdNode): string {
  const rows = table.children ?? [];
  if (!rows.some((row) => typeof row['surplus'] === 'string')) return text;
  const lines = text.split('\n');
  // Line 0 is the header row and line 1 the delimiter row; body row k is on line k + 1.
  for (let k = 1; k < rows.length && k + 1 < lines.length; k++) {
    lines[k + 1] = rowWithSurplus(lines[k + 1]!, rows[k]!['surplus'] as string | undefined);
  }
  return lines.join('\n');
}
