// Backspace and Delete around the front matter block.
import { Plugin, PluginKey, Selection, TextSelection, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { markEditStep } from '../../core/edit-step';
import { frontmatterNodeOf } from '../../core/frontmatter';

export const frontmatterKeysKey = new PluginKey('frontmatter-keys');

function handled(view: EditorView, event: KeyboardEvent, tr: Transaction | null): boolean {
  event.preventDefault();
  if (tr) view.dispatch((tr.docChanged ? markEditStep(tr) : tr).scrollIntoView());
  return true;
}

function frontmatterKey(view: EditorView, event: KeyboardEvent): boolean {
  if ((event.key !== 'Backspace' && event.key !== 'Delete') || view.composing || event.metaKey || event.altKey) return false;
  const { state } = view;
  const front = frontmatterNodeOf(state.doc);
  const { selection } = state;
  if (!front || !selection.empty) return false;
  const head = selection.$head;
  if (head.parent === front && head.depth === 1) {
    if (event.key === 'Backspace') {
      if (front.content.size > 0) return false;
      const tr = state.tr.delete(0, front.nodeSize);
      if (tr.doc.childCount === 0) tr.insert(0, state.schema.nodes['paragraph']!.create());
      return handled(view, event, tr.setSelection(Selection.atStart(tr.doc)));
    }
    if (head.parentOffset !== front.content.size) return false;
    const next = state.doc.childCount > 1 ? state.doc.child(1) : null;
    if (next && next.isTextblock && next.content.size === 0) return false;
    return handled(view, event, null);
  }
  if (event.key === 'Backspace' && state.doc.childCount > 1 && head.index(0) === 1) {
    const second = state.doc.child(1);
    const start = Selection.near(state.doc.resolve(front.nodeSize), 1);
    if (second.content.size > 0 && start.head === head.pos) {
      return handled(view, event, state.tr.setSelection(TextSelection.create(state.doc, front.nodeSize - 1)));
    }
  }
  return false;
}

export function frontmatterKeysPlugin(): Plugin {
  return new Plugin({ key: frontmatterKeysKey, props: { handleKeyDown: frontmatterKey } });
}
