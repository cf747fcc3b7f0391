// A paste built over several tasks of the page, as one staged change (long-edit.ts): it runs until
// it stops, once; whatever reads the document meanwhile has the rest of it built at once.

import type { EditorView } from '@milkdown/kit/prose/view';
import { beginStagedEdit, finishStagedEdit } from '../read/long-edit';

export interface PasteStage {
  /** Whether the paste is under way: neither stopped nor failed. */
  readonly running: boolean;
  /** Ends the paste's stage; false when it had ended already. */
  stop(): boolean;
  /** Ends the stage on `error`, which the paste's failure handler then hears. */
  fail(error: unknown): void;
}

const reportFailure = (error: unknown): void => console.error('Pasting failed', error);

/**
 * Begins a paste staged in `view`. While it runs, whatever reads the document calls `atOnce`,
 * which builds the rest of the paste and stops the stage (a throw fails it); the staged change
 * that `atOnce` began in its turn (a long table's steps, say) is then finished at once as well.
 * `failed` hears each failure after the stage stopped; by default it is reported as a failed paste.
 */
export function stagePaste(view: EditorView, atOnce: () => void, failed: (error: unknown) => void = reportFailure): PasteStage {
  let running = true;
  const stage: PasteStage = {
    get running() {
      return running;
    },
    stop() {
      if (!running) return false;
      running = false;
      end();
      return true;
    },
    fail(error) {
      stage.stop();
      failed(error);
    },
  };
  const end = beginStagedEdit(view, {
    finish() {
      if (!running) return;
      try {
        atOnce();
      } catch (error) {
        stage.fail(error);
      }
      // Never left running: the staged change finished next would be this one again.
      stage.stop();
      finishStagedEdit(view);
    },
  });
  return stage;
}
