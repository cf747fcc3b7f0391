import type { Ctx } from '@milkdown/kit/ctx';
import { isHistoryTransaction } from '@milkdown/kit/prose/history';
import type { Mark, MarkType, Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { editorSettingsCtx } from '../../core/context';
import { compositionFlag } from '../../core/composition';
import { isComposingKey } from '../enter-rules';
import { collapseAllRegions } from '../../regions/region-collapse';
import { domCaretInSync, runInputRules } from '../../regions/region-plugin';
import { markEditStep } from '../../core/undo-grouping';
import { regionAt } from '../../regions/region-source';
import { typingContext } from '../../regions/region-edit';
import { extraSyntaxModesCtx } from '../../core/schema';
import type { EditorSettings } from '../../core/settings';
import { cellDepth } from '../../core/table-model';
import { isThematicBreakLine, parseFenceLine } from './block-lines';

// Typing an opening bracket or quote (and, when enabled, a Markdown delimiter) also inserts its
// closing character; the pair is tracked so that the closer can be typed over, removed with
// Backspace, or dropped by a space. Typed over a selection, the character wraps it.

export type PairKind = 'bracket' | 'quote' | 'markdown';

const PAIRS: ReadonlyArray<readonly [string, string, PairKind]> = [
  ['(', ')', 'bracket'],
  ['[', ']', 'bracket'],
  ['{', '}', 'bracket'],
  ['"', '"', 'quote'],
  ["'", "'", 'quote'],
  ['*', '*', 'markdown'],
  ['_', '_', 'markdown'],
  ['`', '`', 'markdown'],
  ['~', '~', 'markdown'],
];

const CLOSER = new Map(PAIRS.map(([open, close]) => [open, close]));
const OPEN_KIND = new Map(PAIRS.map(([open, , kind]) => [open, kind]));
const CLOSE_KIND = new Map(PAIRS.map(([, close, kind]) => [close, kind]));

export function pairKind(char: string): PairKind | null {
  return OPEN_KIND.get(char) ?? CLOSE_KIND.get(char) ?? null;
}

function kindEnabled(kind: PairKind, settings: Partial<EditorSettings>): boolean {
  return kind === 'markdown' ? settings.autoPairMarkdown === true : settings.autoPairBrackets !== false;
}

const WORD = /^[\p{L}\p{N}_]$/u;
const SPACE = /^\s$/u;
const FREE_FOLLOWERS = new Set([')', ']', '}', '>', ':', ';', ',', '.', '!', '?']);
const CONTRACTION_LETTER = /^[knst]$/i;
const CONTRACTION_ENDER = /^(?:\s|[.,;:!?-])$/u;

export interface TrackedPair {
  open: number;
  close: number;
  char: string;
}

export const autoPairKey = new PluginKey<TrackedPair[]>('auto-pair');

function isUndoOrRedo(tr: Transaction): boolean {
  const root = (tr.getMeta('appendedTransaction') as Transaction | undefined) ?? tr;
  return isHistoryTransaction(root);
}

/** The pairs still tracked after a transaction. */
export function nextPairs(tr: Transaction, pairs: TrackedPair[], state: EditorState): TrackedPair[] {
  if (isUndoOrRedo(tr)) return [];
  const added = (tr.getMeta(autoPairKey) as { add?: TrackedPair } | undefined)?.add;
  if (pairs.length === 0 && !added) return pairs;
  let kept = pairs;
  if (tr.docChanged) {
    kept = [];
    for (const pair of pairs) {
      const open = tr.mapping.mapResult(pair.open, 1);
      const close = tr.mapping.mapResult(pair.close, 1);
      if (open.deletedAfter || close.deletedAfter) continue;
      kept.push({ ...pair, open: open.pos, close: close.pos });
    }
  }
  if (added) kept = [...kept, added];
  const $head = state.selection.$head;
  if (!state.selection.empty && !(state.selection instanceof TextSelection)) return [];
  if ($head.depth === 0 || !$head.parent.isTextblock) return [];
  const start = $head.start();
  const end = $head.end();
  const head = $head.pos;
  return kept.filter((pair) => pair.open >= start && pair.close + 1 <= end && pair.open < head && head <= pair.close);
}

/** The text of the caret's block before the position (at most 500 characters, other nodes as U+FFFC). */
function textBefore(state: EditorState, pos: number): string {
  const $pos = state.doc.resolve(pos);
  return $pos.parent.textBetween(Math.max(0, $pos.parentOffset - 500), $pos.parentOffset, undefined, '\uFFFC');
}

/** The character right after the position in its text block; "" at its end or before another node. */
function charAfter(state: EditorState, pos: number): string {
  const after = state.doc.resolve(pos).nodeAfter;
  if (!after?.isText) return '';
  return String.fromCodePoint(after.text!.codePointAt(0)!);
}

function lastChar(text: string): string {
  const chars = [...text];
  return chars[chars.length - 1] ?? '';
}

function isDelimiter(node: ProseNode | null | undefined): boolean {
  return Boolean(node?.marks.some((mark) => mark.type.name === 'mdMarker'));
}

/** Whether only closing delimiters of an open inline region stand between the position and its end. */
function onlyRegionClosersFollow(state: EditorState, pos: number): boolean {
  const region = regionAt(state.doc, pos);
  if (!region || pos >= region.to || !isDelimiter(state.doc.resolve(pos).nodeAfter)) return false;
  let all = true;
  state.doc.nodesBetween(pos, region.to, (node) => {
    if (node.isInline && !isDelimiter(node)) all = false;
    return !node.isInline;
  });
  return all;
}

function marksInForce(view: EditorView, pos: number): { marks: readonly Mark[]; own: readonly Mark[] | null; inRegion: boolean } {
  const context = typingContext(view, pos);
  const marks = context.marks ?? view.state.storedMarks ?? view.state.doc.resolve(pos).marks();
  return { marks, own: context.marks, inRegion: context.inRegion };
}

function isCodeAt(state: EditorState, pos: number, marks: readonly Mark[]): boolean {
  return Boolean(state.doc.resolve(pos).parent.type.spec.code) || marks.some((mark) => mark.type.name === 'inlineCode');
}

/** Typed text over [a, b): the input rules first outside regions, else the text with the context's marks. */
function insertTyped(view: EditorView, a: number, b: number, text: string): void {
  const context = typingContext(view, a, text);
  if (!context.inRegion && runInputRules(view, a, b, text)) return;
  const { state } = view;
  const tr = context.marks ? state.tr.replaceWith(a, b, state.schema.text(text, context.marks)) : state.tr.insertText(text, a, b);
  tr.setSelection(TextSelection.create(tr.doc, a + text.length));
  view.dispatch(tr.scrollIntoView());
}

function typeAtCaret(view: EditorView, settings: Partial<EditorSettings>, char: string, p: number): boolean {
  const { state } = view;
  if (!state.doc.resolve(p).parent.isTextblock) return false;
  const { marks, own } = marksInForce(view, p);
  const inCode = isCodeAt(state, p, marks);
  const pairs = autoPairKey.getState(state) ?? [];
  const pending = pairs.find((pair) => pair.close === p) ?? null;
  const next = charAfter(state, p);

  // A space typed into empty delimiter pairs drops their closers ("* " still starts a list), and a
  // contraction ender typed after one contraction letter drops the closing quote ("x 'n." stays as typed).
  let count = 0;
  if (SPACE.test(char)) {
    for (let k = 1; ; k++) {
      const pair = pairs.find((each) => each.open === p - k && each.close === p + k - 1);
      if (!pair || pairKind(pair.char) !== 'markdown') break;
      count++;
    }
  }
  if (count === 0 && !inCode && pending && next === "'" && CONTRACTION_ENDER.test(char)) {
    const inside = state.doc.textBetween(pending.open + 1, p, undefined, '\uFFFC');
    if (CONTRACTION_LETTER.test(inside)) count = 1;
  }
  if (count > 0) {
    insertTyped(view, p, p + count, char);
    return true;
  }

  const kind = pairKind(char);
  if (!kind || !kindEnabled(kind, settings) || (kind === 'markdown' && inCode)) return false;
  const before = textBefore(state, p);
  const previous = lastChar(before);
  const emptyPending = pending !== null && pending.open === p - 1;
  const extend = kind === 'markdown' && previous === char && emptyPending && next === char;
  if (!extend && pending && next === char) {
    insertTyped(view, p, p + char.length, char);
    return true;
  }
  if (!extend) {
    const closer = CLOSER.get(char);
    if (!closer) return false;
    const backslashes = /\\*$/.exec(before)![0].length;
    if (backslashes % 2 === 1) return false;
    const nextFree = next === '' || SPACE.test(next) || FREE_FOLLOWERS.has(next) || pending !== null || onlyRegionClosersFollow(state, p);
    if (!nextFree) return false;
    if (kind !== 'bracket' && (WORD.test(previous) || previous === char)) return false;
  }
  const close = CLOSER.get(char)!;
  const tr = own ? state.tr.insert(p, state.schema.text(char + close, own)) : state.tr.insertText(char + close, p, p);
  tr.setSelection(TextSelection.create(tr.doc, p + char.length));
  tr.setMeta(autoPairKey, { add: { open: p, close: p + char.length, char } });
  view.dispatch(tr.scrollIntoView());
  return true;
}

type WrapDecision = 'none' | 'text' | 'mark';

function decideWrap(state: EditorState, settings: Partial<EditorSettings>, char: string, from: number, to: number): WrapDecision {
  const kind = OPEN_KIND.get(char);
  if (!kind || !kindEnabled(kind, settings)) return 'none';
  const $from = state.doc.resolve(from);
  const $to = state.doc.resolve(to);
  if (!$from.parent.isTextblock || !$from.sameParent($to)) return 'none';
  if (kind !== 'markdown') return 'text';
  if ($from.parent.type.spec.code || $from.marks().some((mark) => mark.type.name === 'inlineCode')) return 'none';
  const region = regionAt(state.doc, from);
  if (region && region.from < from && to < region.to) return 'text';
  return 'mark';
}

function marksForText(view: EditorView, pos: number, fallback: ProseNode | null | undefined): readonly Mark[] {
  return typingContext(view, pos).marks ?? fallback?.marks ?? [];
}

function everyTextCarries(doc: ProseNode, from: number, to: number, type: MarkType | undefined): boolean {
  if (!type) return false;
  let text = false;
  let all = true;
  doc.nodesBetween(from, to, (node) => {
    if (!node.isText) return true;
    text = true;
    if (!type.isInSet(node.marks)) all = false;
    return true;
  });
  return text && all;
}

/** Typing a Markdown delimiter over a selection toggles the formatting it stands for. */
function wrapWithMark(view: EditorView, ctx: Ctx, char: string): void {
  const closed = collapseAllRegions(ctx, view.state);
  const tr = closed.tr;
  const { from, to, anchor, head } = closed.state.selection;
  const { marks } = closed.state.schema;
  const has = (name: string): boolean => everyTextCarries(tr.doc, from, to, marks[name]);
  let add: Mark | null = null;
  if (char === '*' || char === '_') {
    if (has('emphasis') && has('strong')) add = null;
    else if (has('emphasis')) {
      tr.removeMark(from, to, marks['emphasis']!);
      add = marks['strong']?.create({ marker: char }) ?? null;
    } else add = marks['emphasis']?.create({ marker: char }) ?? null;
  } else if (char === '`') {
    add = has('inlineCode') ? null : (marks['inlineCode']?.create() ?? null);
  } else if (char === '~') {
    const name = ctx.get(extraSyntaxModesCtx.key).subscript ? 'subscript' : 'strike_through';
    add = has(name) ? null : (marks[name]?.create() ?? null);
  }
  if (!add) return;
  tr.addMark(from, to, add);
  tr.setSelection(TextSelection.create(tr.doc, anchor, head));
  view.dispatch(markEditStep(tr).scrollIntoView());
}

function typeOverRange(view: EditorView, ctx: Ctx, settings: Partial<EditorSettings>, char: string, from: number, to: number): boolean {
  let decision = decideWrap(view.state, settings, char, from, to);
  if (decision === 'none') return false;
  const selection = view.state.selection;
  if (selection.from !== from || selection.to !== to) {
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
    const now = view.state.selection;
    decision = decideWrap(view.state, settings, char, now.from, now.to);
  }
  const { state } = view;
  const range = state.selection;
  if (decision === 'none') {
    view.dispatch(state.tr.insertText(char).scrollIntoView());
    return true;
  }
  if (decision === 'mark') {
    wrapWithMark(view, ctx, char);
    return true;
  }
  const close = CLOSER.get(char)!;
  const closeMarks = marksForText(view, range.to, state.doc.resolve(range.to).nodeBefore);
  const openMarks = marksForText(view, range.from, state.doc.resolve(range.from).nodeAfter);
  const tr = state.tr.insert(range.to, state.schema.text(close, closeMarks)).insert(range.from, state.schema.text(char, openMarks));
  tr.setSelection(TextSelection.create(tr.doc, range.anchor + char.length, range.head + char.length));
  view.dispatch(tr.scrollIntoView());
  return true;
}

/** Backspace between an opening character and its closer removes both. */
function deletePair(view: EditorView, settings: Partial<EditorSettings>): boolean {
  const { state } = view;
  const { $head, empty } = state.selection;
  if (!empty || !$head.parent.isTextblock) return false;
  const p = $head.pos;
  const before = lastChar(textBefore(state, p));
  const after = charAfter(state, p);
  const kind = OPEN_KIND.get(before);
  if (!kind || CLOSER.get(before) !== after || !kindEnabled(kind, settings)) return false;
  const pairs = autoPairKey.getState(state) ?? [];
  const tracked = pairs.some((pair) => pair.open === p - before.length && pair.close === p);
  const regionEdge = isDelimiter($head.nodeBefore) || isDelimiter($head.nodeAfter);
  if (!tracked && regionEdge) return false;
  if (!domCaretInSync(view)) return false;
  view.dispatch(state.tr.delete(p - before.length, p + after.length).scrollIntoView());
  return true;
}

/** Before Enter: closers left behind a fence or a rule go, and a closing quote behind a contraction letter. */
function tidyBeforeEnter(view: EditorView): void {
  const { state } = view;
  const { $head, empty } = state.selection;
  if (!empty || !$head.parent.isTextblock || $head.parent.type.spec.code || cellDepth($head) !== -1) return;
  const p = $head.pos;
  const pairs = autoPairKey.getState(state) ?? [];
  const closes = new Set(pairs.map((pair) => pair.close));
  const end = $head.end();
  let all = end > p;
  for (let at = p; at < end; at++) if (!closes.has(at)) all = false;
  const before = textBefore(state, p);
  if (all && (parseFenceLine(before) || isThematicBreakLine(before))) {
    view.dispatch(state.tr.delete(p, end));
    return;
  }
  const pending = pairs.find((pair) => pair.close === p);
  if (!pending || charAfter(state, p) !== "'") return;
  const { marks } = marksInForce(view, p);
  if (marks.some((mark) => mark.type.name === 'inlineCode')) return;
  if (CONTRACTION_LETTER.test(state.doc.textBetween(pending.open + 1, p, undefined, '\uFFFC'))) {
    view.dispatch(state.tr.delete(p, p + 1));
  }
}

export function autoPairPlugin(ctx: Ctx): Plugin<TrackedPair[]> {
  const composition = compositionFlag();
  const settings = (): Partial<EditorSettings> => ctx.get(editorSettingsCtx.key);
  return new Plugin<TrackedPair[]>({
    key: autoPairKey,
    state: {
      init: () => [],
      apply: (tr, pairs, _old, state) => nextPairs(tr, pairs, state),
    },
    props: {
      handleTextInput(view, from, to, text) {
        if ([...text].length !== 1 || composition.composing || view.composing) return false;
        if (from !== to) return typeOverRange(view, ctx, settings(), text, from, to);
        return typeAtCaret(view, settings(), text, from);
      },
      handleKeyDown(view, event) {
        if (composition.composing || isComposingKey(view, event)) return false;
        if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
        if (event.key === 'Backspace') return deletePair(view, settings());
        if (event.key === 'Enter') tidyBeforeEnter(view);
        return false;
      },
      handleDOMEvents: composition.handlers,
    },
  });
}

export const autoPair = $prose((ctx) => autoPairPlugin(ctx));
