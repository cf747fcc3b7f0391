// The rows of a long pasted table, read a group at a time. The first paste step parses the cleaned
// HTML with the long table cut down to its first rows and its last one; the rows taken out are
// parsed later, a group at a time, each group as the body rows of a table of its own, which reads
// them exactly as the parse of the whole table does (every cleaned row stands alone: plain `td`
// cells of inline content).

import { Fragment, type Slice, type DOMParser as ProseDOMParser, type Node as ProseNode, type TagParseRule } from '@milkdown/kit/prose/model';

/**
 * Pasted tables with at least this many rows go into the document in steps. Pasting a table costs
 * the page about a millisecond a row (reading, cleaning and showing its cells), so a table of 200
 * rows still goes in at once in about the time of a frame or two; longer ones would hold the page.
 */
export const LONG_TABLE_ROWS = 200;

/** Rows the first step of a long table's paste shows, the header row included. */
export const FIRST_STEP_ROWS = 60;

/** The rows of a long table taken out of the cleaned HTML, in order, and where they belong. */
export interface TakenRows {
  table: Element;
  /** The row the taken rows stood before: the table's last row. */
  before: Element;
  rows: Element[];
  /** How many tables come before this one in the cleaned HTML. */
  index: number;
}

function ruleMatches(rule: TagParseRule, element: Element): boolean {
  try {
    return element.matches(rule.tag);
  } catch {
    return false;
  }
}

/**
 * Whether the rows of a table inside this element parse alone as they do in place: the element
 * adds no mark to them, hides nothing and keeps no white space.
 */
function neutralAncestor(parser: ProseDOMParser, element: Element): boolean {
  for (const any of parser.rules) {
    if (!('tag' in any) || typeof any.tag !== 'string') continue;
    const rule = any as TagParseRule;
    if (!ruleMatches(rule, element)) continue;
    if ('mark' in rule || rule.ignore || rule.skip || rule.preserveWhitespace || rule.closeParent) return false;
  }
  return true;
}

/**
 * Takes the middle rows out of the cleaned HTML's longest table when it has at least `minRows`
 * rows: the first `keepRows` and the last stay. Null when no table is that long or its rows might
 * not parse alone as in place.
 */
export function takeMiddleRows(body: HTMLElement, parser: ProseDOMParser, minRows = LONG_TABLE_ROWS, keepRows = FIRST_STEP_ROWS): TakenRows | null {
  const tables = Array.from(body.querySelectorAll('table'));
  let index = -1;
  let longest = 0;
  tables.forEach((table, i) => {
    const count = table.childElementCount;
    if (count > longest) {
      longest = count;
      index = i;
    }
  });
  if (index < 0 || longest < minRows || longest <= keepRows + 1) return null;
  const table = tables[index]!;
  // The cleaned table is plain rows; the first alone holds header cells.
  const rows = Array.from(table.children);
  if (!rows.every((row, i) => row.localName === 'tr' && (i === 0 || row.querySelector('th') === null))) return null;
  for (let parent = table.parentElement; parent && parent !== body; parent = parent.parentElement) {
    if (!neutralAncestor(parser, parent)) return null;
  }
  const taken = rows.slice(keepRows, -1);
  for (const row of taken) row.remove();
  return { table, before: rows[rows.length - 1]!, rows: taken, index };
}

/** Puts taken rows back where they were. */
export function putBack(taken: TakenRows): void {
  taken.before.before(...taken.rows);
}

/** The body rows of a table holding the given cleaned rows (which move into it). */
export function parseRows(parser: ProseDOMParser, rows: readonly Element[]): ProseNode[] {
  const doc = rows[0]?.ownerDocument;
  if (!doc) return [];
  const holder = doc.createElement('div');
  const table = doc.createElement('table');
  // A header row first, so that the rows read as body rows, as they do in place; a row last, which
  // the slice leaves open, so that every row read is closed and complete.
  const header = doc.createElement('tr');
  header.append(doc.createElement('th'));
  const trailer = doc.createElement('tr');
  trailer.append(doc.createElement('td'));
  table.append(header, ...rows, trailer);
  holder.append(table);
  const parsed = parser.parseSlice(holder).content.firstChild;
  if (!parsed || parsed.type.spec['tableRole'] !== 'table' || parsed.childCount !== rows.length + 2) {
    throw new Error('The rows of the pasted table could not be read.');
  }
  const nodes: ProseNode[] = [];
  parsed.forEach((row, _offset, i) => {
    if (i > 0 && i <= rows.length) nodes.push(row);
  });
  return nodes;
}

/** The `index`th table of the slice, in document order; null when there is none. */
export function tableOfSlice(slice: Slice, index: number): ProseNode | null {
  let seen = 0;
  let found: ProseNode | null = null;
  slice.content.descendants((node) => {
    if (found) return false;
    if (node.type.spec['tableRole'] === 'table') {
      if (seen++ === index) found = node;
      return false;
    }
    return !node.isTextblock;
  });
  return found;
}

/** The table with `rows` inserted before its last row. */
export function withRows(table: ProseNode, rows: readonly ProseNode[]): ProseNode {
  const last = table.childCount - 1;
  return table.copy(table.content.cut(0, table.content.size - table.child(last).nodeSize).append(Fragment.from(rows)).addToEnd(table.child(last)));
}
