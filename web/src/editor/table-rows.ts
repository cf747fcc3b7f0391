import type { ResolvedPos } from '@milkdown/kit/prose/model';

// Reading a typed table row, and finding the table cell around a position.

/** The trimmed cell texts of a line typed as a table row ("|a|b|"), or null. */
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

/** The depth of the innermost table cell or header cell around the position, or -1. */
export function cellDepth($pos: ResolvedPos): number {
  for (let depth = $pos.depth; depth > 0; depth--) {
    const role = $pos.node(depth).type.spec['tableRole'];
    if (role === 'cell' || role === 'header_cell') return depth;
  }
  return -1;
}
