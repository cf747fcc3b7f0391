/**
 * The window's unsaved text kept by the host, in memory only: the page sends it once each change
 * has settled, with the document it belongs to, so that when the page's web process ends, the page
 * loaded again gets it back as an unsaved change of that document. The first edit after a text was
 * sent is told to the host at once (a few bytes), so that a page lost before its next text arrives
 * is told how old the text given back is.
 */

import { errorText } from '../errors';
import type { KeptNotice } from './kept-notice';
import type { Invoke } from './window-registry';

/** How long the document stays unchanged before its unsaved text is sent. */
export const keepDelayMs = 700;

/** What keeping the text asks of the document session. */
export interface KeptTextSession {
  /** The text a save would write now; null when nothing is unsaved, undefined when it cannot be told yet (a change still coming in). */
  unsavedText(): string | null | undefined | Promise<string | null | undefined>;
  /** The document's file; null while it is untitled. */
  currentPath(): string | null;
  /** A value that changes with every change of the document's text (compared, never read); finishes a long paste under way. */
  revision(): unknown;
  /** Whether a long paste is going in by steps (an edit already, which `revision` would finish at once). */
  changing(): boolean;
  /** Puts a kept text back into the open document as an unsaved change. */
  restoreUnsaved(text: string): Promise<void>;
}

/** The host's side of the kept text. */
export interface KeptTextHost {
  /** Keeps the text (null: nothing unsaved) of the document at `path` (null: untitled). */
  keep(path: string | null, text: string | null): Promise<unknown>;
  /** Tells the host that the document changed after the text it keeps. */
  noteChange(): Promise<unknown>;
  /** The text a lost page had kept, once: {path, text}, or null. */
  take(): Promise<unknown>;
}

/** The bridge calls the kept text travels by: a text goes as a request body, like a file's contents. */
export interface KeptTextBridge {
  invoke: Invoke;
  invokeWithText(command: string, args: Record<string, string>, key: string, bytes: Uint8Array<ArrayBuffer>): Promise<unknown>;
}

export function createKeptTextHost(bridge: KeptTextBridge): KeptTextHost {
  return {
    keep(path, text) {
      // An empty body counts as no text: an empty text goes with the arguments.
      if (text === null || text === '') return bridge.invoke('keep_unsaved_text', { path, text });
      const args: Record<string, string> = path === null ? {} : { path };
      return bridge.invokeWithText('keep_unsaved_text', args, 'text', new TextEncoder().encode(text));
    },
    noteChange: () => bridge.invoke('note_unsaved_change', {}),
    take: () => bridge.invoke('take_unsaved_text', {}),
  };
}

/** Registers a listener for one kind of change (an edit, a source-view change, a load or save). */
export type ChangeWatch = (listener: () => void) => unknown;

/** What the kept text follows. */
export interface KeptTextWatches {
  /** Edits of the document, told once they are complete (the editor tells them when typing pauses). */
  edits: readonly ChangeWatch[];
  /** Other changes of what is unsaved: loads and saves. */
  others: readonly ChangeWatch[];
  /** Input that may change the document at once (keys, typing, pastes, drops): looked at right after. */
  touches?: readonly ChangeWatch[];
  /** Told whenever the host refused the latest text, and when it keeps one again. */
  notice?: KeptNotice;
}

/**
 * Gives the page the text a lost page had kept, when there is one, as an unsaved change: only into
 * the document it was kept for, or into an untitled one, never into another file.
 */
export async function restoreKeptText(host: KeptTextHost, session: KeptTextSession): Promise<void> {
  let kept: unknown = null;
  try {
    kept = await host.take();
  } catch (error) {
    console.error('Could not ask for the text kept before the page was loaded again', error);
  }
  if (typeof kept !== 'object' || kept === null) return;
  const { path, text } = kept as { path?: unknown; text?: unknown };
  if (typeof text !== 'string' || (path !== null && typeof path !== 'string')) return;
  const shown = session.currentPath();
  if (shown !== null && shown !== path) {
    console.warn(`The text kept for ${path ?? 'an untitled document'} was not put into ${shown}`);
    return;
  }
  try {
    await session.restoreUnsaved(text);
  } catch (error) {
    console.error('Could not put back the text kept before the page was loaded again', error);
  }
}

/** The keeping of a window's unsaved text. */
export interface UnsavedTextKeeper {
  /** Settles once the host has what the page has to tell it: no change waits to be sent, no call is on its way. */
  settled(): Promise<void>;
}

/**
 * Sends the unsaved text after every settled change, and once at the start (which also tells the
 * host that the page runs); after that nothing is sent while it is the text last sent.
 */
export function keepUnsavedText(
  host: KeptTextHost,
  session: KeptTextSession,
  watches: KeptTextWatches,
  delayMs = keepDelayMs,
): UnsavedTextKeeper {
  let sent: { path: string | null; text: string | null } | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let sending = Promise.resolve();
  // Edits so far, and whether the host knows of one after the text it keeps.
  let edits = 0;
  let noted = false;
  // The document as last seen: a change event that finds it the same (the text given back after a
  // lost page, told after it was put in) is no edit.
  const notSeen = Symbol('not seen');
  const current = (): unknown => (session.changing() ? notSeen : session.revision());
  let seen = current();

  let calls: Promise<unknown> = Promise.resolve();
  const noteEdit = () => {
    noted = true;
    const call = host.noteChange().catch((error) => console.warn('The host was not told of the edit', error));
    calls = Promise.all([calls, call]);
  };
  const send = () => {
    timer = undefined;
    sending = sending.then(async () => {
      let text: string | null | undefined;
      const path = session.currentPath();
      // An edit from here on may be newer than the text taken.
      const editsBefore = edits;
      try {
        text = await session.unsavedText();
      } catch (error) {
        console.warn('The unsaved text could not be taken to keep', error);
        return;
      }
      if (text === undefined || session.currentPath() !== path) return;
      // The text the host has is sent again only to tell it that it is the latest after all.
      if (sent && sent.path === path && sent.text === text && !noted) return;
      try {
        await host.keep(path, text);
        sent = { path, text };
        noted = false;
        watches.notice?.hide();
        if (edits !== editsBefore) noteEdit();
      } catch (error) {
        // The host counts the text it kept before as older than the document (a text too long to keep).
        noted = true;
        console.warn('The host did not keep the unsaved text', error);
        watches.notice?.show(errorText(error));
      }
    });
  };
  const changed = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(send, delayMs);
  };
  const edited = () => {
    const revision = session.revision();
    if (revision === seen) return;
    seen = revision;
    edits += 1;
    if (!noted) noteEdit();
    changed();
  };
  // The host learns of an edit as soon as it is made, not only when the editor tells it.
  const touched = () => {
    setTimeout(() => {
      if (!session.changing() && session.revision() === seen) return;
      edits += 1;
      if (!noted) noteEdit();
    });
  };
  for (const watch of watches.edits) watch(edited);
  for (const watch of watches.touches ?? []) watch(touched);
  for (const watch of watches.others) {
    watch(() => {
      // A rename while a long paste goes in by steps leaves it to come in (reading the revision
      // would finish it at once): its end then differs from what was seen, an edit of its own.
      seen = current();
      changed();
    });
  }
  // A text given back after a lost page is kept again at once.
  changed();
  return {
    async settled() {
      for (;;) {
        const pending = [sending, calls];
        await Promise.all(pending);
        if (timer === undefined && pending[0] === sending && pending[1] === calls) return;
        if (timer !== undefined) await new Promise((resolve) => setTimeout(resolve, delayMs));
      }
    },
  };
}
