// Pasting into the rendered editor: the clipboard's Markdown, HTML or plain text becomes document
// content at the selection, inside tables cell by cell.

import type { Ctx } from '@milkdown/kit/ctx';
import { parserCtx } from '@milkdown/kit/core';
import { DOMParser as ProseDOMParser, Fragment, Slice, type Mark, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import { TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { CellSelection, TableMap } from '@milkdown/kit/prose/tables';
import type { EditorView } from '@milkdown/kit/prose/view';
import { markTypeOf, nodeTypeOf } from '../schema-types';
import { wordSplit } from '../syntax/addresses';
import { cellDepth } from '../table/model';
import { cleanBody, cleanPastedHtml, cleanTakenRows, parsePastedHtml } from './clean-html';
import { COPY_MARK } from './copy';
import { isBlockElement } from './pasted-tables';
import { cutLongTable, neutralAncestor, parseRows, tableOfSlice, takeMiddleRows, type TakenRows } from './long-table';
import { pasteInSteps, type StagedTable } from './staged-paste';
import { editsRefused } from '../long-edit';
import { collapseAllRegions, markEditStep, regionAt, typingMarks } from './regions';
import type { ClipboardContent } from './service';

export type PasteMode = 'code' | 'source' | 'plain' | 'markdown' | 'html';

export interface PasteOptions {
  plain: boolean;
  vscode: boolean;
}

export interface PasteFlags {
  inCode: boolean;
  inRegion: boolean;
  plain: boolean;
  html: boolean;
  ownHtml: boolean;
  vscode: boolean;
  singleLine: boolean;
}

export function choosePasteMode(flags: PasteFlags): PasteMode {
  if (flags.inCode) return 'code';
  if (flags.inRegion && flags.singleLine) return 'source';
  if (flags.plain) return 'plain';
  if (!flags.html || flags.ownHtml || flags.vscode) return 'markdown';
  return 'html';
}

const lineEnds = (text: string): string => text.replace(/\r\n?/g, '\n');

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

const UNLINKED_MARKS = new Set(['link', 'inlineCode', 'escapedLiteral', 'mdSource', 'mdMarker']);

/** The content with literal addresses linked; the same fragment when it holds none. */
function linkifyInline(content: Fragment, schema: Schema): Fragment {
  const link = markTypeOf(schema, 'link');
  const out: ProseNode[] = [];
  let changed = false;
  let run: ProseNode[] = [];
  let runMark: Mark | null = null;
  const endRun = (): void => {
    if (runMark && run.length > 0) {
      const text = run.map((node) => node.text ?? '').join('');
      const pieces = wordSplit(text);
      const literal =
        runMark.attrs['literal'] !== true &&
        !runMark.attrs['title'] &&
        pieces.length === 1 &&
        pieces[0]!.literal &&
        pieces[0]!.href === runMark.attrs['href'];
      if (literal) {
        changed = true;
        const mark = link.create({ ...runMark.attrs, literal: true });
        for (const node of run) out.push(node.mark(mark.addToSet(runMark.removeFromSet(node.marks))));
      } else {
        out.push(...run);
      }
    }
    run = [];
    runMark = null;
  };
  content.forEach((node) => {
    const linkMark = node.isText ? node.marks.find((mark) => mark.type === link) ?? null : null;
    if (linkMark) {
      if (runMark && !runMark.eq(linkMark)) endRun();
      runMark = linkMark;
      run.push(node);
      return;
    }
    endRun();
    if (!node.isText || node.marks.some((mark) => UNLINKED_MARKS.has(mark.type.name))) {
      out.push(node);
      return;
    }
    const pieces = wordSplit(node.text ?? '');
    if (!pieces.some((piece) => piece.literal)) {
      out.push(node);
      return;
    }
    changed = true;
    for (const piece of pieces) {
      const marks = piece.literal ? link.create({ href: piece.href, title: null, literal: true }).addToSet(node.marks) : node.marks;
      out.push(schema.text(piece.text, marks));
    }
  });
  endRun();
  return changed ? Fragment.from(out) : content;
}

function linkifyFragment(fragment: Fragment, schema: Schema): Fragment {
  // A slice parsed inside a text block may hold inline content at its top.
  if (fragment.firstChild?.isInline) return linkifyInline(fragment, schema);
  const nodes: ProseNode[] = [];
  let changed = false;
  fragment.forEach((node) => {
    let content = node.content;
    if (node.isTextblock) {
      if (!node.type.spec.code) content = linkifyInline(node.content, schema);
    } else if (!node.isLeaf) {
      content = linkifyFragment(node.content, schema);
    }
    if (content === node.content) {
      nodes.push(node);
    } else {
      changed = true;
      nodes.push(node.copy(content));
    }
  });
  return changed ? Fragment.from(nodes) : fragment;
}

/** Literal web addresses of the slice's text become literal links. */
export function linkifyPasted(slice: Slice, schema: Schema): Slice {
  markTypeOf(schema, 'link');
  return new Slice(linkifyFragment(slice.content, schema), slice.openStart, slice.openEnd);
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
    const $head = selection.$head;
    const depth = cellDepth($head);
    if (depth < 0) throw new Error('The selection is not in a table cell.');
    cellPos = $head.before(depth);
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

function markdownSlice(ctx: Ctx, content: ClipboardContent): Slice {
  return Slice.maxOpen(ctx.get(parserCtx)(lineEnds(content.text)).content);
}

function contentSlice(ctx: Ctx, state: EditorState, mode: 'plain' | 'markdown', content: ClipboardContent): Slice {
  return mode === 'plain' ? plainSlice(state, lineEnds(content.text) || clipboardPlainText(content)) : markdownSlice(ctx, content);
}

function htmlSlice(state: EditorState, body: HTMLElement): Slice {
  const slice = pasteParser(state.schema).parseSlice(body, { context: state.selection.$from });
  return Slice.maxOpen(slice.content);
}

function emptyParagraph(node: ProseNode): boolean {
  return node.type.name === 'paragraph' && node.content.size === 0;
}

function pasteMeta(tr: Transaction): Transaction {
  return markEditStep(tr.setMeta('paste', true).setMeta('uiEvent', 'paste')).scrollIntoView();
}

/** Dispatches and answers whether the document took the change (a guard may drop it). */
function applied(view: EditorView, tr: Transaction): boolean {
  const before = view.state.doc;
  view.dispatch(tr);
  return view.state.doc !== before;
}

/** Pastes the content at the selection; true when something was inserted. */
export function pasteContent(ctx: Ctx, view: EditorView, content: ClipboardContent, options: PasteOptions): boolean {
  if (content.text === '' && content.html.trim() === '') return false;
  const state = view.state;
  const head = state.selection.$head;
  const inCode = head.parent.isTextblock && head.parent.type.spec.code === true;
  const region = regionAt(state.doc, head.pos);
  const inRegion = region !== null && head.pos > region.from && head.pos < region.to;
  const raw = inCode || inRegion ? clipboardPlainText(content) : '';
  const mode = choosePasteMode({
    inCode,
    inRegion,
    plain: options.plain,
    html: content.html.trim() !== '',
    ownHtml: content.html.includes(`${COPY_MARK}=`),
    vscode: options.vscode,
    singleLine: !raw.includes('\n'),
  });

  if (mode === 'code' || mode === 'source') {
    if (raw === '') return false;
    const tr = state.tr;
    if (mode === 'code') {
      tr.insertText(raw);
    } else {
      const { from } = state.selection;
      const marks = typingMarks(state.doc, from) ?? state.doc.resolve(from).marks();
      tr.replaceSelectionWith(state.schema.text(raw, marks), false);
      tr.setSelection(TextSelection.create(tr.doc, from + raw.length));
    }
    return applied(view, pasteMeta(tr));
  }

  if (editsRefused(state)) return false;
  if (mode === 'html') {
    const long = longTablePaste(ctx, view, content);
    if (long !== null) return long;
  }
  const body = mode === 'html' ? cleanPastedHtml(content.html) : null;
  // Markdown is read once, whether its longest table goes in by steps or the whole at once.
  const read = mode === 'markdown' ? markdownSlice(ctx, content) : undefined;
  if (read) {
    const long = longMarkdownTablePaste(ctx, view, content, read);
    if (long !== null) return long;
  }
  const built = buildPaste(ctx, state, mode, content, body, read);
  return built ? applied(view, pasteMeta(built.tr)) : false;
}

/**
 * Pastes read Markdown whose longest top-level table is long in steps, as long HTML tables are:
 * the table goes in with its first rows and its last one, the rest a group of rows a frame. Answers
 * null where the table would not go in as a table of its own (into cells) or not as it was read.
 */
function longMarkdownTablePaste(ctx: Ctx, view: EditorView, content: ClipboardContent, slice: Slice): boolean | null {
  const state = view.state;
  const { selection } = collapseAllRegions(ctx, state).tr;
  if (selection instanceof CellSelection || cellDepth(selection.$from) >= 0) return null;
  let longest: ProseNode | null = null;
  let at = -1;
  slice.content.forEach((node, _offset, i) => {
    if (node.type.spec['tableRole'] === 'table' && node.childCount > (longest?.childCount ?? 0)) {
      longest = node;
      at = i;
    }
  });
  const table = longest as ProseNode | null;
  const cut = table ? cutLongTable(table) : null;
  if (!table || !cut) return null;
  // Its place among the slice's tables, as tableOfSlice counts them.
  let index = -1;
  let seen = 0;
  slice.content.descendants((node) => {
    if (index >= 0) return false;
    if (node.type.spec['tableRole'] === 'table') {
      if (node === table) index = seen;
      seen++;
      return false;
    }
    return !node.isTextblock;
  });
  const short = new Slice(slice.content.replaceChild(at, cut.table), slice.openStart, slice.openEnd);
  const built = buildPaste(ctx, state, 'markdown', content, null, short);
  const pos = built ? placedTable(built, index) : null;
  if (!built || pos === null) return null;
  let next = 0;
  return pasteInSteps(view, pasteMeta(built.tr), {
    pos,
    remaining: () => cut.rows.length - next,
    read(count: number): ProseNode[] {
      const group = cut.rows.slice(next, next + count);
      next += group.length;
      return group;
    },
  });
}

/**
 * Pastes HTML whose longest table is long in steps: the table goes in with its first rows and its
 * last one, the rest a group of rows a frame (staged-paste.ts). Answers null where it would not be
 * pasted as a table of its own (into cells), or where its rows might not read alone as in place:
 * such HTML is pasted at once.
 */
function longTablePaste(ctx: Ctx, view: EditorView, content: ClipboardContent): boolean | null {
  const state = view.state;
  const { selection } = collapseAllRegions(ctx, state).tr;
  if (selection instanceof CellSelection || cellDepth(selection.$from) >= 0) return null;
  const body = parsePastedHtml(content.html);
  const taken = takeMiddleRows(body);
  if (!taken) return null;
  const table = cleanBody(body, taken);
  const parser = pasteParser(state.schema);
  for (let parent = table?.parentElement; parent && parent !== body; parent = parent.parentElement) {
    if (!neutralAncestor(parser, parent)) return null;
  }
  const built = table ? buildPaste(ctx, state, 'html', content, body) : null;
  const staged = built ? stagedTable(built, taken, Array.from(body.querySelectorAll<Element>('table')).indexOf(table!), state.schema) : null;
  return built && staged ? pasteInSteps(view, pasteMeta(built.tr), staged) : null;
}

interface BuiltPaste {
  tr: Transaction;
  slice: Slice;
  /** The steps of `tr` from this one on insert the slice. */
  firstStep: number;
}

/** The paste's transaction on the state, or null when there is nothing to insert. */
function buildPaste(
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
  } else if (selection.empty && emptyParagraph(selection.$from.parent) && !slice.content.firstChild?.isTextblock) {
    // Blocks pasted on an empty line take its place instead of leaving it empty above them.
    tr.replaceRange(selection.$from.before(), selection.$from.after(), slice);
  } else {
    tr.replaceSelection(slice);
  }
  return { tr, slice, firstStep };
}

/** The range of `tr`'s document that its steps from `first` on wrote. */
function insertedRange(tr: Transaction, first: number): { from: number; to: number } | null {
  let from = Number.POSITIVE_INFINITY;
  let to = Number.NEGATIVE_INFINITY;
  for (let i = first; i < tr.mapping.maps.length; i++) {
    const map = tr.mapping.maps[i]!;
    if (from <= to) {
      from = map.map(from, -1);
      to = map.map(to, 1);
    }
    map.forEach((_oldFrom, _oldTo, newFrom, newTo) => {
      from = Math.min(from, newFrom);
      to = Math.max(to, newTo);
    });
  }
  return from <= to ? { from, to } : null;
}

/**
 * Where the paste put the cut-short table in the document: among the tables the paste wrote, the
 * one at the same place as in the slice, with as many rows, the same text in its last two. Null
 * when the paste did not write the slice's tables as they are.
 */
function placedTable(built: BuiltPaste, index: number): number | null {
  const parsed = index < 0 ? null : tableOfSlice(built.slice, index);
  const range = insertedRange(built.tr, built.firstStep);
  if (!parsed || !range || parsed.childCount < 2) return null;
  const tables: Array<{ node: ProseNode; pos: number }> = [];
  built.tr.doc.nodesBetween(range.from, range.to, (node, pos) => {
    if (node.type.spec['tableRole'] !== 'table') return !node.isTextblock;
    tables.push({ node, pos });
    return false;
  });
  let inSlice = 0;
  built.slice.content.descendants((node) => {
    if (node.type.spec['tableRole'] === 'table') inSlice++;
    return !node.isTextblock && node.type.spec['tableRole'] !== 'table';
  });
  const found = tables.length === inSlice ? tables[index] : undefined;
  const keep = parsed.childCount - 1;
  const same = (a: ProseNode, b: ProseNode): boolean => a.type === b.type && a.childCount === b.childCount && a.textContent === b.textContent;
  if (!found || found.node.childCount !== parsed.childCount || !same(found.node.child(keep - 1), parsed.child(keep - 1)) || !same(found.node.lastChild!, parsed.lastChild!)) {
    return null;
  }
  return found.pos;
}

/** The HTML paste's cut-short table as placed, with the taken rows read a group at a time. */
function stagedTable(built: BuiltPaste, taken: TakenRows, index: number, schema: Schema): StagedTable | null {
  const pos = placedTable(built, index);
  if (pos === null) return null;
  const parser = pasteParser(schema);
  const rows = taken.rows;
  let next = 0;
  return {
    pos,
    remaining: () => rows.length - next,
    read(count: number): ProseNode[] {
      const group = rows.slice(next, next + count);
      next += group.length;
      const parsedRows = parseRows(parser, cleanTakenRows(taken, group));
      return linkifyPasted(new Slice(Fragment.from(parsedRows), 0, 0), schema).content.content.slice();
    },
  };
}
