import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { wrapInList } from '@milkdown/kit/prose/schema-list';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';

// Task items: list items whose `checked` is true or false.

export type Command = (state: EditorState, dispatch?: (tr: Transaction) => void) => boolean;

export function isTask(node: ProseNode): boolean {
  return node.type.name === 'list_item' && typeof node.attrs['checked'] === 'boolean';
}

/** Flips the innermost task item holding the position; null when it is no task. */
export function toggleTaskAt(state: EditorState, pos: number): Transaction | null {
  const $pos = state.doc.resolve(pos);
  for (let depth = $pos.depth; depth > 0; depth--) {
    const node = $pos.node(depth);
    if (node.type.name !== 'list_item') continue;
    if (!isTask(node)) return null;
    return state.tr.setNodeMarkup($pos.before(depth), null, { ...node.attrs, checked: !node.attrs['checked'] });
  }
  return null;
}

/** Paragraph › Toggle Task: checks or unchecks the task at the selection. */
export const toggleTaskCommand: Command = (state, dispatch) => {
  const tr = toggleTaskAt(state, state.selection.from);
  if (!tr) return false;
  dispatch?.(tr);
  return true;
};

function setChecked(tr: Transaction, list: ProseNode, listPos: number, value: (item: ProseNode) => boolean | null): void {
  list.forEach((item, offset) => {
    const checked = value(item);
    if (item.attrs['checked'] !== checked) tr.setNodeMarkup(listPos + 1 + offset, null, { ...item.attrs, checked });
  });
}

/** Paragraph › Task List: makes the list around the selection a task list, or a plain one again. */
export const taskListCommand: Command = (state, dispatch) => {
  const $from = state.selection.$from;
  const start = $from.parent.isTextblock ? $from.depth - 1 : $from.depth;
  for (let depth = start; depth > 0; depth--) {
    const list = $from.node(depth);
    if (list.type.name !== 'bullet_list' && list.type.name !== 'ordered_list') continue;
    const item = $from.node(depth + 1);
    const tr = state.tr;
    const listPos = $from.before(depth);
    if (isTask(item)) setChecked(tr, list, listPos, () => null);
    else setChecked(tr, list, listPos, (each) => (isTask(each) ? (each.attrs['checked'] as boolean) : false));
    if (!tr.docChanged) return false;
    dispatch?.(tr);
    return true;
  }
  const bulletList = state.schema.nodes['bullet_list'];
  if (!bulletList) return false;
  let wrapped: Transaction | null = null;
  if (!wrapInList(bulletList)(state, (tr) => (wrapped = tr))) return false;
  const tr = wrapped as Transaction | null;
  if (!tr) return false;
  const from = tr.mapping.map(state.selection.from);
  const to = tr.mapping.map(state.selection.to);
  const $mapped = tr.doc.resolve(from);
  for (let depth = $mapped.depth; depth > 0; depth--) {
    const list = $mapped.node(depth);
    if (list.type !== bulletList) continue;
    const listPos = $mapped.before(depth);
    list.forEach((item, offset) => {
      const itemFrom = listPos + 1 + offset;
      const itemTo = itemFrom + item.nodeSize;
      if (itemTo > from && itemFrom < Math.max(to, from + 1) && !isTask(item)) tr.setNodeMarkup(itemFrom, null, { ...item.attrs, checked: false });
    });
    break;
  }
  dispatch?.(tr);
  return true;
};
