import { Fragment, type Mark, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../core/equality';
import { readAfter } from '../syntax/addresses';
import { unlinkedAddresses } from '../core/typed-addresses';
import { underscoresIntoWord, wordIntoUnderscores } from '../writer/handlers';

// Before a save, the edited document is brought to the form its text would read back as: blanks
// at the ends of lines go (and at the start of table cells), surplus empty paragraphs at the end go,
// "_" strong or emphasis touching a letter outside it takes "*", a literal address glued to
// the text before it becomes that text, and an address typed out in plain text becomes a literal
// link.

const BLANKS_AT_END = /[ \t]+$/;
const BLANKS_AT_START = /^[ \t]+/;

function isBlankEnded(node: ProseNode | null | undefined): boolean {
  return !!node && node.isText && / $|\t$/.test(node.text ?? '');
}

function isSoftBreak(node: ProseNode): boolean {
  return node.type.name === 'hardbreak' && node.attrs['isInline'] === true;
}

/** Text under a code, underline or inline HTML mark keeps its blanks. */
function isProtected(node: ProseNode): boolean {
  return node.marks.some((mark) => mark.type.spec.code === true || mark.type.name === 'underline' || mark.type.name === 'html_inline');
}

function inCell(parent: ProseNode | null): boolean {
  return parent !== null && (parent.type.name === 'table_cell' || parent.type.name === 'table_header');
}

function childrenOf(node: ProseNode): ProseNode[] {
  const list: ProseNode[] = [];
  node.forEach((child) => list.push(child));
  return list;
}

/** Whether a text block holds blanks that a save would drop. */
export function hasStrippableBlanks(block: ProseNode, parent: ProseNode | null): boolean {
  if (!block.isTextblock || block.type.spec.code === true || block.type.name === 'code_block') return false;
  const kids = childrenOf(block);
  if (inCell(parent) && kids[0]?.isText && BLANKS_AT_START.test(kids[0].text ?? '')) return true;
  if (kids.some((kid) => kid.type.name === 'html')) return false;
  if (isBlankEnded(kids[kids.length - 1])) return true;
  return kids.some((kid, i) => i > 0 && isSoftBreak(kid) && isBlankEnded(kids[i - 1]));
}

/** Strips the blanks before `end` in place; answers whether anything changed. */
function stripBefore(kids: ProseNode[], end: number): boolean {
  const work = kids.slice();
  let i = end - 1;
  let changed = false;
  let keptText = false;
  while (i >= 0) {
    const kid = work[i]!;
    if (!kid.isText || isProtected(kid)) break;
    const text = (kid.text ?? '').replace(BLANKS_AT_END, '');
    if (text === kid.text) break;
    changed = true;
    if (text === '') {
      work.splice(i, 1);
      i--;
      continue;
    }
    work[i] = kid.cut(0, text.length);
    keptText = true;
    break;
  }
  if (!changed) return false;
  if (!keptText) {
    const before = i >= 0 ? work[i]! : null;
    // A line of blanks alone keeps them: after a break, or at the start of the block before a break.
    if (before && before.type.name === 'hardbreak') return false;
    if (!before && end !== kids.length) return false;
  }
  kids.splice(0, kids.length, ...work);
  return true;
}

function stripLeading(kids: ProseNode[]): boolean {
  let changed = false;
  while (kids.length > 0) {
    const kid = kids[0]!;
    if (!kid.isText || isProtected(kid)) break;
    const text = (kid.text ?? '').replace(BLANKS_AT_START, '');
    if (text === kid.text) break;
    changed = true;
    if (text === '') {
      kids.shift();
      continue;
    }
    kids[0] = kid.cut((kid.text ?? '').length - text.length);
    break;
  }
  return changed;
}

/** The text block without its strippable blanks (the same object when nothing goes). */
export function stripBlanks(block: ProseNode, parent: ProseNode | null): ProseNode {
  const kids = childrenOf(block);
  let changed = false;
  if (inCell(parent)) changed = stripLeading(kids) || changed;
  if (!kids.some((kid) => kid.type.name === 'html')) {
    changed = stripBefore(kids, kids.length) || changed;
    for (let i = kids.length - 1; i >= 0; i--) {
      if (isSoftBreak(kids[i]!)) changed = stripBefore(kids, i) || changed;
    }
  }
  return changed ? block.copy(Fragment.from(kids)) : block;
}

const strippedOfBase = new WeakMap<ProseNode, ProseNode[]>();

/** The base's text blocks whose blanks a save would drop: these keep their blanks while unchanged. */
function baseBlocksWithBlanks(base: ProseNode): ProseNode[] {
  let list = strippedOfBase.get(base);
  if (list) return list;
  const found: ProseNode[] = [];
  base.descendants((node, _pos, parent) => {
    if (!node.isTextblock) return true;
    if (hasStrippableBlanks(node, parent) && stripBlanks(node, parent) !== node) found.push(node);
    return false;
  });
  list = found;
  strippedOfBase.set(base, list);
  return list;
}

const textBlocksOfBase = new WeakMap<ProseNode, WeakSet<ProseNode>>();

/** The text blocks of a base document, by node. */
function textBlocksOf(base: ProseNode): WeakSet<ProseNode> {
  const known = textBlocksOfBase.get(base);
  if (known) return known;
  const blocks = new WeakSet<ProseNode>();
  base.descendants((node) => {
    if (node.isTextblock) blocks.add(node);
    return !node.isTextblock;
  });
  textBlocksOfBase.set(base, blocks);
  return blocks;
}

interface NormaliseMemo {
  /** Container nodes and text blocks outside table cells, by node. */
  plain: WeakMap<ProseNode, ProseNode>;
  /** Text blocks inside table cells (their leading blanks go too), by node. */
  inCell: WeakMap<ProseNode, ProseNode>;
}

// Documents are immutable and an edit keeps the untouched nodes, so a node's result is remembered
// per base: checking an edited document again only looks at the nodes the edits made.
const memoOfBase = new WeakMap<ProseNode, NormaliseMemo>();
const memoWithoutBase: NormaliseMemo = { plain: new WeakMap(), inCell: new WeakMap() };

function memoFor(base: ProseNode | null): NormaliseMemo {
  if (!base) return memoWithoutBase;
  let memo = memoOfBase.get(base);
  if (!memo) {
    memo = { plain: new WeakMap(), inCell: new WeakMap() };
    memoOfBase.set(base, memo);
  }
  return memo;
}

const WORD_CHAR = /[\p{L}\p{N}]/u;
/** Whether a mark is emphasis or strong. */
export const isAttention = (mark: Mark): boolean => mark.type.name === 'strong' || mark.type.name === 'emphasis';

/**
 * Literal addresses glued to the text before them (a letter typed right before "https://" or before
 * a mail address): the text there reads as plain text, or as a longer address, and the saved
 * document follows that reading.
 */
export function gluedAddresses(block: ProseNode): ProseNode {
  const kids = childrenOf(block);
  let changed = false;
  for (let i = 1; i < kids.length; i++) {
    const kid = kids[i]!;
    const link = kid.isText ? kid.marks.find((mark) => mark.type.name === 'link' && mark.attrs['literal'] === true) : undefined;
    const glued = link ? gluedToText(kids[i - 1]!, kid, link) : null;
    if (!link || !glued) continue;
    const before = kids[i - 1]!;
    const text = before.text ?? '';
    if (glued.href === null) {
      kids[i] = kid.mark(link.removeFromSet(kid.marks));
    } else {
      const grown = link.type.create({ ...link.attrs, href: glued.href });
      const taken = before.type.schema.text(text.slice(text.length - glued.taken) + (kid.text ?? ''), grown.addToSet(link.removeFromSet(kid.marks)));
      const kept = text.length > glued.taken ? [before.type.schema.text(text.slice(0, text.length - glued.taken), before.marks)] : [];
      kids.splice(i - 1, 2, ...kept, taken);
    }
    changed = true;
  }
  return changed ? block.copy(Fragment.from(kids)) : block;
}

/**
 * Addresses typed out in plain text that no link holds yet (the caret has not left their block,
 * where they are linked): the text reads back as those addresses, so the saved document holds the
 * literal links the block shows once the caret leaves it.
 */
export function typedAddresses(block: ProseNode): ProseNode {
  const ranges = unlinkedAddresses(block);
  const link = block.type.schema.marks['link'];
  if (ranges.length === 0 || !link) return block;
  const kids: ProseNode[] = [];
  block.forEach((kid, offset) => {
    let at = 0;
    for (const range of ranges) {
      if (range.from < offset || range.to > offset + kid.nodeSize) continue;
      if (range.from > offset + at) kids.push(kid.cut(at, range.from - offset));
      const mark = link.create({ href: range.href, literal: true });
      kids.push(kid.cut(range.from - offset, range.to - offset).mark(mark.addToSet(kid.marks)));
      at = range.to - offset;
    }
    if (at === 0) kids.push(kid);
    else if (at < kid.nodeSize) kids.push(kid.cut(at));
  });
  return block.copy(Fragment.from(kids));
}

/**
 * What a literal link's text reads as after the text right against it (the same marks but the
 * link, so no delimiter between them): null when it still reads as its address.
 */
export function gluedToText(before: ProseNode, node: ProseNode, link: Mark): { taken: number; href: string | null } | null {
  const marks = link.removeFromSet(node.marks);
  const against = before.isText && before.marks.length === marks.length && before.marks.every((mark) => mark.isInSet(marks));
  return against ? readAfter(before.text ?? '', node.text ?? '') : null;
}

/**
 * Whether the node next to a mark's run writes a letter or digit right against its delimiter.
 * Letters between the delimiter and literal "_" beyond them (typed into a run of "_" the delimiter
 * shared with text) do not count: the writer keeps that "_" and writes the letter beside it as a
 * character reference, so the run's other "_" stay as they stood.
 */
function touchesWord(neighbour: ProseNode | undefined, mark: Mark, atEnd: boolean): boolean {
  if (!neighbour?.isText) return false;
  const text = neighbour.text ?? '';
  const char = atEnd ? text.charAt(0) : text.charAt(text.length - 1);
  if (!WORD_CHAR.test(char) || mark.isInSet(neighbour.marks)) return false;
  return !(atEnd ? wordIntoUnderscores(text) : underscoresIntoWord(text));
}

/**
 * Strong and emphasis written with "_" whose run touches a letter or digit outside it: the writer
 * writes them with "*" (a "_" there could not open or close), so they read back with that marker.
 */
export function touchingUnderscores(block: ProseNode): ProseNode {
  const kids = childrenOf(block);
  let changed = false;
  for (let i = 0; i < kids.length; i++) {
    for (const mark of kids[i]!.marks) {
      if (!isAttention(mark) || mark.attrs['marker'] !== '_' || (i > 0 && mark.isInSet(kids[i - 1]!.marks))) continue;
      let j = i;
      while (j + 1 < kids.length && mark.isInSet(kids[j + 1]!.marks)) j++;
      if (!touchesWord(kids[i - 1], mark, false) && !touchesWord(kids[j + 1], mark, true)) continue;
      const star = mark.type.create({ ...mark.attrs, marker: '*' });
      for (let k = i; k <= j; k++) kids[k] = kids[k]!.mark(star.addToSet(mark.removeFromSet(kids[k]!.marks)));
      changed = true;
    }
  }
  return changed ? block.copy(Fragment.from(kids)) : block;
}

/** The document with the blanks a save drops stripped, except in blocks unchanged from the base. */
export function normaliseForSave(base: ProseNode | null, doc: ProseNode): ProseNode {
  return normaliser(base)(doc, null);
}

/**
 * `normaliseForSave` a top-level block at a time, running `pause` between them: a pause of a
 * plan's making, where the page may go on (a long document's first save visits every block).
 */
export function* normaliseInSteps<Pause>(base: ProseNode | null, doc: ProseNode, pause: () => Generator<Pause, void, unknown>): Generator<Pause, ProseNode, unknown> {
  const known = memoFor(base).plain.get(doc);
  if (known) return known;
  const visit = normaliser(base);
  const kids: ProseNode[] = [];
  let changed = false;
  for (let i = 0; i < doc.childCount; i++) {
    const child = doc.child(i);
    const next = visit(child, doc);
    if (next !== child) changed = true;
    kids.push(next);
    yield* pause();
  }
  const result = changed ? doc.copy(Fragment.from(kids)) : doc;
  memoFor(base).plain.set(doc, result);
  return result;
}

/** The visit that normalises a node and its descendants, with the memo of `base`. */
function normaliser(base: ProseNode | null): (node: ProseNode, parent: ProseNode | null) => ProseNode {
  const memo = memoFor(base);
  let kept: ProseNode[] | null = null;
  const strip = (block: ProseNode, parent: ProseNode | null): ProseNode => {
    // A block as loaded holds no address typed out: what reads as one was read as one.
    const typed = base && textBlocksOf(base).has(block) ? block : typedAddresses(block);
    const node = block.type.spec.code === true ? block : gluedAddresses(touchingUnderscores(typed));
    if (!hasStrippableBlanks(node, parent)) return node;
    kept ??= base ? baseBlocksWithBlanks(base) : [];
    if (kept.some((block) => nodesEqual(block, node))) return node;
    return stripBlanks(node, parent);
  };
  const visit = (node: ProseNode, parent: ProseNode | null): ProseNode => {
    if (node.isLeaf || (!node.isTextblock && node.childCount === 0)) return node;
    const cache = node.isTextblock && inCell(parent) ? memo.inCell : memo.plain;
    const known = cache.get(node);
    if (known) return known;
    let result: ProseNode;
    if (node.isTextblock) {
      result = strip(node, parent);
    } else {
      let changed = false;
      const kids: ProseNode[] = [];
      node.forEach((child) => {
        const next = visit(child, node);
        if (next !== child) changed = true;
        kids.push(next);
      });
      result = changed ? node.copy(Fragment.from(kids)) : node;
    }
    cache.set(node, result);
    return result;
  };
  return visit;
}

function isEmptyParagraph(node: ProseNode): boolean {
  return node.type.name === 'paragraph' && node.content.size === 0;
}

function trailingEmptyParagraphs(doc: ProseNode): number {
  let count = 0;
  while (count < doc.childCount && isEmptyParagraph(doc.child(doc.childCount - 1 - count))) count++;
  return count;
}

/** The document without the empty paragraphs at its end that the base did not end with. */
export function trimTrailingEmptyParagraphs(base: ProseNode | null, doc: ProseNode): ProseNode {
  const n = trailingEmptyParagraphs(doc);
  if (n === 0) return doc;
  const r = base ? trailingEmptyParagraphs(base) : 0;
  let keep: number;
  if (n === doc.childCount) keep = Math.max(1, Math.min(n, r));
  else keep = Math.min(n, base && r < base.childCount ? r : 0);
  const count = doc.childCount - (n - keep);
  if (count === doc.childCount) return doc;
  const kids: ProseNode[] = [];
  for (let i = 0; i < count; i++) kids.push(doc.child(i));
  return doc.copy(Fragment.from(kids));
}

/**
 * Whether the document would save as other than the base, the blanks a save drops and surplus
 * empty paragraphs at the end aside. Top-level blocks that are the base's own nodes write the
 * base's text: only the stretch between the first and the last block that is not is normalised
 * and compared, so past a pass over the blocks by identity the check after an edit costs what the
 * edit touched, not the document's length. `written` gives the markers a save writes
 * emphasis with (`writtenMarkers`).
 */
export function differsFromBase(base: ProseNode, doc: ProseNode, written: (doc: ProseNode) => ProseNode = (same) => same): boolean {
  const old = base.content;
  const now = doc.content;
  const common = Math.min(old.childCount, now.childCount);
  let start = 0;
  while (start < common && old.child(start) === now.child(start)) start++;
  // Every block the base's own (a save just made, say): nothing written differs.
  if (start === old.childCount && start === now.childCount && doc.sameMarkup(base)) return false;
  let end = 0;
  while (end < common - start && old.child(old.childCount - 1 - end) === now.child(now.childCount - 1 - end)) end++;
  const last = base.lastChild;
  // The empty paragraphs at the end are weighed against the whole end: there, the whole document.
  if (end === 0 || !last || isEmptyParagraph(last) || !doc.sameMarkup(base)) {
    return !nodesEqual(written(trimTrailingEmptyParagraphs(base, normaliseForSave(base, doc))), base);
  }
  if (old.childCount !== now.childCount) return true;
  const changed: ProseNode[] = [];
  for (let i = start; i < now.childCount - end; i++) changed.push(now.child(i));
  const normalised = written(normaliseForSave(base, doc.copy(Fragment.from(changed))));
  return changed.some((_, i) => !nodesEqual(normalised.child(i), old.child(start + i)));
}
