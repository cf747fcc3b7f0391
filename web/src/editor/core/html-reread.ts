// HTML blocks read again as they are typed: once the caret leaves an edited HTML block whose text
// no longer reads as that one block, the block becomes what its text reads as; an unclosed block
// (a comment without its end, say) takes in the blocks after it, as the Markdown reader would.
// The reader is handed its parser, writer and source lookup (`HtmlReadTools`); it knows nothing of
// how the editor reads a text.
import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { Transform } from '@milkdown/kit/prose/transform';
import { isOpenHtmlBlock } from '../syntax/open-html-block';
import { markEditStep } from './edit-step';

// --- runs made by one re-read ------------------------------------------------------------------

const rereadGroups = new WeakMap<ProseNode, { markdown: string; nodes: readonly ProseNode[] }>();

export function recordRereadGroup(content: Fragment, markdown: string): void {
  const nodes: ProseNode[] = [];
  content.forEach((node) => nodes.push(node));
  if (nodes.length > 0) rereadGroups.set(nodes[0]!, { markdown, nodes });
}

/** The index and text of a recorded run that ends the list of siblings exactly, or null. */
export function rereadGroupAt(siblings: readonly ProseNode[]): { at: number; markdown: string } | null {
  for (let at = 0; at < siblings.length; at++) {
    const group = rereadGroups.get(siblings[at]!);
    if (!group || group.nodes.length !== siblings.length - at) continue;
    if (group.nodes.every((node, i) => node === siblings[at + i])) return { at, markdown: group.markdown };
  }
  return null;
}

// --- the reader ---------------------------------------------------------------------------------

/** The unchanged source text of children [from, to) of a parent, or null. */
export type BlockSourceLookup = (parent: ProseNode, from: number, to: number) => string | null;

export interface HtmlReadTools {
  parse(markdown: string): ProseNode;
  serialize(doc: ProseNode): string;
  source: BlockSourceLookup;
}

const CACHE_SIZE = 200;

export type Range = { from: number; to: number };

export class HtmlBlockReader {
  private readonly checked = new Map<string, boolean>();
  private readonly closedInFact = new WeakSet<ProseNode>();

  constructor(readonly tools: HtmlReadTools) {}

  readsBack(text: string): boolean {
    const known = this.checked.get(text);
    if (known !== undefined) return known;
    const doc = this.tools.parse(text);
    const only = doc.childCount === 1 ? doc.firstChild! : null;
    const answer = only !== null && only.type.name === 'html_block' && only.textContent === text;
    if (this.checked.size >= CACHE_SIZE) this.checked.clear();
    this.checked.set(text, answer);
    return answer;
  }

  knownReadsBack(text: string): boolean | undefined {
    return this.checked.get(text);
  }

  rangeAt(doc: ProseNode, pos: number, head: number | null): Range | null {
    const node = doc.nodeAt(pos);
    if (node?.type.name !== 'html_block') return null;
    const $pos = doc.resolve(pos);
    const open = isOpenHtmlBlock(node.textContent);
    let to = pos + node.nodeSize;
    if ($pos.index() < $pos.parent.childCount - 1 && open && !this.closedInFact.has(node)) to = $pos.end();
    if (head !== null && head > pos && head < to) return null;
    return open || !this.readsBack(node.textContent) ? { from: pos, to } : null;
  }

  /** Replaces each range by what its Markdown reads as; true when anything changed. */
  reread(tr: Transform, ranges: readonly Range[]): boolean {
    let changed = false;
    for (const { from, to } of [...ranges].sort((a, b) => b.from - a.from)) {
      const $from = tr.doc.resolve(from);
      const parent = $from.parent;
      const first = $from.index();
      const nodes: ProseNode[] = [];
      for (let i = first, pos = from; i < parent.childCount && pos < to; i++) {
        nodes.push(parent.child(i));
        pos += parent.child(i).nodeSize;
      }
      if (nodes.length === 0) continue;
      const markdown =
        nodes.length === 1 && nodes[0]!.type.name === 'html_block'
          ? nodes[0]!.textContent
          : (this.tools.source(parent, first, first + nodes.length) ??
            this.tools.serialize(tr.doc.type.create(null, Fragment.from(nodes))));
      const parsed = this.tools.parse(markdown).content;
      const current = Fragment.from(nodes);
      if (parsed.eq(current)) {
        if (nodes.length > 1) this.closedInFact.add(nodes[0]!);
        continue;
      }
      tr.replaceWith(from, to, parsed);
      if (nodes.length > 1 && parsed.childCount > 1) recordRereadGroup(parsed, markdown);
      changed = true;
    }
    return changed;
  }
}

// --- the plugin ---------------------------------------------------------------------------------

export interface HtmlReadState {
  pending: number[];
  open: number[];
}

export const htmlReadKey = new PluginKey<HtmlReadState>('html-read');

/** Meta of a re-read's own transaction: what it changed is not read again in the same round. */
const REREAD = 'htmlReread';

/**
 * Marks a transaction whose new blocks come straight from a reading of their text (the blocks of a
 * long load, shown as they are read): like the blocks of a state made anew, none of them waits to
 * be read again.
 */
export function readFromText(tr: Transaction): Transaction {
  return tr.setMeta(REREAD, true);
}

function sortedUnique(list: number[]): number[] {
  return [...new Set(list)].sort((a, b) => a - b);
}

