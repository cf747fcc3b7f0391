import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { MdNode } from '../syntax/tree';
import { locateStretch } from './inline-locate';
import type { InlineRun, SourceMap, SourceNode, TextRange } from './source-nodes';

// The map from the blocks of a loaded document to the characters of the text they came from.

export type { InlineRun, SourceMap, SourceNode, TextRange } from './source-nodes';

const TREE_TO_DOC: Record<string, readonly string[]> = {
  paragraph: ['paragraph'],
  heading: ['heading'],
  thematicBreak: ['hr'],
  code: ['code_block'],
  blockquote: ['blockquote'],
  list: ['bullet_list', 'ordered_list'],
  listItem: ['list_item'],
  table: ['table'],
  tableRow: ['table_header_row', 'table_row'],
  tableCell: ['table_header', 'table_cell'],
  footnoteDefinition: ['footnote_definition'],
  math: ['math_block'],
  htmlBlock: ['html_block'],
  toc: ['toc'],
};

const CONTAINERS = new Set(['blockquote', 'bullet_list', 'ordered_list', 'list_item', 'table', 'table_header_row', 'table_row', 'footnote_definition']);

function corresponds(tree: MdNode, doc: ProseNode): boolean {
  const names = TREE_TO_DOC[tree.type];
  if (!names || !names.includes(doc.type.name)) return false;
  if (tree.type === 'list') return (tree['ordered'] === true) === (doc.type.name === 'ordered_list');
  return true;
}

export function flatSourceMap(text: string): SourceMap {
  return { text, empty: false, root: { from: 0, to: text.length, children: null, content: null, inline: null } };
}

function isEmptyDocument(doc: ProseNode): boolean {
  return doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' && doc.firstChild!.content.size === 0;
}

const SIZE_ONE = new Set(['break', 'image', 'html', 'footnoteReference', 'inlineMath', 'emoji']);
const SUM_OF_CHILDREN = new Set(['emphasis', 'strong', 'delete', 'underline', 'highlight', 'superscript', 'subscript', 'htmlInline', 'escapedLiteral', 'link']);

/** How many document positions an inline tree node stands for (NaN for an unknown kind). */
export function inlineSize(node: MdNode): number {
  if (node.type === 'text' || node.type === 'inlineCode') return typeof node.value === 'string' ? node.value.length : Number.NaN;
  if (SIZE_ONE.has(node.type)) return 1;
  if (SUM_OF_CHILDREN.has(node.type)) return (node.children ?? []).reduce((sum, child) => sum + inlineSize(child), 0);
  return Number.NaN;
}

function isPlainText(node: MdNode, range: TextRange | null = offsets(node)): boolean {
  if (node.type === 'text' || node.type === 'break') return true;
  const kids = node.children ?? [];
  if (node.type === 'escapedLiteral') return kids.every((child) => child.type === 'text');
  if (node.type === 'link') {
    const text = kids.map((child) => (typeof child.value === 'string' ? child.value : '')).join('');
    return range !== null && range.to - range.from === text.length && kids.every((child) => child.type === 'text');
  }
  return false;
}

function offsets(node: MdNode): TextRange | null {
  const from = node.position?.start.offset;
  const to = node.position?.end.offset;
  return from === undefined || to === undefined ? null : { from, to };
}

