// What a paste inserts: the clipboard's content read as a slice, and the transaction that puts
// it at the selection, inside tables cell by cell.

import type { Ctx } from '@milkdown/kit/ctx';
import { DOMParser as ProseDOMParser, Fragment, Slice, type Mark, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import { CellSelection, TableMap } from '@milkdown/kit/prose/tables';
import type { EditorView } from '@milkdown/kit/prose/view';
import { readPasted } from '../read/read';
import { nodeTypeOf } from '../core/schema-types';
import { evenTablesIn } from '../read/tables';
import { cellDepth } from '../core/table-model';
import { cleanPastedHtml } from './clean-html';
import { linkifyPasted } from './linkify';
import { isBlockElement } from './pasted-tables';
import { collapseAllRegions, markEditStep } from './regions';
import type { ClipboardContent } from './service';

export const lineEnds = (text: string): string => text.replace(/\r\n?/g, '\n');

/** The text of cleaned HTML, one line per block and per line break, so that paragraphs stay apart. */
function htmlText(body: HTMLElement): string {
  let text = '';
  const walk = (node: Node): void => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) {
        text += child.textContent ?? '';
      } else if (child.nodeType === 1) {
        const element = child as Element;
        if (element.localName === 'br') {
          text += '\n';
        } else if (isBlockElement(element)) {
          if (text !== '' && !text.endsWith('\n')) text += '\n';
          walk(element);
          if (text !== '' && !text.endsWith('\n')) text += '\n';
        } else {
          walk(element);
        }
      }
    }
  };
  walk(body);
  return text.replace(/\n+$/, '');
}

/** The clipboard's plain text: its text flavour, or else the text of its cleaned HTML. */
export function clipboardPlainText(content: ClipboardContent): string {
  if (content.text !== '') return lineEnds(content.text);
  if (content.html !== '') return lineEnds(htmlText(cleanPastedHtml(content.html)));
  return '';
}

const parsers = new WeakMap<Schema, ProseDOMParser>();

/** The schema's own DOM rules, preceded by one for images with a source. */
export function pasteParser(schema: Schema): ProseDOMParser {
  let parser = parsers.get(schema);
  if (!parser) {
    const image = schema.nodes['image'];
    const own = ProseDOMParser.fromSchema(schema).rules;
    const rules = image
      ? [
          {
            tag: 'img[src]',
            node: image.name,
            getAttrs: (dom: HTMLElement) => ({
              src: dom.getAttribute('src') ?? '',
              alt: dom.getAttribute('alt') ?? '',
              title: dom.getAttribute('title') ?? '',
            }),
          },
          ...own,
        ]
      : own;
    parser = new ProseDOMParser(schema, rules);
    parsers.set(schema, parser);
  }
  return parser;
}

function isCellNode(node: ProseNode): boolean {
  const role = node.type.spec['tableRole'];
  return role === 'cell' || role === 'header_cell';
}

/** The rows of table cells found in the slice, each entry a cell's content; null when none. */
export function tableGrid(slice: Slice): Fragment[][] | null {
  const rows: Fragment[][] = [];
  const walk = (fragment: Fragment): void => {
    fragment.forEach((node) => {
      const role = node.type.spec['tableRole'];
      if (role === 'row') {
        const cells: Fragment[] = [];
        node.forEach((cell) => cells.push(cell.content));
        rows.push(cells);
      } else if (isCellNode(node)) {
        if (rows.length === 0) rows.push([]);
        rows[rows.length - 1]!.push(node.content);
      } else {
        walk(node.content);
      }
    });
  };
  walk(slice.content);
  return rows.some((row) => row.length > 0) ? rows : null;
}

