import { isHistoryTransaction } from '@milkdown/kit/prose/history';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type Transaction } from '@milkdown/kit/prose/state';
import { Mapping } from '@milkdown/kit/prose/transform';
import { changedRange } from '../core/changed-range';
import { isRegionMark } from '../core/mark-transitions';

// Soft line breaks at the end of a paragraph cannot be written (the text would end there). They
// stay while the caret is in their block, so that typing on goes into the new line, and go once
// the caret has left it.

export const trailingSoftBreaksKey = new PluginKey('trailing-soft-breaks');

export function isSoftBreak(node: ProseNode): boolean {
  return node.type.name === 'hardbreak' && node.attrs['isInline'] === true && !node.marks.some(isRegionMark);
}

function isUndoOrRedo(tr: Transaction): boolean {
  const root = (tr.getMeta('appendedTransaction') as Transaction | undefined) ?? tr;
  return isHistoryTransaction(root);
}

/** Where a text block's trailing soft breaks begin, or null when it ends in none. */
function trailingStart(block: ProseNode, pos: number): number | null {
  const end = pos + block.nodeSize - 1;
  let start = end;
  for (let i = block.childCount - 1; i >= 0; i--) {
    const child = block.child(i);
    if (!isSoftBreak(child)) break;
    start -= child.nodeSize;
  }
  return start < end ? start : null;
}

export function trailingSoftBreaksPlugin(): Plugin {
  return new Plugin({
    key: trailingSoftBreaksKey,
    appendTransaction(transactions, oldState, newState) {
      if (transactions.some(isUndoOrRedo)) return null;
      const docChanged = transactions.some((tr) => tr.docChanged);
      if (!docChanged && oldState.selection.eq(newState.selection)) return null;
      const ranges: Array<{ from: number; to: number }> = [];
      if (docChanged) {
        const range = changedRange(oldState.doc, newState.doc);
        if (range) ranges.push(range);
      }
      const mapping = new Mapping();
      for (const tr of transactions) mapping.appendMapping(tr.mapping);
      const from = mapping.map(oldState.selection.from, -1);
      ranges.push({ from, to: Math.max(from, mapping.map(oldState.selection.to, 1)) });

      const doc = newState.doc;
      const size = doc.content.size;
      const selection = newState.selection;
      const deletions = new Map<number, number>();
      for (const range of ranges) {
        const lo = Math.max(0, range.from - 1);
        const hi = Math.min(size, range.to + 1);
        doc.nodesBetween(lo, hi, (node, pos) => {
          if (!node.isTextblock) return true;
          const end = pos + node.nodeSize;
          if (selection.from <= end && selection.to >= pos) return false;
          const start = trailingStart(node, pos);
          if (start !== null) deletions.set(start, end - 1);
          return false;
        });
      }
      if (deletions.size === 0) return null;
      const tr = newState.tr;
      [...deletions].sort((a, b) => b[0] - a[0]).forEach(([start, end]) => tr.delete(start, end));
      if (!docChanged) tr.setMeta('addToHistory', false);
      return tr;
    },
  });
}
