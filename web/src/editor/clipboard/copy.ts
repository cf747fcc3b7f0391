// What the editor puts on the clipboard for a selection: Markdown text and HTML marked as its own.

import type { Ctx } from '@milkdown/kit/ctx';
import { serializerCtx } from '@milkdown/kit/core';
import { DOMSerializer, Fragment, Slice, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import { CellSelection, TableMap } from '@milkdown/kit/prose/tables';
import { Mapping, Transform } from '@milkdown/kit/prose/transform';
import { nodeTypeOf } from '../core/schema-types';
import { collapseRegions, findRegions, inlineParser, regionAt } from './regions';
import type { ClipboardContent } from './service';

/** The attribute that marks HTML written by the editor. */
export const COPY_MARK = 'data-md-copy';

function blankContainer(): HTMLDivElement {
  return document.implementation.createHTMLDocument('').createElement('div');
}

function hardbreakSource(node: ProseNode): string {
  return node.attrs['isInline'] === true ? '\n' : '\\\n';
}

function leafText(node: ProseNode): string {
  if (node.type.name === 'hardbreak') return hardbreakSource(node);
  const text = node.type.spec.leafText;
  return text ? text(node) : '';
}

function serializeMarkdown(ctx: Ctx, doc: ProseNode): string {
  return ctx.get(serializerCtx)(doc).replace(/\n$/, '');
}

function spanOf(container: HTMLElement, build: (span: HTMLElement) => void): string {
  const span = container.ownerDocument.createElement('span');
  span.setAttribute(COPY_MARK, '1');
  build(span);
  container.append(span);
  return container.innerHTML;
}

function cellRectangleTable(schema: Schema, selection: CellSelection): ProseNode {
  const headerRow = nodeTypeOf(schema, 'table_header_row');
  const row = nodeTypeOf(schema, 'table_row');
  const header = nodeTypeOf(schema, 'table_header');
  const cell = nodeTypeOf(schema, 'table_cell');
  const table = nodeTypeOf(schema, 'table');
  const $anchor = selection.$anchorCell;
  const tableNode = $anchor.node(-1);
  const tableStart = $anchor.start(-1);
  const map = TableMap.get(tableNode);
  const rect = map.rectBetween($anchor.pos - tableStart, selection.$headCell.pos - tableStart);
  const seen = new Set<number>();
  const rows: ProseNode[] = [];
  for (let r = rect.top; r < rect.bottom; r++) {
    const cells: ProseNode[] = [];
    for (let c = rect.left; c < rect.right; c++) {
      const offset = map.map[r * map.width + c]!;
      if (seen.has(offset)) continue;
      seen.add(offset);
      const source = tableNode.nodeAt(offset)!;
      cells.push((r === rect.top ? header : cell).create(source.attrs, source.content));
    }
    rows.push((r === rect.top ? headerRow : row).create(null, cells));
  }
  return table.create(null, rows);
}

/** The document the Markdown text of a selected range is written from: the range with its ancestors. */
function rangeDocument(schema: Schema, slice: Slice): ProseNode {
  try {
    return schema.topNodeType.createChecked(null, slice.content);
  } catch {
    const empty = schema.topNodeType.createAndFill();
    if (!empty) throw new Error('Cannot create an empty document.');
    return new Transform(empty).replace(0, empty.content.size, slice).doc;
  }
}

/** A copy of the document with every open region closed, and the mapping of the closing. */
function collapsedCopy(ctx: Ctx, doc: ProseNode): { doc: ProseNode; mapping: Mapping } {
  const regions = findRegions(doc);
  if (regions.length === 0) return { doc, mapping: new Mapping() };
  const tr = new Transform(doc);
  collapseRegions(tr, regions, inlineParser(ctx));
  return { doc: tr.doc, mapping: tr.mapping };
}

/** The clipboard content for the state's selection, or null for an empty selection. */
export function copyContent(ctx: Ctx, state: EditorState): ClipboardContent | null {
  const { selection, schema } = state;
  if (selection.empty) return null;
  const serializer = DOMSerializer.fromSchema(schema);

  if (!(selection instanceof CellSelection)) {
    const region = regionAt(state.doc, selection.from);
    if (region && selection.to <= region.to && regionAt(state.doc, selection.to)?.id === region.id) {
      const text = state.doc.textBetween(selection.from, selection.to, '\n', leafText);
      return { text, html: spanOf(blankContainer(), (span) => (span.textContent = text)) };
    }
  }

  const { doc, mapping } = collapsedCopy(ctx, state.doc);
  const container = blankContainer();
  const target = container.ownerDocument;

  if (selection instanceof CellSelection) {
    const anchor = mapping.map(selection.$anchorCell.pos);
    const head = mapping.map(selection.$headCell.pos);
    const mapped = CellSelection.create(doc, anchor, head);
    const table = cellRectangleTable(schema, mapped);
    const text = serializeMarkdown(ctx, schema.topNodeType.create(null, table));
    const dom = serializer.serializeNode(table, { document: target }) as HTMLElement;
    dom.setAttribute(COPY_MARK, '1');
    container.append(dom);
    return { text, html: container.innerHTML };
  }

  const from = mapping.map(selection.from);
  const to = mapping.map(selection.to);
  const $from = doc.resolve(from);
  const $to = doc.resolve(to);

  if ($from.sameParent($to) && $from.parent.isTextblock && $from.parent.type.spec.code) {
    const text = doc.textBetween(from, to);
    const pre = target.createElement('pre');
    pre.setAttribute(COPY_MARK, '1');
    const code = target.createElement('code');
    code.textContent = text;
    pre.append(code);
    container.append(pre);
    return { text, html: container.innerHTML };
  }

  const text = serializeMarkdown(ctx, rangeDocument(schema, doc.slice(from, to, true)));
  const depth = $from.sharedDepth(to);
  const shared = $from.node(depth);
  const start = $from.start(depth);
  const inner = shared.slice(from - start, to - start).content;
  const fragment = serializer.serializeFragment(inner, { document: target });
  const startsInline = inner.firstChild?.isInline === true;
  if (startsInline || !fragment.firstElementChild) {
    return { text, html: spanOf(container, (span) => span.append(fragment)) };
  }
  fragment.firstElementChild.setAttribute(COPY_MARK, '1');
  container.append(fragment);
  return { text, html: container.innerHTML };
}

/** Deletes what a cut copied: a cell selection's cells are emptied, any other selection deleted. */
export function deleteCopiedSelection(state: EditorState): Transaction | null {
  const { selection } = state;
  const tr = state.tr;
  if (selection instanceof CellSelection) {
    const paragraph = state.schema.nodes['paragraph'];
    selection.forEachCell((cell, pos) => {
      const empty = cell.type.createAndFill(cell.attrs);
      if (!empty || cell.content.eq(empty.content)) return;
      const content = paragraph ? Fragment.from(paragraph.create()) : empty.content;
      const mapped = tr.mapping.map(pos);
      tr.replaceWith(mapped + 1, mapped + cell.nodeSize - 1, content);
    });
    if (!tr.docChanged) return null;
  } else {
    tr.deleteSelection();
  }
  return tr;
}