/** Fills the cells from the starting cell on with the grid's entries; the table never grows. */
export function pasteGrid(tr: Transaction, grid: Fragment[][]): Transaction {
  const { selection } = tr;
  let cellPos: number;
  if (selection instanceof CellSelection) {
    cellPos = Math.min(selection.$anchorCell.pos, selection.$headCell.pos);
  } else {
    // Where the selection starts, as the paste chose the cells by it.
    const $from = selection.$from;
    const depth = cellDepth($from);
    if (depth < 0) throw new Error('The selection is not in a table cell.');
    cellPos = $from.before(depth);
  }
  const $cell = tr.doc.resolve(cellPos);
  const table = $cell.node(-1);
  const tableStart = $cell.start(-1);
  const map = TableMap.get(table);
  const start = map.findCell(cellPos - tableStart);
  const targets: Array<{ pos: number; content: Fragment }> = [];
  grid.forEach((row, r) => {
    row.forEach((content, c) => {
      const rowIndex = start.top + r;
      const colIndex = start.left + c;
      if (rowIndex >= map.height || colIndex >= map.width) return;
      targets.push({ pos: tableStart + map.map[rowIndex * map.width + colIndex]!, content });
    });
  });
  targets.sort((a, b) => b.pos - a.pos);
  for (const { pos, content } of targets) {
    const cell = tr.doc.nodeAt(pos)!;
    tr.replaceWith(pos + 1, pos + cell.nodeSize - 1, cellContent(cell, content));
  }
  return tr;
}

/** A cell holds one paragraph: other content is flattened into it. */
function cellContent(cell: ProseNode, content: Fragment): Fragment {
  if (cell.type.validContent(content)) return content;
  const paragraph = nodeTypeOf(cell.type.schema, 'paragraph');
  return Fragment.from(paragraph.create(null, flattenToInline(new Slice(content, 0, 0)).content));
}

/** The inline content of the slice's text blocks, one space between blocks. */
export function flattenToInline(slice: Slice): Slice {
  const schema = slice.content.firstChild?.type.schema;
  const nodes: ProseNode[] = [];
  let blocks = 0;
  slice.content.descendants((node) => {
    if (node.isTextblock) {
      if (node.content.size > 0) {
        if (blocks > 0 && schema) nodes.push(schema.text(' '));
        node.content.forEach((child) => nodes.push(child));
        blocks++;
      }
      return false;
    }
    if (node.isInline) {
      // Inline content straight in the slice (a slice opened into a text block).
      nodes.push(node);
      return false;
    }
    return true;
  });
  return new Slice(Fragment.from(nodes), 0, 0);
}

function typedMarks(state: EditorState): readonly Mark[] {
  return state.storedMarks ?? state.selection.$from.marks();
}

function plainSlice(state: EditorState, text: string): Slice {
  const paragraph = nodeTypeOf(state.schema, 'paragraph');
  const marks = typedMarks(state);
  const paragraphs = text.split(/\n+/).map((piece) => paragraph.create(null, piece ? state.schema.text(piece, marks) : null));
  return Slice.maxOpen(Fragment.from(paragraphs));
}

/** Pasted Markdown (with "\n" line breaks) read as a slice. */
export function markdownSlice(ctx: Ctx, text: string): Slice {
  return Slice.maxOpen(readPasted(ctx, text).content);
}

function contentSlice(ctx: Ctx, state: EditorState, mode: 'plain' | 'markdown', content: ClipboardContent): Slice {
  return mode === 'plain' ? plainSlice(state, lineEnds(content.text) || clipboardPlainText(content)) : markdownSlice(ctx, lineEnds(content.text));
}

function htmlSlice(state: EditorState, body: HTMLElement): Slice {
  const slice = pasteParser(state.schema).parseSlice(body, { context: state.selection.$from });
  return Slice.maxOpen(slice.content);
}

/** The slice with its tables even, as reading the text back gives them. */
function evenTables(slice: Slice): Slice {
  const content = evenTablesIn(slice.content);
  return content === slice.content ? slice : new Slice(content, slice.openStart, slice.openEnd);
}

/**
 * The slice closed where its open sides reach into a table: the text around the caret stays
 * out of the pasted table's first and last cells, in paragraphs of its own before and after it.
 * The table's open rows and cells are completed as the schema wants them (an empty cell read
 * from HTML gets its paragraph). Answers the slice as it is where that cannot be done.
 */
export function closedAtTables(slice: Slice): Slice {
  try {
    const start = closedAtTable(slice.content, slice.openStart, false);
    const end = closedAtTable(start.content, slice.openEnd, true);
    if (start.open === slice.openStart && end.open === slice.openEnd) return slice;
    end.content.forEach((node) => node.check());
    return new Slice(end.content, start.open, end.open);
  } catch {
    return slice;
  }
}

