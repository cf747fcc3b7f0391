import type { Ctx } from '@milkdown/kit/ctx';
import { isHistoryTransaction } from '@milkdown/kit/prose/history';
import { Fragment, type Mark, type MarkType, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { $prose } from '@milkdown/kit/utils';
import { changedRange, touchedPart } from '../core/changed-range';
import { edgeWhiteSpace, inRegion, markTransitions, type MarkTransition } from '../core/mark-transitions';
import { extraSyntaxModesCtx } from '../core/schema';
import type { ExtraSyntaxModes } from '../core/settings';

// Keeps formatting in a shape the writer can write and read back the same: highlight, superscript
// and subscript leave the white space they cannot hold, a subscript whose "~" would touch a
// strikethrough's "~~" is dropped, and marks the writer closes and reopens around a tag-like
// delimiter leave the white space at the seam.

export const extraSyntaxNormaliseKey = new PluginKey('extra-syntax-normalise');

const PASSES = 8;
const EXTRA = ['highlight', 'superscript', 'subscript'] as const;
type ExtraName = (typeof EXTRA)[number];
const DELIMITER_LIKE = new Set(['highlight', 'superscript', 'subscript', 'underline', 'html_inline']);
const CLOSING_SENSITIVE = new Set([...DELIMITER_LIKE, 'strong', 'emphasis']);

export interface Removal {
  from: number;
  to: number;
  type: MarkType;
}

interface Child {
  node: ProseNode;
  pos: number;
}

function childrenOf(block: ProseNode, start: number): Child[] {
  const list: Child[] = [];
  block.forEach((node, offset) => list.push({ node, pos: start + offset }));
  return list;
}


/** Ranges of white space inside a text. */
function whiteRuns(text: string, at: number): Array<[number, number]> {
  const runs: Array<[number, number]> = [];
  const pattern = /\s+/gu;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    runs.push([at + match.index, at + match.index + match[0].length]);
  }
  return runs;
}

/** Trim ranges of one extra syntax mark in a text block. */
function extraTrims(kids: Child[], transitions: MarkTransition[], type: MarkType): Array<[number, number]> {
  const name = type.name as ExtraName;
  const ranges: Array<[number, number]> = [];
  const carries = (child: Child): boolean => !inRegion(child.node) && type.isInSet(child.node.marks) !== undefined;
  // Runs of adjacent text nodes that carry the mark.
  let run: Child[] = [];
  const flush = (): void => {
    if (run.length === 0) return;
    const from = run[0]!.pos;
    const text = run.map((child) => child.node.text ?? '').join('');
    if (name === 'highlight') {
      if (text.trim() === '') {
        ranges.push([from, from + text.length]);
      } else {
        const leading = text.length - text.trimStart().length;
        const trailing = text.length - text.trimEnd().length;
        if (leading > 0) ranges.push([from, from + leading]);
        if (trailing > 0) ranges.push([from + text.length - trailing, from + text.length]);
      }
    } else {
      ranges.push(...whiteRuns(text, from));
    }
    run = [];
  };
  kids.forEach((child) => {
    if (child.node.isText && carries(child)) run.push(child);
    else flush();
  });
  flush();
  kids.forEach((child, index) => {
    if (!carries(child)) return;
    const mark = type.isInSet(child.node.marks)!;
    if (child.node.isText) {
      const text = child.node.text ?? '';
      const { opened, closed } = transitions[index]!;
      if (opened.some((other) => other.eq(mark))) {
        const leading = text.length - text.trimStart().length;
        if (leading > 0) ranges.push([child.pos, child.pos + leading]);
      }
      if (closed.some((other) => other.eq(mark))) {
        const trailing = text.length - text.trimEnd().length;
        if (trailing > 0) ranges.push([child.pos + text.length - trailing, child.pos + text.length]);
      }
    } else if (name !== 'highlight') {
      ranges.push([child.pos, child.pos + child.node.nodeSize]);
    }
  });
  if (name === 'subscript') ranges.push(...subscriptTouchingStrike(kids, transitions, type));
  return ranges;
}

/** Spans of a subscript whose "~" would stand right next to a strikethrough's "~~". */
function subscriptTouchingStrike(kids: Child[], transitions: MarkTransition[], type: MarkType): Array<[number, number]> {
  // The span each child's subscript belongs to, from the child where it opens to the one where it closes.
  const spanOf: Array<{ first: number; last: number } | null> = kids.map(() => null);
  let open: { first: number; last: number } | null = null;
  transitions.forEach((transition, index) => {
    if (transition.opened.some((mark) => mark.type === type)) open = { first: index, last: index };
    if (open) {
      open.last = index;
      spanOf[index] = open;
    }
    if (transition.closed.some((mark) => mark.type === type)) open = null;
  });
  const dropped = new Set<{ first: number; last: number }>();
  for (let boundary = 0; boundary <= kids.length; boundary++) {
    const closing = boundary > 0 ? [...transitions[boundary - 1]!.closed].reverse() : [];
    const opening = boundary < kids.length ? transitions[boundary]!.opened : [];
    const list = [...closing.map((mark) => ({ mark, closing: true })), ...opening.map((mark) => ({ mark, closing: false }))];
    for (let k = 0; k + 1 < list.length; k++) {
      const pair = [list[k]!, list[k + 1]!];
      const sub = pair.find((entry) => entry.mark.type === type);
      const strike = pair.find((entry) => entry.mark.type.name === 'strike_through');
      if (!sub || !strike) continue;
      const span = sub.closing ? spanOf[boundary - 1] : spanOf[boundary];
      if (span) dropped.add(span);
    }
  }
  const ranges: Array<[number, number]> = [];
  for (const span of dropped) {
    const members = kids.slice(span.first, span.last + 1);
    if (members.some((child) => inRegion(child.node))) continue;
    const last = members[members.length - 1]!;
    ranges.push([members[0]!.pos, last.pos + last.node.nodeSize]);
  }
  return ranges;
}

