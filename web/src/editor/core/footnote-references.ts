// The `footnotes` plugin: keeps the set of defined labels, turns reference text into references
// once a definition with its label exists, and references back into text when it goes.
import { editorViewCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { AddMarkStep, Mapping, RemoveMarkStep, ReplaceStep, Transform } from '@milkdown/kit/prose/transform';
import { normaliseFootnoteLabel, REFERENCE_PATTERN, referenceText } from '../syntax/footnote-label';
import { touchedPart } from './changed-range';
import { markEditStep } from './edit-step';
import { definitionLabels, labelOf } from './footnote-labels';

export interface FootnotesState {
  labels: Set<string>;
}

export const footnotesKey = new PluginKey<FootnotesState>('footnotes');

/**
 * Whether a label is a footnote of the editor's document: true when the `footnotes` state is not
 * there to ask (no view yet, or a reader without one), else whether a definition has that label.
 */
export function footnoteLabelDefined(ctx: Ctx): (label: string) => boolean {
  return (label) => {
    let labels: ReadonlySet<string> | undefined;
    try {
      labels = footnotesKey.getState(ctx.get(editorViewCtx).state)?.labels;
    } catch {
      labels = undefined;
    }
    return labels === undefined || labels.has(normaliseFootnoteLabel(label));
  };
}

const BLOCKING_MARKS = new Set(['link', 'inlineCode', 'escapedLiteral', 'mdSource', 'mdMarker']);

interface Replacement {
  from: number;
  to: number;
  node: ProseNode;
}

function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const value of a) if (!b.has(value)) return false;
  return true;
}

function commonMarks(block: ProseNode, from: number, to: number): readonly Mark[] | null {
  let marks: readonly Mark[] | null = null;
  let same = true;
  block.nodesBetween(from, to, (child) => {
    if (!child.isText) return true;
    if (marks === null) marks = child.marks;
    else if (!child.sameMarkup(child.mark(marks))) same = false;
    return true;
  });
  return same ? marks : null;
}

/**
 * The conversions of one text block at `start` (the position before it), or of a part of one that
 * `atStart` tells whether it starts it; `head` is the caret exception.
 */
function blockReplacements(block: ProseNode, start: number, labels: ReadonlySet<string>, head: number | null, atStart = true): Replacement[] {
  if (block.type.spec.code) return [];
  const schema = block.type.schema;
  const referenceType = schema.nodes['footnote_reference'];
  if (!referenceType) return [];
  const found: Replacement[] = [];
  let text = '';
  block.forEach((child, offset) => {
    if (child.type === referenceType && !labels.has(normaliseFootnoteLabel(labelOf(child)))) {
      const from = start + 1 + offset;
      found.push({ from, to: from + child.nodeSize, node: schema.text(referenceText(labelOf(child)), child.marks) });
    }
    text += child.isText ? child.text! : '\uFFFC';
  });
  for (const match of text.matchAll(REFERENCE_PATTERN)) {
    const index = match.index!;
    const end = index + match[0].length;
    const label = match[1]!;
    if (!labels.has(normaliseFootnoteLabel(label))) continue;
    const from = start + 1 + index;
    const to = start + 1 + end;
    if (head !== null && head > from && head <= to) continue;
    if (text[index - 1] === '!' || text[end] === '(' || text[end] === '[') continue;
    if (atStart && index === 0 && text[end] === ':') continue;
    const marks = commonMarks(block, index, end);
    if (marks === null || marks.some((mark) => BLOCKING_MARKS.has(mark.type.name))) continue;
    found.push({ from, to, node: referenceType.create({ label }, null, marks) });
  }
  return found.sort((a, b) => a.from - b.from);
}

/**
 * Applies the conversions of the text blocks met around the ranges (or of every text block) to the
 * transform. Around a range, only the run of text children that it touches is looked at (with the
 * text children next to it): reference text holds no inline node, so a key in a long paragraph costs
 * what its own line costs.
 */
function convert(tr: Transform, labels: ReadonlySet<string>, ranges: Array<[number, number]> | null, head: number | null): boolean {
  const doc = tr.doc;
  // By position: two ranges in one run find its conversions twice.
  const found = new Map<number, Replacement>();
  const examine = (node: ProseNode, pos: number, from: number, to: number): boolean => {
    if (!node.isTextblock) return true;
    const part = touchedPart(node, pos + 1, from, to, (child) => child.isText);
    for (const replacement of blockReplacements(part.block, part.start - 1, labels, head, part.start === pos + 1)) found.set(replacement.from, replacement);
    return false;
  };
  if (ranges === null) doc.descendants((node, pos) => examine(node, pos, pos, pos + node.nodeSize));
  else {
    for (const [from, to] of ranges) {
      const start = Math.max(0, from - 1);
      const end = Math.min(doc.content.size, to + 1);
      doc.nodesBetween(start, end, (node, pos) => examine(node, pos, start, end));
    }
  }
  const replacements = [...found.values()].sort((a, b) => b.from - a.from);
  for (const { from, to, node } of replacements) tr.replaceWith(from, to, node);
  return replacements.length > 0;
}

