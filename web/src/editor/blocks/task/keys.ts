import { InputRule } from '@milkdown/kit/prose/inputrules';
import { splitListItem } from '@milkdown/kit/prose/schema-list';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { $inputRule, $prose } from '@milkdown/kit/utils';
import { isComposingKey } from '../../typing/enter-rules';
import { taskBoxesPlugin } from './checkbox';
import { isTask } from './commands';

// Typing "[ ] " at the start of an item makes it a task; Enter and Backspace at task items.

/** "[ ] ", "[x] " or "[X] " typed at the start of a plain item's first paragraph. */
export function taskInputRule(): InputRule {
  return new InputRule(/^\[([ xX])\] $/, (state, match, start, end) => {
    const $start = state.doc.resolve(start);
    if ($start.depth < 2 || $start.parentOffset !== 0 || $start.parent.type.name !== 'paragraph') return null;
    const item = $start.node(-1);
    if (item.type.name !== 'list_item' || $start.index(-1) !== 0 || isTask(item)) return null;
    if (state.storedMarks?.length) return null;
    let plain = true;
    state.doc.nodesBetween(start, end, (node) => {
      if (node.isInline && (!node.isText || node.marks.length > 0)) plain = false;
    });
    if (!plain || state.doc.textBetween(start, end, undefined, '\uFFFC') !== match[0].slice(0, -1)) return null;
    const itemPos = $start.before(-1);
    return state.tr.delete(start, end).setNodeMarkup(itemPos, null, { ...item.attrs, checked: match[1] !== ' ' });
  });
}

/** Enter in a task paragraph: a new task below (or above, at the very start), never checked. */
function splitTask(state: EditorState): Transaction | null {
  const { $from, empty } = state.selection;
  if ($from.depth < 2 || $from.parent.type.name !== 'paragraph' || $from.parent.content.size === 0) return null;
  const item = $from.node(-1);
  const listItem = state.schema.nodes['list_item'];
  if (!listItem || !isTask(item)) return null;
  const atStart = empty && $from.parentOffset === 0 && $from.index(-1) === 0;
  let split: Transaction | null = null;
  if (!splitListItem(listItem)(state, (tr) => (split = tr))) return null;
  const tr = split as Transaction | null;
  if (!tr) return null;
  const $head = tr.selection.$from;
  let lowerDepth = -1;
  for (let depth = $head.depth; depth > 0; depth--) {
    if ($head.node(depth).type === listItem) {
      lowerDepth = depth;
      break;
    }
  }
  if (lowerDepth < 0) return tr;
  const lowerPos = $head.before(lowerDepth);
  const target = atStart ? tr.doc.resolve(lowerPos).nodeBefore : $head.node(lowerDepth);
  const targetPos = atStart ? lowerPos - (target?.nodeSize ?? 0) : lowerPos;
  if (target && isTask(target) && target.attrs['checked'] === true) {
    tr.setNodeMarkup(targetPos, null, { ...target.attrs, checked: false });
  }
  return tr;
}

/** Backspace at the very start of a task's first paragraph: a plain item again. */
function leaveTask(state: EditorState): Transaction | null {
  const { $from, empty } = state.selection;
  if (!empty || $from.depth < 2 || $from.parentOffset !== 0 || $from.parent.type.name !== 'paragraph') return null;
  const item = $from.node(-1);
  if (!isTask(item) || $from.index(-1) !== 0) return null;
  return state.tr.setNodeMarkup($from.before(-1), null, { ...item.attrs, checked: null });
}

export function taskKeysPlugin(): Plugin {
  return new Plugin({
    key: new PluginKey('task-keys'),
    props: {
      handleKeyDown(view, event) {
        if (event.key !== 'Enter' && event.key !== 'Backspace') return false;
        if (isComposingKey(view, event) || event.metaKey || event.altKey) return false;
        if (event.key === 'Enter' && (event.shiftKey || event.ctrlKey)) return false;
        const tr = event.key === 'Enter' ? splitTask(view.state) : leaveTask(view.state);
        if (!tr) return false;
        view.dispatch(tr.scrollIntoView());
        return true;
      },
    },
  });
}

export const taskBoxes = $prose(() => taskBoxesPlugin());
export const taskKeys = $prose(() => taskKeysPlugin());
export const taskRule = $inputRule(() => taskInputRule());
