import { Plugin } from '@milkdown/kit/prose/state';
import { stagedEditRunning } from './long-edit';

/**
 * Runs `check` after each step of a staged change (a long paste) that changed the document. The
 * unsaved-change check remembers what it made of each block; run over each step, it looks at that
 * step's rows only, and once the change is complete at what is left, where run only then it went
 * over the whole new table in one task (0.1 to 0.4 s for 5,000 rows on a busy machine).
 */
export function stagedChangeCheck(check: () => void): Plugin {
  return new Plugin({
    view: () => ({
      update(view, previous) {
        if (view.state.doc === previous.doc || !stagedEditRunning(view)) return;
        try {
          check();
        } catch (error) {
          console.error('The unsaved-change check failed', error);
        }
      },
    }),
  });
}
