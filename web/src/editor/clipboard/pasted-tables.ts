// Pasted tables become plain grids the Markdown table can hold: the first row is the header, every
// cell one line of inline content, spans laid out as empty cells.

export const BLOCK_ELEMENTS = new Set([
  'address', 'article', 'aside', 'blockquote', 'caption', 'center', 'dd', 'details', 'div', 'dl', 'dt',
  'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr',
  'li', 'main', 'nav', 'ol', 'p', 'pre', 'section', 'summary', 'table', 'tbody', 'td', 'tfoot', 'th',
  'thead', 'tr', 'ul',
]);

const MAX_COLSPAN = 100;

export function isBlockElement(node: Node): boolean {
  return node.nodeType === 1 && BLOCK_ELEMENTS.has((node as Element).localName);
}

function isBlankRun(run: Node[]): boolean {
  return run.every((node) => node.nodeType === 3 && (node.textContent ?? '').trim() === '');
}

/** The runs of inline nodes of an element, cut at every block element and every `br`. */
function inlineRuns(element: Node): Node[][] {
  const runs: Node[][] = [];
  let current: Node[] = [];
  const walk = (parent: Node): void => {
    for (const child of Array.from(parent.childNodes)) {
      const isBreak = child.nodeType === 1 && (child as Element).localName === 'br';
      if (isBlockElement(child) || isBreak) {
        runs.push(current);
        current = [];
        if (!isBreak) {
          walk(child);
          runs.push(current);
          current = [];
        }
      } else {
        current.push(child);
      }
    }
  };
  walk(element);
  runs.push(current);
  return runs.filter((run) => run.length > 0 && !isBlankRun(run));
}

export function whole(value: string | null, max: number): number {
  if (value === null) return 1;
  const number = Number(value.trim());
  if (!Number.isInteger(number)) return 1;
  return Math.min(Math.max(number, 1), max);
}

function childElements(parent: Element, names: readonly string[]): Element[] {
  const list: Element[] = [];
  for (let child = parent.firstElementChild; child; child = child.nextElementSibling) {
    if (names.includes(child.localName)) list.push(child);
  }
  return list;
}

/** The rows of a table in a table's order: header sections, its own and body rows, footer sections. */
export function tableRows(table: Element): Element[] {
  const head: Element[] = [];
  const body: Element[] = [];
  const foot: Element[] = [];
  for (let child = table.firstElementChild; child; child = child.nextElementSibling) {
    const name = child.localName;
    if (name === 'tr') body.push(child);
    else if (name === 'thead') head.push(...childElements(child, ['tr']));
    else if (name === 'tbody') body.push(...childElements(child, ['tr']));
    else if (name === 'tfoot') foot.push(...childElements(child, ['tr']));
  }
  return [...head, ...body, ...foot];
}

/** The row's width in columns: its cells' column spans added up. */
export function rowWidth(row: Element): number {
  let width = 0;
  for (const cell of childElements(row, ['td', 'th'])) width += whole(cell.getAttribute('colspan'), MAX_COLSPAN);
  return width;
}

/** The rows laid onto a grid: each slot holds the cell that starts there, null where a span covers it. */
function layOut(rows: readonly Element[]): Array<Array<Element | null | undefined>> {
  const grid: Array<Array<Element | null | undefined>> = rows.map(() => []);
  rows.forEach((row, r) => {
    let col = 0;
    for (const cell of childElements(row, ['td', 'th'])) {
      const line = grid[r]!;
      while (line[col] !== undefined) col++;
      const colspan = whole(cell.getAttribute('colspan'), MAX_COLSPAN);
      const rowspan = whole(cell.getAttribute('rowspan'), rows.length - r);
      for (let dr = 0; dr < rowspan; dr++) {
        for (let dc = 0; dc < colspan; dc++) grid[r + dr]![col + dc] = dr === 0 && dc === 0 ? cell : null;
      }
      col += colspan;
    }
  });
  return grid;
}

/** A plain row of `width` cells for a grid line, each cell's content flattened to one line. */
function plainRow(doc: Document, line: ReadonlyArray<Element | null | undefined>, width: number, header: boolean): Element {
  const row = doc.createElement('tr');
  for (let c = 0; c < width; c++) {
    const cell = doc.createElement(header ? 'th' : 'td');
    const source = line[c];
    if (source) {
      inlineRuns(source).forEach((run, index) => {
        if (index > 0) cell.append(' ');
        cell.append(...run);
      });
    }
    row.append(cell);
  }
  return row;
}

/** Body rows (no header) built from cleaned rows without row spans, as the table's rebuild builds them. */
export function plainRows(rows: readonly Element[], width: number): Element[] {
  const doc = rows[0]?.ownerDocument;
  return doc ? layOut(rows).map((line) => plainRow(doc, line, width, false)) : [];
}

/** Rebuilds the table in place; answers the new table, or null when it had no cells. */
function rebuildTable(table: Element, minWidth: number): Element | null {
  const doc = table.ownerDocument;
  // Worked on outside the document: moving nodes out of a detached tree is cheap.
  const place = doc.createComment('');
  table.replaceWith(place);
  const rows = tableRows(table);
  const grid = layOut(rows);
  const width = grid.reduce((max, line) => Math.max(max, line.length), minWidth);
  const caption = childElements(table, ['caption'])[0];
  if (caption && (caption.textContent ?? '').trim() !== '') {
    const paragraph = doc.createElement('p');
    for (const run of inlineRuns(caption)) paragraph.append(...run);
    place.before(paragraph);
  }
  if (width === 0) {
    place.remove();
    return null;
  }
  const rebuilt = doc.createElement('table');
  grid.forEach((line, r) => rebuilt.append(plainRow(doc, line, width, r === 0)));
  place.replaceWith(rebuilt);
  return rebuilt;
}

/**
 * Rebuilds every table under the root, the last first, so that nested tables go before their
 * hosts. A table in `widths` is made at least that wide (rows of it are rebuilt elsewhere); the
 * answer maps each of those to its rebuilt table.
 */
export function rebuildTables(root: Element, widths: ReadonlyMap<Element, number> = new Map()): Map<Element, Element | null> {
  const rebuilt = new Map<Element, Element | null>();
  const tables = Array.from(root.querySelectorAll('table'));
  for (let i = tables.length - 1; i >= 0; i--) {
    const table = tables[i]!;
    const result = rebuildTable(table, widths.get(table) ?? 0);
    if (widths.has(table)) rebuilt.set(table, result);
  }
  return rebuilt;
}
