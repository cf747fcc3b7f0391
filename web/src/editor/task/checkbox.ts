import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { changedRange } from '../changed-range';
import { markEditStep } from '../undo-grouping';
import { isTask, toggleTaskAt } from './commands';

// The check box drawn in front of every task item's first paragraph; a click toggles the task.

export const taskBoxesKey = new PluginKey<DecorationSet>('task-boxes');

function box(checked: boolean): () => HTMLElement {
  return () => {
    const element = document.createElement('span');
    element.className = 'md-task-box';
    element.contentEditable = 'false';
    element.setAttribute('role', 'checkbox');
    element.setAttribute('aria-checked', String(checked));
    return element;
  };
}

/** The boxes of the task items between two positions; text blocks are not searched. */
function widgetsIn(doc: ProseNode, from: number, to: number): Decoration[] {
  const widgets: Decoration[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.isTextblock) return false;
    if (isTask(node) && node.firstChild?.type.name === 'paragraph') {
      const checked = node.attrs['checked'] === true;
      widgets.push(Decoration.widget(pos + 2, box(checked), { side: -1, ignoreSelection: true, key: `task-${checked}` }));
    }
    return true;
  });
  return widgets;
}

/** Widens a range of the document to whole top-level blocks. */
function topLevelRange(doc: ProseNode, from: number, to: number): { from: number; to: number } {
  const $from = doc.resolve(from);
  const $to = doc.resolve(to);
  return { from: $from.depth > 0 ? $from.before(1) : from, to: $to.depth > 0 ? $to.after(1) : to };
}

export function taskBoxesPlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: taskBoxesKey,
    state: {
      init: (_, state) => DecorationSet.create(state.doc, widgetsIn(state.doc, 0, state.doc.content.size)),
      apply(tr, set, oldState, newState) {
        if (!tr.docChanged) return set;
        const mapped = set.map(tr.mapping, tr.doc);
        const changed = changedRange(oldState.doc, newState.doc);
        if (changed === null) return mapped;
        const range = topLevelRange(newState.doc, changed.from, changed.to);
        // Adding to a set walks the whole document: only when there is something to add or drop.
        const stale = mapped.find(range.from, range.to);
        const fresh = widgetsIn(newState.doc, range.from, range.to);
        if (stale.length === 0 && fresh.length === 0) return mapped;
        return mapped.remove(stale).add(newState.doc, fresh);
      },
    },
    props: {
      decorations: (state) => taskBoxesKey.getState(state),
      handleDOMEvents: {
        mousedown: (view: EditorView, event: MouseEvent) => {
          const target = event.target as Element | null;
          const element = target?.closest?.('.md-task-box');
          if (!element || !view.dom.contains(element)) return false;
          event.preventDefault();
          if (event.button !== 0 || view.composing || !view.editable) return true;
          const tr = toggleTaskAt(view.state, view.posAtDOM(element, 0));
          if (tr) view.dispatch(markEditStep(tr));
          return true;
        },
      },
    },
  });
}
