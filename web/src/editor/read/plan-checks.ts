import { errorText } from '../../errors';
import type { BackgroundReader } from './background-read';
import { withInlineFallback, writeAndReadBack, writeInWorkers } from './long-save';
import { readWindowOffPage } from './window-read';
import { readBackNow, readWindow, writePending, type WindowCheck, type WindowOutcome } from '../save/plan';
import type { MarkdownTools, PreparedSave } from '../save/plan-types';

// Where a save plan's checks run. A long window of a spliced save is read back by the background
// reader while the page goes on. A long text written whole is written and read back by the
// reader's workers; where they cannot, written on the page and read back by them; where they
// cannot either, written and read back on the page. A way that fails hands the work to the next.

/**
 * A checked window of a save plan at least this long is read back by the background reader when the
 * plan is made ahead: on the page a 1 MB table or list holds it for seconds.
 */
const OFF_PAGE_WINDOW_CHARS = 16 * 1024;

/** The background reader, started where it is not running yet; null where none can run. */
export type ReaderAtHand = () => BackgroundReader | null;

/** A window of a plan made ahead read back: a long one by the background reader where it can, else on the page. */
export function readPlanWindow(tools: MarkdownTools, reader: ReaderAtHand, check: WindowCheck): WindowOutcome | Promise<WindowOutcome> {
  // Only a long window is worth the background reader's start.
  const offPage = check.text.length >= OFF_PAGE_WINDOW_CHARS ? reader() : null;
  return offPage?.readWindow ? readWindowOffPage(offPage, check) : readWindow(tools, check);
}

/**
 * `made`, a plan whose text was left to write and read back, with its text written and, with
 * `check`, read back: the plan finished as `readBackNow` finishes it. A `long` text is written a
 * stretch at a time and read back by the background reader's workers, and by no others (it starts
 * none for this).
 */
export async function finishPendingSave(
  tools: MarkdownTools,
  made: PreparedSave,
  how: { long: boolean; check: boolean; reader: ReaderAtHand },
): Promise<PreparedSave> {
  if (!how.check) return how.long ? writeAndReadBack(tools, [], made) : writePending(tools, made);
  const writer = how.long ? how.reader() : null;
  if (writer) {
    try {
      return await withInlineFallback(made, (inline) => writeInWorkers(tools, writer, made, {}, inline));
    } catch (error) {
      console.warn(`Writing the save in the background failed; writing on the page: ${errorText(error)}`);
    }
  }
  const readers = how.long ? workerReaders(how.reader()) : [];
  if (readers.length > 0) {
    try {
      return await withInlineFallback(made, (inline) => writeAndReadBack(tools, readers, made, {}, inline));
    } catch (error) {
      // The page reads it instead, and gives the reader's own answer on a text it cannot read.
      console.warn(`The background read-back failed; reading back on the page: ${errorText(error)}`);
    }
  }
  return readBackNow(tools, made);
}

/** Each of `first`'s workers alive as a reader of its own, or `first` itself where it has none. */
function workerReaders(first: BackgroundReader | null): BackgroundReader[] {
  if (!first) return [];
  return first.workerReaders?.() ?? [first];
}
