import { toggleMark } from '@milkdown/kit/prose/commands';
import type { Fragment, Mark, MarkType, Node as ProseNode, ResolvedPos } from '@milkdown/kit/prose/model';
import { NodeSelection, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { stringAttr } from '../core/schema-types';
import { insertSourcePair } from '../regions/region-edit';
import { markSourceEntry } from '../regions/region-table';
import { isLiteralAutolinkText } from '../syntax/addresses';

// The commands of the Format menu that act on text spans: the five formatting marks, clear format,
// link and inline math. Each computes a change from a state whose source regions are closed, or no
// change when it does not apply; the command runner dispatches it.

/** A command's change: its transaction, whether it only inserted an empty pair of delimiters, and
 * whether it made a link without an address whose address the caret must move into. */
export interface CommandChange {
  tr: Transaction;
  empty: boolean;
  editHref: boolean;
}

/** Where the selection head stood among the open source regions before they were closed. */
export interface CaretRegion {
  region: 'none' | 'inside' | 'edge';
  /** The source of the unchanged typed region holding the head, else null. */
  emptySource: string | null;
}

export type InlineParse = (text: string) => Fragment | null;

interface Range {
  from: number;
  to: number;
}

const WORD_CHAR = /^[\p{L}\p{N}_]$/u;
const LEAF_CHAR = '\uFFFC';

/** The word holding the caret: word characters on both sides of it; none at a word's start or end. */
export function wordAtCaret($pos: ResolvedPos): Range | null {
  const parent = $pos.parent;
  if (!parent.isTextblock) return null;
  const text = parent.textBetween(0, parent.content.size, undefined, LEAF_CHAR);
  const offset = $pos.parentOffset;
  const isWord = (i: number): boolean => i >= 0 && i < text.length && WORD_CHAR.test(text[i]!);
  if (!isWord(offset - 1) || !isWord(offset)) return null;
  let start = offset - 1;
  while (isWord(start - 1)) start--;
  let end = offset;
  while (isWord(end)) end++;
  const base = $pos.start();
  return { from: base + start, to: base + end };
}

/** The run of adjacent text nodes carrying a mark of the type that holds the position. */
export function markRunAt(doc: ProseNode, pos: number, type: MarkType): Range | null {
  const $pos = doc.resolve(pos);
  const parent = $pos.parent;
  const start = $pos.start();
  let run: Range | null = null;
  let found: Range | null = null;
  parent.forEach((child, offset) => {
    if (found) return;
    const from = start + offset;
    const to = from + child.nodeSize;
    if (child.isText && type.isInSet(child.marks)) {
      run = run ? { from: run.from, to } : { from, to };
    } else {
      if (run && run.from <= pos && pos <= run.to) found = run;
      run = null;
    }
  });
  const last = run as Range | null;
  if (!found && last && last.from <= pos && pos <= last.to) found = last;
  return found;
}

/** Whether a mark of the type is in effect at an empty selection, given where the caret stood among regions. */
export function markActiveAtCaret(state: EditorState, type: MarkType, caret: CaretRegion): boolean {
  if (caret.region === 'edge') return false;
  const $cursor = state.selection.$from;
  if (caret.region === 'inside') {
    return Boolean(
      ($cursor.nodeBefore && type.isInSet($cursor.nodeBefore.marks)) || ($cursor.nodeAfter && type.isInSet($cursor.nodeAfter.marks)),
    );
  }
  return type.isInSet(state.storedMarks ?? $cursor.marks()) !== undefined;
}

function capture(state: EditorState, command: (state: EditorState, dispatch: (tr: Transaction) => void) => boolean): Transaction | null {
  let captured: Transaction | null = null;
  const applied = command(state, (tr) => {
    captured = tr;
  });
  return applied ? captured : null;
}

/** Inserts a mark's delimiters as a typed region at the caret, the caret between them. */
function insertDelimiters(state: EditorState, open: string, close: string, code: boolean): CommandChange {
  const tr = state.tr;
  const caret = insertSourcePair(tr, state.selection.from, open, close, code);
  tr.setSelection(TextSelection.create(tr.doc, caret));
  return { tr, empty: true, editHref: false };
}

export function toggleFormatMark(state: EditorState, type: MarkType, caret: CaretRegion): CommandChange | null {
  const { selection } = state;
  if (!selection.empty) {
    const tr = capture(state, toggleMark(type, null, { removeWhenPresent: false }));
    return tr ? { tr, empty: false, editHref: false } : null;
  }
  const $cursor = selection.$from;
  if (!$cursor.parent.isTextblock || !$cursor.parent.type.allowsMarkType(type)) return null;
  if (markActiveAtCaret(state, type, caret)) {
    const tr = state.tr;
    const run = markRunAt(state.doc, $cursor.pos, type);
    if (run) tr.removeMark(run.from, run.to, type);
    tr.removeStoredMark(type);
    return { tr, empty: false, editHref: false };
  }
  const word = wordAtCaret($cursor);
  if (word) return { tr: state.tr.addMark(word.from, word.to, type.create()), empty: false, editHref: false };
  const mark = type.create();
  const entry = markSourceEntry(mark);
  if (!entry) return null;
  const [open, close] = entry.delimiters(mark, '');
  if (!open && !close) return null;
  return insertDelimiters(state, open, close, entry.code);
}

export function clearFormat(state: EditorState, types: readonly MarkType[]): CommandChange | null {
  const { selection } = state;
  const range = selection.empty ? wordAtCaret(selection.$from) : { from: selection.from, to: selection.to };
  if (!range) return null;
  const tr = state.tr;
  for (const type of types) tr.removeMark(range.from, range.to, type);
  return tr.docChanged ? { tr, empty: false, editHref: false } : null;
}

const EMAIL = /^[^@:\s]+@[^@\s]+$/;

/** A link over a range: its address when the text reads as exactly one web or mail address, else empty. */
function makeLink(state: EditorState, range: Range, link: MarkType, parse: InlineParse): CommandChange | null {
  const $from = state.doc.resolve(range.from);
  const $to = state.doc.resolve(range.to);
  if (!$from.sameParent($to) || !$from.parent.type.allowsMarkType(link)) return null;
  const text = state.doc.textBetween(range.from, range.to);
  let href = '';
  const parsed = text ? parse(text) : null;
  if (parsed) {
    const nodes: ProseNode[] = [];
    parsed.forEach((node) => nodes.push(node));
    const plain = nodes.every((node) => node.isText) && nodes.map((node) => node.text).join('') === text;
    const links = nodes.map((node) => link.isInSet(node.marks));
    const first = links[0];
    if (plain && first && links.every((mark) => mark !== undefined && mark.eq(first))) {
      href = stringAttr(first.attrs['href']);
      if (/^www\./i.test(text) && !/^https?:\/\//i.test(href)) href = `http://${href}`;
      else if (EMAIL.test(text) && !/^mailto:/i.test(href)) href = `mailto:${href}`;
    }
  }
  const tr = state.tr.addMark(range.from, range.to, link.create({ href }));
  return { tr, empty: false, editHref: href === '' };
}

/** The link runs a link toggle removes, each with the link mark of its first text node. */
function linkRuns(state: EditorState, link: MarkType, caret: CaretRegion): Array<Range & { mark: Mark }> {
  const { selection, doc } = state;
  const runs = new Map<number, Range & { mark: Mark }>();
  const add = (pos: number): void => {
    const run = markRunAt(doc, pos, link);
    if (!run || runs.has(run.from)) return;
    const mark = link.isInSet(doc.nodeAt(run.from)?.marks ?? []);
    if (mark) runs.set(run.from, { ...run, mark });
  };
  if (selection.empty) {
    if (markActiveAtCaret(state, link, caret)) add(selection.from);
  } else {
    let first = true;
    doc.nodesBetween(selection.from, selection.to, (node, pos) => {
      if (node.isText && link.isInSet(node.marks)) {
        add(first ? Math.max(pos, selection.from) : pos);
        first = false;
      }
      return true;
    });
  }
  return [...runs.values()];
}

export function toggleLink(
  state: EditorState,
  link: MarkType,
  escapedLiteral: MarkType,
  caret: CaretRegion,
  parse: InlineParse,
): CommandChange | null {
  const runs = linkRuns(state, link, caret);
  if (runs.length > 0) {
    const tr = state.tr;
    for (const run of runs) {
      tr.removeMark(run.from, run.to, link);
      const text = tr.doc.textBetween(run.from, run.to);
      const title = typeof run.mark.attrs['title'] === 'string' ? run.mark.attrs['title'] : null;
      // A bare address stays plain text and is not made a link again.
      if (run.mark.attrs['literal'] === true && isLiteralAutolinkText(text, stringAttr(run.mark.attrs['href']), title)) {
        tr.addMark(run.from, run.to, escapedLiteral.create());
      }
    }
    return { tr, empty: false, editHref: false };
  }
  const { selection } = state;
  if (!selection.empty) return makeLink(state, { from: selection.from, to: selection.to }, link, parse);
  const word = wordAtCaret(selection.$from);
  if (word) return makeLink(state, word, link, parse);
  const parent = selection.$from.parent;
  if (!parent.isTextblock || !parent.type.allowsMarkType(link)) return null;
  return insertDelimiters(state, '[', ']()', false);
}

export function toggleInlineMath(state: EditorState, parse: InlineParse): CommandChange | null {
  const { selection, schema } = state;
  // A node selection of the math, or a range holding exactly the math node (as its shown source
  // selected whole closes to).
  const math = selection instanceof NodeSelection ? selection.node : selection.to === selection.from + 1 ? state.doc.nodeAt(selection.from) : null;
  if (math && math.type.name === 'math_inline') {
    const value = stringAttr(math.attrs['value']);
    const tr = state.tr;
    if (value) {
      tr.replaceWith(selection.from, selection.to, schema.text(value));
      tr.setSelection(TextSelection.create(tr.doc, selection.from, selection.from + value.length));
    } else {
      tr.delete(selection.from, selection.to);
    }
    return { tr, empty: false, editHref: false };
  }
  const { $from, $to, from, to } = selection;
  if (selection.empty || !$from.sameParent($to) || !$from.parent.isTextblock || $from.parent.type.spec.code) return null;
  let plain = true;
  state.doc.nodesBetween(from, to, (node) => {
    if (node.isInline && (!node.isText || node.marks.length > 0)) plain = false;
    return true;
  });
  const text = state.doc.textBetween(from, to);
  if (!plain || text.includes('$')) return null;
  const parsed = parse(`$${text}$`);
  const node = parsed?.childCount === 1 ? parsed.firstChild : null;
  if (!node || node.type.name !== 'math_inline' || node.attrs['value'] !== text) return null;
  const tr = state.tr.replaceWith(from, to, node);
  tr.setSelection(TextSelection.create(tr.doc, from + node.nodeSize));
  return { tr, empty: false, editHref: false };
}
