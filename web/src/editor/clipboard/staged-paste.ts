// Pasting a long table without holding the page: the first step puts the table in with its first
// rows and its last one, and later steps, one a frame, insert the rest before the last row. Until the
// last rows are in, a note over the table counts its rows (filling-table.ts). All
// steps make one undo step and one edit; meanwhile the view takes no other edit, and whatever reads
// the document finishes the paste at once (long-edit.ts).

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { dispatchStagedStep } from '../read/long-edit';
import { afterFrame } from '../core/next-frame';
import { Hold } from '../core/hold';
import { setFilling } from '../read/filling-table';
import { stagePaste } from './paste-stage';

/**
 * Time a step aims at, in milliseconds: reading its rows, putting them in and laying them out. The
 * table stays shown as it grows: the web engine lays out only the rows a step adds, as long as
 * they widen no column (a wider cell lays out again every row already in, once).
 */
const STEP_MS = 120;

/**
 * Time a step aims at while rows are still being read by the background readers: their answers
 * are taken in on the page between the steps (each piece's blocks as one message), so a step then
 * leaves room for one of them before the page is due to answer again.
 */
const STEP_MS_WHILE_READ = 60;

/** Rows a step reads at least, and the first step's guess of the rows that fit in its time. */
const MIN_STEP_ROWS = 50;

/** Rows a step reads at most: reading and showing a row costs a millisecond or two on a busy machine. */
const MAX_STEP_ROWS = 400;

const now = (): number => performance.now();

/** While closed, the later steps of every paste wait at it (a paste finished at once does not). */
const stepsHold = new Hold();

/**
 * Holds the later steps of the pastes under way and to come until the answer is called, so that
 * an end-to-end test sees a paste under way for as long as it needs, whatever the machine's speed.
 */
export function holdLaterSteps(): () => void {
  return stepsHold.close();
}

/** Where the long table stands in the first step's document, and the rows still to come. */
export interface StagedTable {
  /** The table's position in the document of `first`. */
  pos: number;
  /** How many rows are left to read. */
  remaining(): number;
  /** Reads the next `count` rows (or fewer, at the end) as table rows. */
  read(count: number): ProseNode[];
  /**
   * For rows still being read elsewhere: how many can be read now (the rest are read at once only
   * when the paste has to end at once), and a wait for more; absent when all can be read now.
   */
  ready?(): number;
  more?(): Promise<void>;
  /**
   * After a failed step was taken back: pastes the table at once where `error` says its rows cannot
   * go in by steps after all, and answers true; false for any other failure.
   */
  whole?(error: unknown): boolean;
}

/** The table of `doc` whose last row is `last` (the very node), and its position. */
function findTable(doc: ProseNode, last: ProseNode, hint: number): number | null {
  const at = doc.nodeAt(hint);
  if (at && at.lastChild === last) return hint;
  let found: number | null = null;
  doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (node.type.spec['tableRole'] === 'table') {
      if (node.lastChild === last) found = pos;
      return false;
    }
    return !node.isTextblock;
  });
  return found;
}

/**
 * Dispatches `first` (the paste with the long table cut short, at `table.pos`) and inserts the
 * table's other rows in later steps; `undoPaste` takes the paste back should a step fail (the
 * editor's undo). Answers whether the first step was applied.
 */
export function pasteInSteps(view: EditorView, first: Transaction, table: StagedTable, undoPaste: () => void): boolean {
  const before = view.state.doc;
  const firstRows = first.doc.nodeAt(table.pos)?.childCount ?? 0;
  const total = firstRows + table.remaining();
  // A note over the table counts its rows until its last rows are in.
  let filling = table.remaining() > 0;
  if (filling) setFilling(first, { pos: table.pos, rows: firstRows, total, shown: true });
  dispatchStagedStep(view, first);
  if (view.state.doc === before) return false;

  let pos = table.pos;
  let last: ProseNode | null = view.state.doc.nodeAt(pos)?.lastChild ?? null;
  let perStep = MIN_STEP_ROWS;

  /** Inserts the next rows before the table's last row; false once nothing is left. */
  const step = (count: number): void => {
    const started = now();
    const rows = table.read(count);
    const state = view.state;
    const at = last ? findTable(state.doc, last, pos) : null;
    if (at === null || !last) throw new Error('The pasted table is no longer in the document.');
    pos = at;
    const node = state.doc.nodeAt(pos)!;
    const tr = state.tr.insert(pos + node.nodeSize - 1 - last.nodeSize, rows);
    // One undo step with the first: the history joins what follows it as appended to it.
    tr.setMeta('appendedTransaction', first).setMeta('addToHistory', true);
    // The note stays until the paste ends (stop), right after the last rows.
    setFilling(tr, { pos, rows: node.childCount + rows.length, total, shown: true });
    dispatchStagedStep(view, tr);
    // The new rows laid out now, so that the step's time holds their layout, not the next frame.
    void view.dom.getBoundingClientRect();
    const spent = Math.max(now() - started, 1);
    const aim = table.ready && table.ready() < table.remaining() ? STEP_MS_WHILE_READ : STEP_MS;
    perStep = Math.min(MAX_STEP_ROWS, Math.max(MIN_STEP_ROWS, Math.round((rows.length * aim) / spent)));
  };

  const stage = stagePaste(
    view,
    () => {
      if (table.remaining() > 0) step(table.remaining());
      stop();
    },
    // A later step failed: the paste is taken back whole rather than left with part of its rows. It
    // is the last undo step, since the view took no other edit meanwhile.
    (error) => {
      stop();
      if (!view.isDestroyed) undoPaste();
      if (!view.isDestroyed && table.whole?.(error)) return;
      console.error('Pasting the rest of the table failed; the paste is taken back', error);
    },
  );
  /** Ends the paste: the note goes, and the view shows the selection after the table. */
  const stop = (): void => {
    stage.stop();
    if (filling && !view.isDestroyed) {
      filling = false;
      view.dispatch(setFilling(view.state.tr, null).scrollIntoView());
    }
  };

  const run = async (): Promise<void> => {
    while (stage.running && table.remaining() > 0) {
      await afterFrame();
      while (stepsHold.wait && stage.running) await stepsHold.wait;
      if (!stage.running) return;
      if (view.isDestroyed) {
        stop();
        return;
      }
      const ready = table.ready?.() ?? perStep;
      if (ready === 0) {
        await table.more!();
        continue;
      }
      step(Math.min(perStep, ready));
    }
    // Taking the note away costs no layout of the table (filling-table.ts): no frame before it.
    if (stage.running) stop();
  };
  run().catch((error: unknown) => stage.fail(error));
  return true;
}
