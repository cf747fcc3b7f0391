import { isHistoryTransaction } from '@milkdown/kit/prose/history';
import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { $prose } from '@milkdown/kit/utils';
import { changedRange, touchedPart, touchedStretches } from '../core/changed-range';
import { mathInlineSource } from '../regions/region-table';
import { stringAttr } from '../core/schema-types';
import { isLiteralAutolinkText, wholeTextSplit, wordSplit } from '../syntax/addresses';

// Addresses written out in the text stay literal links only while their text still reads as that
// address; an edit that breaks this turns them into ordinary links to the old address. Text kept
// plain on purpose (`escapedLiteral`) covers whole addresses exactly.

interface MarkChange {
  from: number;
  to: number;
  remove: Mark | null;
  add: Mark | null;
}

const SOURCE_MARKS = new Set(['mdSource', 'mdMarker']);

function inSource(node: ProseNode): boolean {
  return node.marks.some((mark) => SOURCE_MARKS.has(mark.type.name));
}

function literalLinkOf(node: ProseNode): Mark | null {
  return node.marks.find((mark) => mark.type.name === 'link' && mark.attrs['literal'] === true) ?? null;
}

function escapedOf(node: ProseNode): Mark | null {
  return node.marks.find((mark) => mark.type.name === 'escapedLiteral') ?? null;
}

/** A mark's opening and closing delimiter as written, or null for a mark without one. */
function delimiters(mark: Mark): [string, string] | null {
  const marker = typeof mark.attrs['marker'] === 'string' && mark.attrs['marker'] ? (mark.attrs['marker'] as string) : null;
  switch (mark.type.name) {
    case 'strong': {
      const d = marker ? marker + marker : '**';
      return [d, d];
    }
    case 'emphasis':
      return [marker ?? '*', marker ?? '*'];
    case 'strike_through':
      return ['~~', '~~'];
    case 'inlineCode':
      return ['`', '`'];
    case 'highlight':
      return ['==', '=='];
    case 'superscript':
      return ['^', '^'];
    case 'subscript':
      return ['~', '~'];
    case 'underline':
      return ['<u>', '</u>'];
    case 'html_inline':
      return [stringAttr(mark.attrs['open']), stringAttr(mark.attrs['close'])];
    case 'link':
      return ['[', ']('];
    case 'escapedLiteral':
      return ['', ''];
    default:
      return null;
  }
}

function textForm(node: ProseNode): string | null {
  if (node.isText) return node.text ?? '';
  switch (node.type.name) {
    case 'emoji':
      return `:${stringAttr(node.attrs['name'])}:`;
    case 'footnote_reference':
      return `[^${stringAttr(node.attrs['label'])}]`;
    case 'html':
      return stringAttr(node.attrs['value']);
    case 'math_inline':
      return mathInlineSource(stringAttr(node.attrs['value']));
    case 'hardbreak':
      return node.attrs['isInline'] === true ? '\n' : '\\\n';
    default:
      return null;
  }
}

/** The Markdown source that follows the child at `index` up to the first white space. */
export function followingSource(block: ProseNode, index: number): string {
  const node = block.child(index);
  let open = node.marks.filter((mark) => mark.type.name !== 'link');
  let collected = '';
  for (let i = index + 1; i < block.childCount; i++) {
    if (/\s/u.test(collected)) return collected;
    const child = block.child(i);
    const form = textForm(child);
    if (inSource(child) || form === null) return collected;
    const ending = open.filter((mark) => !mark.isInSet(child.marks));
    const starting = child.marks.filter((mark) => !mark.isInSet(open));
    for (const mark of [...ending].reverse()) {
      const d = delimiters(mark);
      if (!d) return collected;
      collected += d[1];
    }
    for (const mark of starting) {
      const d = delimiters(mark);
      if (!d) return collected;
      collected += d[0];
    }
    open = [...child.marks];
    collected += form;
  }
  if (/\s/u.test(collected)) return collected;
  for (const mark of [...open].reverse()) {
    const d = delimiters(mark);
    if (!d) return collected;
    collected += d[1];
  }
  return collected;
}