/** Whether a step may add, drop or relabel a definition: anything but marks or a change inside one text block. */
function mayChangeLabels(tr: Transaction): boolean {
  return tr.steps.some((step, index) => {
    if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) return false;
    if (!(step instanceof ReplaceStep)) return true;
    const doc = tr.docs[index]!;
    const $from = doc.resolve(step.from);
    if (!$from.parent.isTextblock || !$from.sameParent(doc.resolve(step.to))) return true;
    let definition = false;
    step.slice.content.descendants((node) => {
      if (node.type.name === 'footnote_definition') definition = true;
      return !definition;
    });
    return definition;
  });
}

/**
 * The labels after `tr` when it only inserts whole blocks (as a long document's blocks are shown
 * while it loads): those before and those of the blocks inserted, without going over the whole
 * document. Null for any other change.
 */
function insertedLabels(tr: Transaction, before: ReadonlySet<string>): Set<string> | null {
  const steps = tr.steps.filter((step) => !(step instanceof AddMarkStep || step instanceof RemoveMarkStep));
  const inserts = steps.every((step) => step instanceof ReplaceStep && step.from === step.to && step.slice.openStart === 0 && step.slice.openEnd === 0);
  if (!inserts) return null;
  const labels = new Set(before);
  for (const step of steps) definitionLabels((step as ReplaceStep).slice.content, labels);
  return labels;
}

function isUndoOrRedo(tr: Transaction): boolean {
  return tr.getMeta('history$') !== undefined;
}

export function footnotesPlugin(): Plugin<FootnotesState> {
  return new Plugin<FootnotesState>({
    key: footnotesKey,
    state: {
      init: (_, state) => ({ labels: definitionLabels(state.doc) }),
      apply(tr, old, _before, state) {
        if (!tr.docChanged || !mayChangeLabels(tr)) return old;
        const labels = insertedLabels(tr, old.labels) ?? definitionLabels(state.doc);
        return sameSet(labels, old.labels) ? old : { labels };
      },
    },
    appendTransaction(transactions, oldState, newState) {
      const changed = transactions.some((tr) => tr.docChanged);
      if (!changed && oldState.selection.eq(newState.selection)) return null;
      if (transactions.some(isUndoOrRedo)) return null;
      const labels = footnotesKey.getState(newState)!.labels;
      const allBlocks = !sameSet(labels, footnotesKey.getState(oldState)!.labels);
      let ranges: Array<[number, number]> | null = null;
      if (!allBlocks) {
        const steps = transactions.flatMap((tr) => tr.steps);
        const mapping = new Mapping(transactions.flatMap((tr) => tr.mapping.maps));
        ranges = [];
        steps.forEach((step, index) => {
          step.getMap().forEach((_oldStart, _oldEnd, newStart, newEnd) => {
            const rest = mapping.slice(index + 1);
            ranges!.push([rest.map(newStart, -1), rest.map(newEnd, 1)]);
          });
        });
        const oldHead = mapping.map(oldState.selection.head);
        ranges.push([oldHead, oldHead], [newState.selection.head, newState.selection.head]);
      }
      const tr = newState.tr;
      if (!convert(tr, labels, ranges, newState.selection.head)) return null;
      if (transactions.every((t) => t.getMeta('addToHistory') === false)) return tr.setMeta('addToHistory', false);
      return ranges !== null ? markEditStep(tr) : tr;
    },
  });
}

/** The document to save with reference text settled as after an edit, without the caret exception. */
export function settleFootnoteReferences(state: EditorState, doc: ProseNode): ProseNode {
  const labels = footnotesKey.getState(state)?.labels;
  if (!labels) return doc;
  const ranges: Array<[number, number]> = [];
  let head: number | null = state.selection.head;
  if (doc !== state.doc) {
    const start = state.doc.content.findDiffStart(doc.content);
    if (start !== null) {
      const end = state.doc.content.findDiffEnd(doc.content)!;
      ranges.push([start, Math.max(start, end.b)]);
      if (head > end.a) head = head + (end.b - end.a);
      else if (head >= start) head = null;
    }
  }
  if (head !== null) ranges.push([head, head]);
  const tr = new Transform(doc);
  return convert(tr, labels, ranges, null) ? tr.doc : doc;
}