/** The absolute range of a text block's inline content. */
function contentRange(tree: MdNode, doc: ProseNode, text: string, start: number, end: number): TextRange {
  let from = start;
  let to = end;
  if (doc.type.name === 'heading') {
    if (text[from] === '#') {
      while (from < to && text[from] === '#') from++;
      while (from < to && (text[from] === ' ' || text[from] === '\t')) from++;
      while (to > from && (text[to - 1] === ' ' || text[to - 1] === '\t')) to--;
      let hashes = to;
      while (hashes > from && text[hashes - 1] === '#') hashes--;
      if (hashes < to && (hashes === from || text[hashes - 1] === ' ' || text[hashes - 1] === '\t')) {
        to = hashes;
        while (to > from && (text[to - 1] === ' ' || text[to - 1] === '\t')) to--;
      }
    } else {
      const lastBreak = text.lastIndexOf('\n', to - 1);
      if (lastBreak >= from) {
        to = lastBreak;
        while (to > from && (text[to - 1] === ' ' || text[to - 1] === '\t')) to--;
      }
    }
  } else if (doc.type.name === 'table_cell' || doc.type.name === 'table_header') {
    while (from < to && (text[from] === ' ' || text[from] === '\t')) from++;
    if (text[from] === '|') from++;
    while (to > from && (text[to - 1] === ' ' || text[to - 1] === '\t')) to--;
    if (to > from && text[to - 1] === '|' && text[to - 2] !== '\\') to--;
    while (from < to && (text[from] === ' ' || text[from] === '\t')) from++;
    while (to > from && (text[to - 1] === ' ' || text[to - 1] === '\t')) to--;
  }
  const kids = tree.children ?? [];
  if (kids.length > 0) {
    const first = kids[0]!.position?.start.offset;
    const last = kids[kids.length - 1]!.position?.end.offset;
    if (first !== undefined) from = first;
    if (last !== undefined) to = last;
  }
  return { from, to };
}

/** Runs of a text block's inline content, relative to `origin`; null when they do not add up. */
function inlineRuns(tree: MdNode, doc: ProseNode, text: string, origin: number, content: TextRange): InlineRun[] | null {
  const runs: InlineRun[] = [];
  let pending: MdNode[] = [];
  let lastEnd = content.from;
  const push = (nodes: readonly MdNode[], range: TextRange, located: boolean): void => {
    const size = nodes.reduce((sum, node) => sum + inlineSize(node), 0);
    const plain = nodes.every((node) => isPlainText(node, located ? range : null));
    runs.push({ from: range.from - origin, to: range.to - origin, size, kind: plain ? 'text' : 'opaque' });
  };
  // Nodes without offsets get a run each where their source can be told, the rest one run together.
  const flush = (until: number): void => {
    if (pending.length === 0) return;
    const found = locateStretch(pending, text, lastEnd, until);
    found.forEach((range, i) => push([pending[i]!], range, true));
    const rest = pending.slice(found.length);
    if (rest.length > 0) push(rest, { from: found.at(-1)?.to ?? lastEnd, to: until }, false);
    pending = [];
  };
  for (const kid of tree.children ?? []) {
    const range = offsets(kid);
    if (!range) {
      pending.push(kid);
      continue;
    }
    flush(range.from);
    push([kid], range, true);
    lastEnd = range.to;
  }
  flush(content.to);
  let total = 0;
  for (const run of runs) {
    if (!Number.isFinite(run.size) || run.to < run.from) return null;
    total += run.size;
  }
  return total === doc.content.size ? runs : null;
}

function isEmptyCell(cell: ProseNode): boolean {
  return cell.textContent === '' && (cell.firstChild === null || cell.firstChild.content.size === 0);
}

export function matchNode(tree: MdNode, doc: ProseNode, text: string, parentStart: number): SourceNode | null {
  const range = offsets(tree);
  if (!range || !corresponds(tree, doc)) return null;
  const node: SourceNode = { from: range.from - parentStart, to: range.to - parentStart, children: null, content: null, inline: null };
  const name = doc.type.name;
  if (name === 'table_cell' || name === 'table_header') {
    if (doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph') {
      const content = contentRange(tree, doc, text, range.from, range.to);
      const paragraph = doc.firstChild!;
      const runs = inlineRuns(tree, paragraph, text, content.from, content);
      node.children = [
        { from: content.from - range.from, to: content.to - range.from, children: null, content: { from: 0, to: content.to - content.from }, inline: runs },
      ];
    }
  } else if (name === 'code_block') {
    // Code is spliced by lines, not by inline runs.
  } else if (doc.isTextblock) {
    const content = contentRange(tree, doc, text, range.from, range.to);
    node.content = { from: content.from - range.from, to: content.to - range.from };
    node.inline = inlineRuns(tree, doc, text, range.from, content);
  } else if (CONTAINERS.has(name)) {
    node.children = matchChildren(tree.children ?? [], doc, text, range.from);
  }
  return node;
}