/**
 * The content with the first table on its open side (`end`: the last), `open` levels deep,
 * closed; and how many levels stay open on that side.
 */
function closedAtTable(content: Fragment, open: number, end: boolean): { content: Fragment; open: number } {
  const edge = (fragment: Fragment): number => (end ? fragment.childCount - 1 : 0);
  const walk = (fragment: Fragment, depth: number): { content: Fragment; open: number } | null => {
    if (depth >= open || fragment.childCount === 0) return null;
    const node = fragment.child(edge(fragment));
    if (node.type.spec['tableRole'] === 'table') return { content: fragment.replaceChild(edge(fragment), completed(node, open - depth, end)), open: depth };
    const inner = walk(node.content, depth + 1);
    return inner && { content: fragment.replaceChild(edge(fragment), node.copy(inner.content)), open: inner.open };
  };
  return walk(content, 0) ?? { content, open };
}

/** The node, open `levels` deep on one side, with what that side lacks filled in. */
function completed(node: ProseNode, levels: number, end: boolean): ProseNode {
  let content = node.content;
  if (levels > 1 && content.childCount > 0) {
    const index = end ? content.childCount - 1 : 0;
    content = content.replaceChild(index, completed(content.child(index), levels - 1, end));
  }
  const fill = end ? node.type.contentMatch.matchFragment(content)?.fillBefore(Fragment.empty, true) : node.type.contentMatch.fillBefore(content);
  if (!fill) throw new RangeError(`A pasted ${node.type.name} cannot be completed.`);
  return node.copy(end ? content.append(fill) : fill.append(content));
}

function emptyParagraph(node: ProseNode): boolean {
  return node.type.name === 'paragraph' && node.content.size === 0;
}

/** Marks the transaction as a paste, one edit of its own. */
export function pasteMeta(tr: Transaction): Transaction {
  return markEditStep(tr.setMeta('paste', true).setMeta('uiEvent', 'paste')).scrollIntoView();
}

/** Dispatches and answers whether the document took the change (a guard may drop it). */
export function applied(view: EditorView, tr: Transaction): boolean {
  const before = view.state.doc;
  view.dispatch(tr);
  return view.state.doc !== before;
}

export interface BuiltPaste {
  tr: Transaction;
  slice: Slice;
  /** The steps of `tr` from this one on insert the slice. */
  firstStep: number;
}

/** The paste's transaction on the state, or null when there is nothing to insert. */
export function buildPaste(
  ctx: Ctx,
  state: EditorState,
  mode: 'plain' | 'markdown' | 'html',
  content: ClipboardContent,
  body: HTMLElement | null,
  read?: Slice,
): BuiltPaste | null {
  const { tr, state: closed } = collapseAllRegions(ctx, state);
  let slice = read ?? (body ? htmlSlice(closed, body) : contentSlice(ctx, closed, mode as 'plain' | 'markdown', content));
  if (slice.size === 0) return null;
  if (mode !== 'markdown') slice = linkifyPasted(slice, state.schema);

  const firstStep = tr.steps.length;
  const selection = tr.selection;
  const inCell = cellDepth(selection.$from) >= 0;
  const grid = tableGrid(slice);
  if (selection instanceof CellSelection || (grid && inCell)) {
    const paragraph = nodeTypeOf(state.schema, 'paragraph');
    pasteGrid(tr, grid ?? [[Fragment.from(paragraph.create(null, flattenToInline(slice).content))]]);
  } else if (inCell) {
    tr.replaceSelection(flattenToInline(slice));
  } else {
    slice = closedAtTables(evenTables(slice));
    insertBlocks(tr, slice);
  }
  return { tr, slice, firstStep };
}

/** Puts the slice at the selection, outside table cells. */
function insertBlocks(tr: Transaction, slice: Slice): void {
  const selection = tr.selection;
  if (selection.empty && emptyParagraph(selection.$from.parent) && !slice.content.firstChild?.isTextblock) {
    // Blocks pasted on an empty line take its place instead of leaving it empty above them.
    tr.replaceRange(selection.$from.before(), selection.$from.after(), slice);
  } else {
    tr.replaceSelection(slice);
  }
}