const BARE_HOST = /^(https?:\/\/)([A-Za-z0-9][A-Za-z0-9_-]*)(?=$|[:/?#])/i;

/** Whether a literal link's node keeps reading as that address where it stands. */
function staysLiteral(block: ProseNode, index: number, node: ProseNode, link: Mark): boolean {
  const text = node.text ?? '';
  const href = stringAttr(link.attrs['href']);
  const title = (link.attrs['title'] as string | null) ?? null;
  if (!isLiteralAutolinkText(text, href, title)) return false;
  const following = followingSource(block, index);
  const pieces = wholeTextSplit(text);
  if (pieces.length === 1 && pieces[0]!.literal) {
    if (following === '') return true;
    const first = wordSplit(text + following)[0];
    return Boolean(first?.literal && first.text === text);
  }
  // A host without a dot ("http://localhost/x"): it reads as an address once the host has one.
  const host = BARE_HOST.exec(text);
  if (!host || node.marks.length !== 1) return false;
  const cut = host[0].length;
  const probe = `${text.slice(0, cut)}.x${text.slice(cut)}`;
  const first = wordSplit(probe + following)[0];
  return Boolean(first?.literal && first.text === probe);
}

/** An ordinary link keeps the old target; a "www." address written without a scheme opens as https. */
export function wwwToHttps(href: string, text: string): string {
  if (/^http:\/\/www\./i.test(href) && !/^[a-z][a-z0-9+.-]*:\/\//i.test(text)) return `https://${href.slice(7)}`;
  return href;
}

/**
 * The literal links of a block that no longer read as their address, turned into ordinary links.
 * An address reads as one by its own text, the character before it and its following source up to
 * white space: a link none of that of which an edit (a stretch of `edits`) reached stays as it was, for the
 * block cannot tell the form the file writes the text beside it in (an address read from
 * `www.e.com/b&amp;` is followed by "&", which typed would read as part of it).
 */
function literalLinkChanges(block: ProseNode, start: number, changes: MarkChange[], edits: ReadonlyArray<{ from: number; to: number }>): void {
  let i = 0;
  while (i < block.childCount) {
    const link = literalLinkOf(block.child(i));
    if (!link) {
      i++;
      continue;
    }
    let j = i + 1;
    while (j < block.childCount && literalLinkOf(block.child(j))?.eq(link)) j++;
    const group: Array<{ node: ProseNode; index: number }> = [];
    for (let k = i; k < j; k++) group.push({ node: block.child(k), index: k });
    let from = start;
    for (let k = 0; k < i; k++) from += block.child(k).nodeSize;
    const to = from + group.reduce((size, each) => size + each.node.nodeSize, 0);
    i = j;
    if (group.some((each) => inSource(each.node))) continue;
    const reach = to + followingSource(block, j - 1).search(/\s|$/u) + 1;
    // The character before the address changes only with an edit that ends at the address's start.
    if (!edits.some((edit) => edit.to >= from && edit.from <= reach)) continue;
    const only = group.length === 1 && group[0]!.node.isText ? group[0]! : null;
    if (only && staysLiteral(block, only.index, only.node, link)) continue;
    const text = group.map((each) => each.node.text ?? '').join('');
    const href = wwwToHttps(stringAttr(link.attrs['href']), text);
    changes.push({ from, to, remove: link, add: link.type.create({ ...link.attrs, href, literal: false }) });
  }
}

const FOOTNOTE_LIKE = /^\[\^[^\s[\]\\^]+\]$/;

function sameMarksBesidesEscaped(a: ProseNode, b: ProseNode): boolean {
  const strip = (node: ProseNode) => node.marks.filter((mark) => mark.type.name !== 'escapedLiteral');
  const left = strip(a);
  const right = strip(b);
  return left.length === right.length && left.every((mark, k) => mark.eq(right[k]!));
}

function escapedLiteralChanges(block: ProseNode, start: number, changes: MarkChange[]): void {
  const offsets: number[] = [];
  let at = start;
  block.forEach((child) => {
    offsets.push(at);
    at += child.nodeSize;
  });
  // 1. Groups under one escaped mark that are exempt as a whole.
  const exempt = new Set<number>();
  for (let i = 0; i < block.childCount; ) {
    const mark = escapedOf(block.child(i));
    if (!mark) {
      i++;
      continue;
    }
    let j = i + 1;
    while (j < block.childCount && escapedOf(block.child(j))?.eq(mark)) j++;
    let text = '';
    let source = false;
    for (let k = i; k < j; k++) {
      text += block.child(k).text ?? '';
      if (inSource(block.child(k))) source = true;
    }
    if (source || FOOTNOTE_LIKE.test(text)) for (let k = i; k < j; k++) exempt.add(k);
    i = j;
  }
  // 2. Runs of text nodes alike but for the escaped mark.
  for (let i = 0; i < block.childCount; ) {
    const first = block.child(i);
    if (!first.isText) {
      const mark = escapedOf(first);
      if (mark) changes.push({ from: offsets[i]!, to: offsets[i]! + first.nodeSize, remove: mark, add: null });
      i++;
      continue;
    }
    let j = i + 1;
    while (j < block.childCount && block.child(j).isText && sameMarksBesidesEscaped(first, block.child(j))) j++;
    const run: number[] = [];
    for (let k = i; k < j; k++) run.push(k);
    i = j;
    if (run.some((k) => exempt.has(k) || inSource(block.child(k)))) continue;
    const mark = run.map((k) => escapedOf(block.child(k))).find((each) => each) ?? null;
    if (!mark) continue;
    // 3. The mark covers exactly the addresses of the run's text.
    const text = run.map((k) => block.child(k).text ?? '').join('');
    let segmentStart = 0;
    for (const piece of wholeTextSplit(text)) {
      const segmentEnd = segmentStart + piece.text.length;
      let textAt = 0;
      const parts: Array<{ from: number; to: number; marked: Mark | null }> = [];
      for (const k of run) {
        const node = block.child(k);
        const length = node.text?.length ?? 0;
        const from = Math.max(textAt, segmentStart);
        const to = Math.min(textAt + length, segmentEnd);
        if (from < to) parts.push({ from: offsets[k]! + (from - textAt), to: offsets[k]! + (to - textAt), marked: escapedOf(node) });
        textAt += length;
      }
      if (!piece.literal) {
        for (const part of parts) if (part.marked) changes.push({ from: part.from, to: part.to, remove: part.marked, add: null });
      } else if (parts.some((part) => part.marked)) {
        for (const part of parts) if (!part.marked) changes.push({ from: part.from, to: part.to, remove: null, add: mark });
      }
      segmentStart = segmentEnd;
    }
  }
}

function isUndoOrRedo(tr: Transaction): boolean {
  const root = (tr.getMeta('appendedTransaction') as Transaction | undefined) ?? tr;
  return isHistoryTransaction(root);
}

/**
 * Whether a child of a text block parts what stands before it from what follows: an inline node
 * without marks that ends the source read after an address (a line break, or a node without a
 * text form). No run of escaped text, no group under one mark and no address's following source
 * reaches over one.
 */
function parts(child: ProseNode): boolean {
  if (child.isText || child.marks.length > 0) return false;
  const form = textForm(child);
  return form === null || /\s/u.test(form);
}

/**
 * The changes of literal links and escaped text in the text blocks the edit touched: in each, in
 * the children between the nearest parting children around the edit (the one after included, as
 * the source an address is followed by may end in it), so that a key in a long paragraph costs
 * what its own line costs. The edit is the stretches the steps of `transactions` changed, where the
 * batch is known, or else all that differs between the two states.
 */
export function normaliseLiterals(oldState: EditorState, newState: EditorState, transactions?: readonly Transaction[]): Transaction | null {
  const range = changedRange(oldState.doc, newState.doc);
  if (range === null) return null;
  const { from: start, to: end } = range;
  const edits = transactions ? touchedStretches(transactions) : [range];
  const changes: MarkChange[] = [];
  newState.doc.nodesBetween(start, Math.min(end, newState.doc.content.size), (node, pos) => {
    if (!node.isTextblock) return true;
    const part = touchedPart(node, pos + 1, start, end, (child) => !parts(child), 1);
    literalLinkChanges(part.block, part.start, changes, edits);
    escapedLiteralChanges(part.block, part.start, changes);
    return false;
  });
  if (changes.length === 0) return null;
  const tr = newState.tr;
  for (const change of changes) if (change.remove) tr.removeMark(change.from, change.to, change.remove);
  for (const change of changes) if (change.add) tr.addMark(change.from, change.to, change.add);
  return tr.docChanged ? tr : null;
}

export function literalNormalisePlugin(): Plugin {
  return new Plugin({
    key: new PluginKey('literal-normalise'),
    appendTransaction(trs, oldState, newState) {
      if (!trs.some((tr) => tr.docChanged && !isUndoOrRedo(tr))) return null;
      return normaliseLiterals(oldState, newState, trs);
    },
  });
}

export const literalNormalise = $prose(() => literalNormalisePlugin());
