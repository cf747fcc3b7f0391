// The rows of a long pasted table, cleaned and read a group at a time. The first paste step cleans
// and parses the pasted HTML with the long table cut down to its first rows and its last one; the
// rows taken out are cleaned and parsed later, a group at a time, each group as the body rows of a
// table of its own. That reads them exactly as the clean-up and parse of the whole table do, as
// long as every row stands alone: no row spans, no nested tables, no marks or hidden parts around
// the table (takeMiddleRows checks; any other table is pasted at once).

import { Fragment, type DOMParser as ProseDOMParser, type Node as ProseNode, type Slice, type TagParseRule } from '@milkdown/kit/prose/model';
import { evenTable } from '../read/tables';
import { isDropped, READ_STYLE, type TakenRows } from './clean-html';
import { tableRows, whole } from './pasted-tables';

export type { TakenRows } from './clean-html';

/**
 * Pasted tables with at least this many rows go into the document in steps. Pasting a table costs
 * the page about a millisecond a row (reading, cleaning and showing its cells), so a table of 200
 * rows still goes in at once in about the time of a frame or two; longer ones would hold the page.
 */
export const LONG_TABLE_ROWS = 200;

/** Rows the first step of a long table's paste shows, the header row included. */
export const FIRST_STEP_ROWS = 60;

const MAX_COLSPAN = 100;
const PLAIN_WRAPPERS = new Set(['div', 'section', 'article', 'main', 'center']);

/** An element around the table that the clean-up and the parser leave without effect on its cells. */
function plainWrapper(element: Element): boolean {
  const name = element.localName;
  if (!PLAIN_WRAPPERS.has(name) && !name.includes('-')) return false;
  return !READ_STYLE.test(element.getAttribute('style') ?? '') && !isDropped(element);
}

/** The table's width in columns as its clean-up lays it out: the widest row of kept cells. */
function gridWidth(rows: readonly Element[]): number {
  let width = 0;
  for (const row of rows) {
    if (isDropped(row)) continue;
    let columns = 0;
    for (const cell of Array.from(row.children)) {
      if ((cell.localName === 'td' || cell.localName === 'th') && !isDropped(cell)) columns += whole(cell.getAttribute('colspan'), MAX_COLSPAN);
    }
    width = Math.max(width, columns);
  }
  return width;
}

/**
 * Takes the middle rows out of the longest table of the pasted HTML, before its clean-up, when it
 * has at least `minRows` rows whose clean-up and parse do not depend on one another: the first
 * `keepRows` and the last stay. Null when no table qualifies.
 */
export function takeMiddleRows(body: HTMLElement, minRows = LONG_TABLE_ROWS, keepRows = FIRST_STEP_ROWS): TakenRows | null {
  let table: Element | null = null;
  let rows: Element[] = [];
  for (const candidate of Array.from(body.querySelectorAll('table'))) {
    const found = tableRows(candidate);
    if (found.length > rows.length) {
      table = candidate;
      rows = found;
    }
  }
  if (!table || rows.length < minRows || rows.length <= keepRows + 1) return null;
  if (isDropped(table) || table.querySelector('table')) return null;
  for (const cell of Array.from(table.querySelectorAll('[rowspan]'))) {
    if (whole(cell.getAttribute('rowspan'), rows.length) > 1) return null;
  }
  for (let parent = table.parentElement; parent && parent !== body; parent = parent.parentElement) {
    if (!plainWrapper(parent)) return null;
  }
  const taken = rows.slice(keepRows, -1);
  const section = taken[0]!.parentElement!;
  if (!taken.every((row) => row.parentElement === section) || isDropped(section)) return null;
  const width = gridWidth(rows);
  // Taken out in one go: removing thousands of rows one by one costs far more, and so does moving
  // them out of their holder later, a group at a time (kept rows moved into an empty copy of the
  // holder instead doubled each later step's time).
  const range = body.ownerDocument.createRange();
  range.setStartBefore(taken[0]!);
  range.setEndAfter(taken[taken.length - 1]!);
  range.deleteContents();
  return { table, width, holders: section === table ? [table] : [section, table], rows: taken };
}

/**
 * Whether the HTML has at least `minRows` row tags: only then may it hold a table long enough to
 * go in by steps. Cheap enough for the paste event itself, before the HTML is parsed.
 */
export function mayHoldLongTable(html: string, minRows = LONG_TABLE_ROWS): boolean {
  const rowTag = /<tr[\s>/]/gi;
  let count = 0;
  while (rowTag.exec(html)) {
    if (++count >= minRows) return true;
  }
  return false;
}

function ruleMatches(rule: TagParseRule, element: Element): boolean {
  try {
    return element.matches(rule.tag);
  } catch {
    return false;
  }
}

/**
 * Whether the rows of a table inside this cleaned element parse alone as they do in place: the
 * element adds no mark to them, hides nothing and keeps no white space.
 */
export function neutralAncestor(parser: ProseDOMParser, element: Element): boolean {
  for (const any of parser.rules) {
    if (!('tag' in any) || typeof any.tag !== 'string') continue;
    const rule = any as TagParseRule;
    if (!ruleMatches(rule, element)) continue;
    if ('mark' in rule || rule.ignore || rule.skip || rule.preserveWhitespace || rule.closeParent) return false;
  }
  return true;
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

/**
 * A long table already read (from pasted Markdown) cut down to its first `keepRows` rows and its
 * last one, with the rows taken out, in order; null when it has fewer than `minRows` rows. Its rows
 * are evened out first, as the paste at once evens them.
 */
export function cutLongTable(table: ProseNode, minRows = LONG_TABLE_ROWS, keepRows = FIRST_STEP_ROWS): { table: ProseNode; rows: ProseNode[] } | null {
  if (table.childCount < minRows || table.childCount <= keepRows + 1) return null;
  const rows: ProseNode[] = [];
  evenTable(table).forEach((row) => rows.push(row));
  return { table: table.copy(Fragment.from([...rows.slice(0, keepRows), rows[rows.length - 1]!])), rows: rows.slice(keepRows, -1) };
}
