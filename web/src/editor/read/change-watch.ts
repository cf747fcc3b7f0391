import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { nodesEqual } from '../core/equality';
import { collapsedTrackedDocument } from '../regions/shown-document';

export interface ChangeWatch {
  plugin: Plugin;
  /** Makes `doc` the document last reported, without calling the callback. */
  reset(doc: ProseNode): void;
}

/** Quiet time after the last edit before a change is reported. */
export const CHANGE_QUIET_MS = 200;

export const changeWatchKey = new PluginKey<number>('md-change-watch');

/**
 * Calls `report` 200 ms after the last document change that enters the undo history, when the
 * document then differs from the one last reported.
 */
export function createChangeWatch(report: () => void): ChangeWatch {
  let reported: ProseNode | null = null;
  const plugin = new Plugin<number>({
    key: changeWatchKey,
    state: {
      init: () => 0,
      apply: (tr, count) => (tr.docChanged && tr.getMeta('addToHistory') !== false ? count + 1 : count),
    },
    view: (initial) => {
      let seen = changeWatchKey.getState(initial.state) ?? 0;
      let timer: ReturnType<typeof setTimeout> | null = null;
      return {
        update: (view) => {
          const count = changeWatchKey.getState(view.state) ?? 0;
          if (count === seen) return;
          seen = count;
          if (timer !== null) clearTimeout(timer);
          timer = setTimeout(() => {
            timer = null;
            const doc = collapsedTrackedDocument(view.state);
            if (reported && nodesEqual(reported, doc)) return;
            reported = doc;
            report();
          }, CHANGE_QUIET_MS);
        },
        destroy: () => {
          if (timer !== null) clearTimeout(timer);
          timer = null;
        },
      };
    },
  });
  return {
    plugin,
    reset(doc) {
      reported = doc;
    },
  };
}
