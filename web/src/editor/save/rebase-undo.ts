import { isHistoryTransaction, redoDepth, undoDepth } from '@milkdown/kit/prose/history';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { FrontmatterValue } from '../core/frontmatter';
import type { SaveBase } from './plan-types';

// A rebase replaces the document with text edited elsewhere as one undoable step and makes that
// text the save base. Undoing the step must bring the old base back, and redoing it the new one,
// or the next save would splice the shown document into the wrong text.

/** The save base and its front matter on the other side of a rebase. */
export interface RebaseSide {
  base: SaveBase;
  frontmatter: FrontmatterValue | null;
}

export interface RebaseEntry {
  /** Undo depth right after the rebase's step was added. */
  depth: number;
  /** The state on the other side: from before the rebase while it is in effect, from after it while undone. */
  other: RebaseSide;
}

export const rebaseUndoKey = new PluginKey<number>('md-rebase-undo');

export interface RebaseHistory {
  plugin: Plugin<number>;
  add(state: EditorState, saved: RebaseSide): void;
  level(): number;
  clear(): void;
}

function isUndoOrRedo(tr: Transaction): boolean {
  const root = (tr.getMeta('appendedTransaction') as Transaction | undefined) ?? tr;
  return isHistoryTransaction(root);
}

/** The tracker of rebases; `swap` makes a saved side current and returns the one it replaced. */
export function rebaseHistory(swap: (side: RebaseSide) => RebaseSide): RebaseHistory {
  const entries: RebaseEntry[] = [];
  let n = 0;
  let lastDepth = 0;
  let lastCount = 0;

  const update = (state: EditorState): void => {
    const d = undoDepth(state);
    const c = rebaseUndoKey.getState(state) ?? 0;
    const happened = c !== lastCount;
    const d0 = lastDepth;
    lastDepth = d;
    lastCount = c;
    if (entries.length === 0) return;
    if (happened) {
      while (n > 0 && entries[n - 1]!.depth > d) {
        n -= 1;
        entries[n]!.other = swap(entries[n]!.other);
      }
      while (n < entries.length && entries[n]!.depth <= d) {
        entries[n]!.other = swap(entries[n]!.other);
        n += 1;
      }
      return;
    }
    // The history dropped its oldest events to make room for a new one.
    if (d < d0) for (const entry of entries) entry.depth -= d0 + 1 - d;
    if (redoDepth(state) === 0) entries.length = n;
  };

  const plugin = new Plugin<number>({
    key: rebaseUndoKey,
    state: {
      init: () => 0,
      apply: (tr, count) => (isUndoOrRedo(tr) ? count + 1 : count),
    },
    view(view) {
      lastDepth = undoDepth(view.state);
      lastCount = rebaseUndoKey.getState(view.state) ?? 0;
      return { update: (updated) => update(updated.state) };
    },
  });

  return {
    plugin,
    add(state, saved) {
      entries.length = n;
      entries.push({ depth: undoDepth(state), other: saved });
      n += 1;
      lastDepth = undoDepth(state);
    },
    level: () => n,
    clear() {
      entries.length = 0;
      n = 0;
    },
  };
}