function hasCodeMark(node: ProseNode): boolean {
  return node.marks.some((mark) => mark.type.spec.code === true);
}

/** Reopen trim ranges: white space at the seam where the writer closes and reopens a mark around a delimiter. */
function reopenTrims(kids: Child[], transitions: MarkTransition[]): Removal[] {
  const removals: Removal[] = [];
  kids.forEach((child, index) => {
    const node = child.node;
    if (!node.isText || inRegion(node) || hasCodeMark(node)) return;
    const previous = index > 0 ? kids[index - 1]!.node : null;
    const next = index + 1 < kids.length ? kids[index + 1]!.node : null;
    const closedBefore = index > 0 ? transitions[index - 1]!.closed : [];
    const closedAfter = transitions[index]!.closed;
    const reopenedHere =
      previous && closedBefore[0] && CLOSING_SENSITIVE.has(closedBefore[0].type.name)
        ? transitions[index]!.opened.filter((mark) => mark.isInSet(previous.marks))
        : [];
    const reopeningLater =
      next && closedAfter[0] && CLOSING_SENSITIVE.has(closedAfter[0].type.name)
        ? closedAfter.filter((mark) => mark.isInSet(next.marks))
        : [];
    const text = node.text ?? '';
    const trim = (mark: Mark, opening: boolean): void => {
      if (DELIMITER_LIKE.has(mark.type.name)) return;
      const { leading, trailing } = edgeWhiteSpace(text, opening, !opening);
      if (leading > 0) removals.push({ from: child.pos, to: child.pos + leading, type: mark.type });
      if (trailing > 0) removals.push({ from: child.pos + text.length - trailing, to: child.pos + text.length, type: mark.type });
    };
    for (const mark of reopenedHere) trim(mark, true);
    for (const mark of reopeningLater) trim(mark, false);
  });
  return removals;
}

/** The extra syntax marks to remove from one text block. */
export function extraRemovals(block: ProseNode, start: number, enabled: readonly MarkType[]): Removal[] {
  const kids = childrenOf(block, start);
  const transitions = markTransitions(block);
  const removals: Removal[] = [];
  for (const type of enabled) {
    for (const [from, to] of extraTrims(kids, transitions, type)) removals.push({ from, to, type });
  }
  return removals;
}

/** The marks to remove from one text block at the seams where the writer reopens them. */
export function reopenRemovals(block: ProseNode, start: number): Removal[] {
  return reopenTrims(childrenOf(block, start), markTransitions(block));
}

function apply(tr: Transaction, removals: readonly Removal[]): void {
  for (const removal of removals) {
    if (removal.to > removal.from) tr.removeMark(removal.from, removal.to, removal.type);
  }
}

export function enabledExtraMarks(state: EditorState, modes: ExtraSyntaxModes): MarkType[] {
  const types: MarkType[] = [];
  for (const name of EXTRA) {
    const type = state.schema.marks[name];
    if (type && modes[name]) types.push(type);
  }
  return types;
}

function isUndoOrRedo(tr: Transaction): boolean {
  const root = (tr.getMeta('appendedTransaction') as Transaction | undefined) ?? tr;
  return isHistoryTransaction(root);
}

/** Normalises the text blocks of `range` in `tr`, at most eight passes; answers whether it changed anything. */
export function normaliseRange(tr: Transaction, range: { from: number; to: number }, enabled: readonly MarkType[]): boolean {
  let changed = false;
  for (let pass = 0; pass < PASSES; pass++) {
    const steps = tr.steps.length;
    const size = tr.doc.content.size;
    const from = Math.max(0, Math.min(range.from, size));
    const to = Math.max(from, Math.min(range.to, size));
    const blocks: Array<{ node: ProseNode; pos: number }> = [];
    tr.doc.nodesBetween(Math.max(0, from - 1), Math.min(size, to + 1), (node, pos) => {
      if (node.isTextblock) {
        if (node.inlineContent && node.type.spec.code !== true) blocks.push({ node, pos });
        return false;
      }
      return true;
    });
    // Removing marks keeps positions: a block is looked up again only once the document changed
    // (a lookup costs time in proportion to its parent's children, as in a long table).
    const collected = tr.doc;
    const current = (node: ProseNode, pos: number): ProseNode => (tr.doc === collected ? node : tr.doc.nodeAt(pos) ?? node);
    const part = (node: ProseNode, pos: number): { block: ProseNode; start: number } => touchedPart(current(node, pos), pos + 1, from, to);
    for (const { node, pos } of blocks) {
      const extra = part(node, pos);
      apply(tr, extraRemovals(extra.block, extra.start, enabled));
      const reopen = part(node, pos);
      apply(tr, reopenRemovals(reopen.block, reopen.start));
    }
    if (tr.steps.length === steps) break;
    changed = true;
  }
  return changed;
}

export function extraSyntaxNormalisePlugin(ctx: Ctx): Plugin {
  return new Plugin({
    key: extraSyntaxNormaliseKey,
    appendTransaction(transactions, oldState, newState) {
      if (!transactions.some((tr) => tr.docChanged && !isUndoOrRedo(tr))) return null;
      const range = changedRange(oldState.doc, newState.doc);
      if (!range) return null;
      const enabled = enabledExtraMarks(newState, ctx.get(extraSyntaxModesCtx.key));
      const tr = newState.tr;
      normaliseRange(tr, range, enabled);
      return tr.docChanged ? tr : null;
    },
  });
}

export const extraSyntaxNormalise = $prose((ctx) => extraSyntaxNormalisePlugin(ctx));
