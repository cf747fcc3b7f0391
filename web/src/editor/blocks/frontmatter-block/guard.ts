// The front matter guard: edits that would change what the saved file means (a fence line inside
// the front matter, a blank first line) are refused and the reason is shown under the block.
import type { Fragment, Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { ReplaceAroundStep, ReplaceStep } from '@milkdown/kit/prose/transform';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { frontmatterLines } from '../../../files/text-format';
import { changedRange } from '../../core/changed-range';
import { frontmatterNodeOf } from '../../core/frontmatter';
import { nodeTypeOf } from '../../core/schema-types';

export interface GuardState {
  notice: string | null;
  redraw: number;
}

interface GuardMeta {
  load?: boolean;
  notice?: string | null;
  redraw?: boolean;
}

export const frontmatterGuardKey = new PluginKey<GuardState>('frontmatter-guard');

export const BLANK_FIRST_LINE = 'The front matter cannot start with a blank line.';
const NOTICE_MS = 4000;

export const fenceLineNotice = (line: string): string => `A line "${line.trim()}" would end the front matter.`;

/** The verdict on a change: accept, refuse without a word, or refuse with this notice. */
export type Refusal = 'accept' | 'silent' | string;

function holdsFrontmatter(node: ProseNode): boolean {
  let found = false;
  node.descendants((child) => {
    if (child.type.name === 'frontmatter') found = true;
    return !found;
  });
  return found;
}

function fragmentHoldsFrontmatter(content: Fragment): boolean {
  let found = false;
  content.descendants((child) => {
    if (child.type.name === 'frontmatter') found = true;
    return !found;
  });
  return found;
}

// Documents known to hold no front matter block past their first block. A change of such a
// document can only bring one there within the blocks it changed, or by moving its first block.
const frontmatterFirstOnly = new WeakSet<ProseNode>();

/** The indices of the blocks of `next` that may hold a front matter block past the first. */
function blocksToCheck(old: ProseNode, next: ProseNode): [number, number][] {
  if (!frontmatterFirstOnly.has(old)) return [[1, next.childCount]];
  const range = changedRange(old, next);
  if (!range) return [];
  const first = next.resolve(range.from).index(0);
  const last = next.resolve(range.to).index(0);
  const spans: [number, number][] = [[Math.max(1, first), Math.min(next.childCount, last + 1)]];
  // The old first block, pushed down by blocks inserted before it.
  const moved = next.childCount - old.childCount;
  if (moved >= 1) spans.push([moved, moved + 1]);
  return spans;
}

// Documents whose first block is known to hold no front matter block inside it.
const firstBlockClean = new WeakSet<ProseNode>();

/**
 * Whether the first block of `next`, not itself the front matter, holds a front matter block.
 * When the first block of `old` held none and the change stays inside the first blocks, only the
 * changed stretch can bring one in: the rest of the block is the old one, so a key typed into a
 * long first block (a table, a list) does not walk the whole block.
 */
function firstBlockHoldsFrontmatter(old: ProseNode, next: ProseNode): boolean {
  const first = next.firstChild;
  if (!first || first.type.name === 'frontmatter') return false;
  let found = false;
  const range = firstBlockClean.has(old) && old.childCount === next.childCount ? changedRange(old, next) : undefined;
  if (range === undefined || (range !== null && (range.to > first.nodeSize || range.oldTo > old.firstChild!.nodeSize))) {
    found = holdsFrontmatter(first);
  } else if (range !== null) {
    next.nodesBetween(range.from, range.to, (node, _pos, parent) => {
      if (parent !== next && node.type.name === 'frontmatter') found = true;
      return !found;
    });
  }
  if (!found) firstBlockClean.add(next);
  return found;
}

function frontmatterPastFirst(old: ProseNode, next: ProseNode): boolean {
  for (const [from, to] of blocksToCheck(old, next)) {
    for (let i = from; i < to; i++) if (next.child(i).type.name === 'frontmatter') return true;
  }
  frontmatterFirstOnly.add(next);
  return false;
}

export function frontmatterRefusal(old: ProseNode, next: ProseNode, inserted: readonly Fragment[]): Refusal {
  if (frontmatterPastFirst(old, next)) return 'silent';
  if (firstBlockHoldsFrontmatter(old, next)) return 'silent';
  if (inserted.some(fragmentHoldsFrontmatter)) {
    for (let i = 0; i < next.childCount; i++) if (holdsFrontmatter(next.child(i))) return 'silent';
  }
  const after = frontmatterNodeOf(next);
  const before = frontmatterNodeOf(old);
  if (!after || after === before || (before && before.textContent === after.textContent)) return 'accept';
  const oldText = before?.textContent ?? '';
  const newText = after.textContent;
  const available = new Map<string, number>();
  for (const line of frontmatterLines(oldText).fenceLines) available.set(line, (available.get(line) ?? 0) + 1);
  for (const line of frontmatterLines(newText).fenceLines) {
    const left = available.get(line) ?? 0;
    if (left === 0) return fenceLineNotice(line);
    available.set(line, left - 1);
  }
  if (frontmatterLines(newText).blankFirstLine && (!before || !frontmatterLines(oldText).blankFirstLine)) return BLANK_FIRST_LINE;
  return 'accept';
}

function insertedContents(tr: Transaction): Fragment[] {
  return tr.steps.flatMap((step) => (step instanceof ReplaceStep || step instanceof ReplaceAroundStep ? [step.slice.content] : []));
}

function isUndoOrRedo(tr: Transaction): boolean {
  return tr.getMeta('history$') !== undefined;
}

// Transactions the guard refused, so that whoever dispatched one can tell.
const refused = new WeakSet<Transaction>();

/** Whether the front matter guard refused this transaction. */
export function wasRefused(tr: Transaction): boolean {
  return refused.has(tr);
}

/** Dispatches the transaction; true when the editor took it (no filter refused it). */
export function dispatchChecked(view: EditorView, tr: Transaction): boolean {
  const before = view.state;
  view.dispatch(tr);
  return view.state !== before && !refused.has(tr);
}

/** Marks a transaction as a load that the guard lets pass. */
export function markFrontmatterLoad(tr: Transaction): Transaction {
  return tr.setMeta(frontmatterGuardKey, { load: true } satisfies GuardMeta);
}

/** Inserts the front matter of a loaded document at its start, outside the undo history. */
export function loadFrontmatter(view: EditorView, value: { fence: '---' | '+++'; text: string }): void {
  const { state } = view;
  const type = nodeTypeOf(state.schema, 'frontmatter');
  const node = type.create({ fence: value.fence }, value.text ? state.schema.text(value.text) : null);
  view.dispatch(markFrontmatterLoad(state.tr.insert(0, node)).setMeta('addToHistory', false));
}

function redrawOf(decorations: readonly Decoration[]): number {
  for (const decoration of decorations) {
    const value = (decoration.spec as { frontmatterRedraw?: unknown }).frontmatterRedraw;
    if (typeof value === 'number') return value;
  }
  return 0;
}

export { redrawOf as frontmatterRedrawOf };

export function frontmatterGuardPlugin(): Plugin<GuardState> {
  let current: EditorView | null = null;
  let refusedComposition = false;
  const later = (meta: GuardMeta): void => {
    setTimeout(() => {
      if (current) current.dispatch(current.state.tr.setMeta(frontmatterGuardKey, meta).setMeta('addToHistory', false));
    }, 0);
  };

  return new Plugin<GuardState>({
    key: frontmatterGuardKey,
    state: {
      init: () => ({ notice: null, redraw: 0 }),
      apply(tr, old) {
        const meta = tr.getMeta(frontmatterGuardKey) as GuardMeta | undefined;
        if (meta && ('notice' in meta || meta.redraw)) {
          return { notice: 'notice' in meta ? (meta.notice ?? null) : old.notice, redraw: old.redraw + (meta.redraw ? 1 : 0) };
        }
        if (tr.docChanged && old.notice !== null) return { notice: null, redraw: old.redraw };
        return old;
      },
    },
    filterTransaction(tr, state) {
      if (!tr.docChanged || isUndoOrRedo(tr)) return true;
      if ((tr.getMeta(frontmatterGuardKey) as GuardMeta | undefined)?.load) return true;
      const verdict = frontmatterRefusal(state.doc, tr.doc, insertedContents(tr));
      if (verdict === 'accept') return true;
      refused.add(tr);
      if (verdict !== 'silent') {
        if (current?.composing) {
          refusedComposition = true;
          later({ notice: verdict });
        } else {
          later({ notice: verdict, redraw: true });
        }
      }
      return false;
    },
    appendTransaction(transactions, _old, state) {
      if (!transactions.some((tr) => tr.docChanged)) return null;
      const front = frontmatterNodeOf(state.doc);
      if (!front || state.doc.childCount !== 1) return null;
      const paragraph = nodeTypeOf(state.schema, 'paragraph').create();
      return state.tr.insert(front.nodeSize, paragraph).setMeta('addToHistory', false);
    },
    props: {
      decorations(state: EditorState) {
        const guard = frontmatterGuardKey.getState(state);
        const front = frontmatterNodeOf(state.doc);
        if (!guard || !front || (guard.notice === null && guard.redraw === 0)) return null;
        const attrs: Record<string, string> = { 'data-redraw': String(guard.redraw) };
        if (guard.notice !== null) attrs['data-notice'] = guard.notice;
        return DecorationSet.create(state.doc, [Decoration.node(0, front.nodeSize, attrs, { frontmatterRedraw: guard.redraw })]);
      },
      handleDOMEvents: {
        compositionend() {
          if (refusedComposition) {
            refusedComposition = false;
            later({ redraw: true });
          }
          return false;
        },
      },
    },
    view(view) {
      current = view;
      let timer: ReturnType<typeof setTimeout> | null = null;
      let seen = frontmatterGuardKey.getState(view.state);
      return {
        update(updated) {
          const guard = frontmatterGuardKey.getState(updated.state);
          if (guard === seen) return;
          seen = guard;
          if (!guard || guard.notice === null) return;
          if (timer !== null) clearTimeout(timer);
          timer = setTimeout(() => {
            timer = null;
            updated.dispatch(updated.state.tr.setMeta(frontmatterGuardKey, { notice: null }).setMeta('addToHistory', false));
          }, NOTICE_MS);
        },
        destroy() {
          if (timer !== null) clearTimeout(timer);
          if (current === view) current = null;
        },
      };
    },
  });
}
