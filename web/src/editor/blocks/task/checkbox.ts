import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { touchedPositions } from '../../core/changed-range';
import { markEditStep } from '../../core/undo-grouping';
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

/** Whether two lists of boxes stand at the same places and draw the same. */
function sameBoxes(a: readonly Decoration[], b: readonly Decoration[]): boolean {
  return a.length === b.length && a.every((deco, i) => deco.from === b[i]!.from && deco.spec['key'] === b[i]!.spec['key']);
}

export function taskBoxesPlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: taskBoxesKey,
    state: {
      init: (_, state) => DecorationSet.create(state.doc, widgetsIn(state.doc, 0, state.doc.content.size)),
      apply(tr, set, _oldState, newState) {
        if (!tr.docChanged) return set;
        const mapped = set.map(tr.mapping, tr.doc);
        // Only the task items the steps touched can have gained, lost or changed a box: those in
        // the stretch the steps changed and those around it, whose boxes may stand before it. A box
        // stands two places into its item, so an item whose start a step reached has its box up to
        // two places after the stretch. The rest of a long list keeps its boxes, mapped with it.
        const touched = touchedPositions([tr]);
        if (touched.length === 0) return mapped;
        const size = newState.doc.content.size;
        const from = Math.max(0, touched[0]!);
        const to = Math.min(touched[touched.length - 1]! + 2, size);
        const fresh = widgetsIn(newState.doc, from, to);
        const stale = mapped.find(from, to);
        for (const box of fresh) {
          if (box.from < from) stale.push(...mapped.find(box.from, box.from).filter((found) => !stale.includes(found)));
        }
        stale.sort((a, b) => a.from - b.from);
        // Adding to a set walks the whole document: only when there is something to add or drop.
        if (sameBoxes(stale, fresh)) return mapped;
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