/**
 * Whether the document's list item begins with the empty paragraph that its schema puts before a
 * first block of another kind (an item that opens with code, a quote or a list), which the text
 * does not hold.
 */
function fillsFirstParagraph(trees: readonly MdNode[], parent: ProseNode): boolean {
  const first = parent.firstChild;
  return (
    parent.type.name === 'list_item' &&
    trees.length > 0 &&
    trees.length === parent.childCount - 1 &&
    trees[0]!.type !== 'paragraph' &&
    first !== null &&
    first.type.name === 'paragraph' &&
    first.content.size === 0
  );
}

/** Matches tree nodes to a document node's children one for one; null when they do not line up. */
function matchChildren(trees: MdNode[], parent: ProseNode, text: string, parentStart: number): SourceNode[] | null {
  const list = trees.filter((child) => child.type !== 'definition');
  if (fillsFirstParagraph(list, parent)) {
    // The filled-in paragraph stands, empty, where the item's first block begins.
    const rest = matchChildren(list, parent.copy(parent.content.cut(parent.firstChild!.nodeSize)), text, parentStart);
    if (!rest) return null;
    const at = rest[0]!.from;
    return [{ from: at, to: at, children: null, content: { from: 0, to: 0 }, inline: [] }, ...rest];
  }
  if (list.length !== parent.childCount) {
    const row = parent.type.name === 'table_row' || parent.type.name === 'table_header_row';
    if (!row || list.length > parent.childCount) return null;
    for (let i = list.length; i < parent.childCount; i++) if (!isEmptyCell(parent.child(i))) return null;
  }
  const nodes: SourceNode[] = [];
  for (let i = 0; i < list.length; i++) {
    const node = matchNode(list[i]!, parent.child(i), text, parentStart);
    if (!node) return null;
    nodes.push(node);
  }
  // Overlap repair: a node that runs into its next sibling is cut back to its own last child.
  for (let i = 0; i + 1 < nodes.length; i++) {
    const a = nodes[i]!;
    const b = nodes[i + 1]!;
    if (a.to <= b.from) continue;
    const last = a.children?.at(-1);
    if (!last) return null;
    const end = a.from + last.to;
    if (end > b.from) return null;
    a.to = end;
  }
  return nodes;
}

/** The map of a text from its parse tree and the document read from it. */
export function buildSourceMap(tree: MdNode, doc: ProseNode, text: string): SourceMap {
  const top = (tree.children ?? []).filter((child) => child.type !== 'definition');
  if (top.length === 0 && isEmptyDocument(doc)) {
    return { text, empty: text.trim() === '', root: { from: 0, to: text.length, children: [], content: null, inline: null } };
  }
  const children = matchChildren(top, doc, text, 0);
  return { text, empty: false, root: { from: 0, to: text.length, children, content: null, inline: null } };
}

/**
 * Whether the map can be trusted for splicing `doc`: its top-level nodes are one per block of the
 * document and lie inside the text in order.
 */
export function mapAgrees(map: SourceMap, doc: ProseNode): boolean {
  const nodes = map.root.children;
  if (!nodes) return false;
  if (nodes.length === 0) return map.empty || isEmptyDocument(doc);
  if (nodes.length !== doc.childCount) return false;
  let end = 0;
  for (const node of nodes) {
    if (node.from < end || node.to < node.from || node.to > map.text.length) return false;
    end = node.to;
  }
  return true;
}
