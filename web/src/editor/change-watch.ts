import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';

export interface ChangeWatch {
  plugin: Plugin;
  /** Makes `doc` the document last reported, and stops a pending report. */
  reset(doc: ProseNode): void;
}

const DELAY_MS = 200;

export const changeWatchKey = new PluginKey<number>('md-change-watch');

/**
 * Calls `report` 200 ms after the last document change that enters the undo history, when the
 * document then differs from the one last reported.
 */
export function createChangeWatch(report: () => void, equal: (a: ProseNode, b: ProseNode) => boolean): ChangeWatch {
  let reported: ProseNode | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const plugin = new Plugin<number>({
    key: changeWatchKey,
    state: {
      init: () => 0,
      apply: (tr, count) => (tr.docChanged && tr.getMeta('addToHistory') !== false ? count + 1 : count),
    },
    view: () => ({
      update: (view, previous) => {
        if (changeWatchKey.getState(view.state) === changeWatchKey.getState(previous)) return;
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          const doc = view.state.doc;
          if (reported && equal(reported, doc)) return;
          reported = doc;
          report();
        }, DELAY_MS);
      },
    }),
  });
  return {
    plugin,
    reset(doc) {
      reported = doc;
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}
