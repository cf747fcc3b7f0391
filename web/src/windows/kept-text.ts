/**
 * The window's unsaved text kept by the host, in memory only: the page sends it once each change
 * has settled, so that when the page's web process ends, the page loaded again gets it back as an
 * unsaved change of its document.
 */

import type { Invoke } from './window-registry';

/** How long the document stays unchanged before its unsaved text is sent. */
export const keepDelayMs = 700;

/** What keeping the text asks of the document session. */
export interface KeptTextSession {
  /** The text a save would write now; null when nothing is unsaved, undefined when it cannot be told yet (a change still coming in). */
  unsavedText(): string | null | undefined | Promise<string | null | undefined>;
  /** Puts a kept text back into the open document as an unsaved change. */
  restoreUnsaved(text: string): Promise<void>;
}

/** Registers a listener for one kind of change (an edit, a source-view change, a load or save). */
export type ChangeWatch = (listener: () => void) => unknown;

/** Gives the page the text a lost page had kept, when there is one, as an unsaved change. */
export async function restoreKeptText(invoke: Invoke, session: KeptTextSession): Promise<void> {
  let kept: unknown = null;
  try {
    kept = await invoke('take_unsaved_text', {});
  } catch (error) {
    console.error('Could not ask for the text kept before the page was loaded again', error);
  }
  if (typeof kept !== 'string') return;
  try {
    await session.restoreUnsaved(kept);
  } catch (error) {
    console.error('Could not put back the text kept before the page was loaded again', error);
  }
}

/**
 * Sends the unsaved text after every settled change, and once at the start; nothing is sent while
 * it is the text last sent (at first: none).
 */
export function keepUnsavedText(
  invoke: Invoke,
  session: KeptTextSession,
  watches: readonly ChangeWatch[],
  delayMs = keepDelayMs,
): void {
  let sent: string | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let sending = Promise.resolve();

  const send = () => {
    timer = undefined;
    sending = sending.then(async () => {
      let text: string | null | undefined;
      try {
        text = await session.unsavedText();
      } catch (error) {
        console.warn('The unsaved text could not be taken to keep', error);
        return;
      }
      if (text === undefined || text === sent) return;
      try {
        await invoke('keep_unsaved_text', { text });
        sent = text;
      } catch (error) {
        console.warn('The host did not keep the unsaved text', error);
      }
    });
  };
  const changed = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(send, delayMs);
  };
  for (const watch of watches) watch(changed);
  // A text given back after a lost page is kept again at once.
  changed();
}