function openBlocks(doc: ProseNode): number[] {
  const found: number[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name === 'html_block' && isOpenHtmlBlock(node.textContent)) found.push(pos);
    return !node.isTextblock;
  });
  return found;
}

function touchedBlocks(tr: Transaction): number[] {
  const found: number[] = [];
  const doc = tr.doc;
  tr.steps.forEach((step, index) => {
    const rest = tr.mapping.slice(index + 1);
    step.getMap().forEach((_a, _b, start, end) => {
      const from = rest.map(start, -1);
      const to = rest.map(end, 1);
      doc.nodesBetween(Math.max(0, from - 1), Math.min(doc.content.size, to + 1), (node, pos) => {
        if (node.type.name === 'html_block') {
          if (to >= pos + 1 && from <= pos + node.nodeSize - 1) found.push(pos);
          return false;
        }
        return !node.isTextblock;
      });
    });
  });
  return found;
}

function isUndoOrRedo(tr: Transaction): boolean {
  return tr.getMeta('history$') !== undefined;
}

function candidates(doc: ProseNode, state: HtmlReadState): number[] {
  const openInside = state.open.filter((pos) => {
    const $pos = doc.resolve(pos);
    return $pos.index() < $pos.parent.childCount - 1;
  });
  return sortedUnique([...state.pending, ...openInside]);
}

function rangesFor(reader: HtmlBlockReader, doc: ProseNode, positions: readonly number[], head: number | null): Range[] {
  const ranges: Range[] = [];
  for (const pos of positions) {
    const last = ranges[ranges.length - 1];
    if (last && pos >= last.from && pos < last.to) continue;
    const range = reader.rangeAt(doc, pos, head);
    if (range) ranges.push(range);
  }
  return ranges;
}

const readers = new WeakMap<Plugin, HtmlBlockReader>();

export function htmlReadPlugin(reader: HtmlBlockReader): Plugin<HtmlReadState> {
  const plugin: Plugin<HtmlReadState> = new Plugin<HtmlReadState>({
    key: htmlReadKey,
    state: {
      init: (_, state) => ({ pending: [], open: openBlocks(state.doc) }),
      apply(tr, old, _before, state) {
        if (!tr.docChanged) return old;
        const keep = (pos: number): number | null => {
          const mapped = tr.mapping.mapResult(pos, 1);
          if (mapped.deleted) return null;
          return state.doc.nodeAt(mapped.pos)?.type.name === 'html_block' ? mapped.pos : null;
        };
        const mappedPending = old.pending.map(keep).filter((p): p is number => p !== null);
        const mappedOpen = old.open.map(keep).filter((p): p is number => p !== null);
        const touched = touchedBlocks(tr);
        const textAt = (pos: number): string => state.doc.nodeAt(pos)!.textContent;
        const ownRound = tr.getMeta(REREAD) === true;
        return {
          pending: sortedUnique([...mappedPending, ...(ownRound ? [] : touched)]).filter((pos) => reader.knownReadsBack(textAt(pos)) !== true),
          open: sortedUnique([...mappedOpen, ...touched]).filter((pos) => isOpenHtmlBlock(textAt(pos))),
        };
      },
    },
    appendTransaction(transactions, oldState, newState) {
      const changed = transactions.some((tr) => tr.docChanged);
      if (!changed && oldState.selection.eq(newState.selection)) return null;
      if (transactions.some(isUndoOrRedo) || transactions.every((tr) => tr.getMeta(REREAD) === true)) return null;
      const state = htmlReadKey.getState(newState)!;
      const ranges = rangesFor(reader, newState.doc, candidates(newState.doc, state), newState.selection.head);
      if (ranges.length === 0) return null;
      const tr = newState.tr;
      if (!reader.reread(tr, ranges)) return null;
      tr.setMeta(REREAD, true);
      // Its own undo step, so that undo gives back the block as it was typed.
      return transactions.every((t) => t.getMeta('addToHistory') === false) ? tr.setMeta('addToHistory', false) : markEditStep(tr);
    },
  });
  readers.set(plugin, reader);
  return plugin;
}

function readerOf(state: EditorState): HtmlBlockReader | null {
  const plugin = htmlReadKey.get(state);
  return plugin ? (readers.get(plugin) ?? null) : null;
}

/** The document to save with the re-reads the plugin still holds as pending applied. */
export function rereadPendingHtml(state: EditorState, doc: ProseNode): ProseNode {
  const reader = readerOf(state);
  const pluginState = htmlReadKey.getState(state);
  if (!reader || !pluginState) return doc;
  let positions = candidates(state.doc, pluginState);
  if (positions.length === 0) return doc;
  if (doc !== state.doc) {
    const wanted = new Set(positions.map((pos) => state.doc.nodeAt(pos)));
    positions = [];
    doc.descendants((node, pos) => {
      if (wanted.has(node)) positions.push(pos);
      return !node.isTextblock;
    });
  }
  const tr = new Transform(doc);
  return reader.reread(tr, rangesFor(reader, doc, positions, null)) ? tr.doc : doc;
}

/** Whether a text reads as one HTML block by the reader of the state's plugin (false without one). */
export function readsAsHtmlBlock(state: EditorState, text: string): boolean {
  return readerOf(state)?.readsBack(text) === true;
}
