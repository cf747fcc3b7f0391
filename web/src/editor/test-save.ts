import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { Editor } from './editor';
import { bodyOf } from './core/frontmatter';
import type { SavePlan } from './save/plan-types';
import { segmentsText } from './save/segments';

/** The body a plan writes over the editor's save base. */
export function planText(editor: Editor, plan: SavePlan): string {
  if (plan.kind !== 'spliced') return plan.markdown;
  return segmentsText(plan.segments, editor.saveBaseText() ?? '');
}

/** Position just inside the start of the n-th top-level block's content. */
export function blockStart(editor: Editor, index: number): number {
  const doc = editor.view().state.doc;
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  return pos + 1;
}

/** Replaces the text [from, to) of the body's n-th block content (offsets inside the block) with `text`. */
export function editBlock(editor: Editor, index: number, from: number, to: number, text: string): void {
  const view = editor.view();
  const start = blockStart(editor, index);
  const tr = view.state.tr;
  if (text === '') tr.delete(start + from, start + to);
  else tr.insertText(text, start + from, start + to);
  view.dispatch(tr);
}

/** The current body document. */
export function body(editor: Editor): ProseNode {
  return bodyOf(editor.view().state.doc);
}

/** Text before and after which two strings agree: what `after` changed in `before`. */
export function changedSpan(before: string, after: string): { start: number; endBefore: number; endAfter: number } {
  let start = 0;
  while (start < before.length && start < after.length && before[start] === after[start]) start++;
  let end = 0;
  while (end < before.length - start && end < after.length - start && before[before.length - 1 - end] === after[after.length - 1 - end]) end++;
  return { start, endBefore: before.length - end, endAfter: after.length - end };
}
