// The page's service for the document's files and dialogs, the window title and the close request.
// The desktop variant runs over a few host operations handed in by the page start-up, so that it does
// not depend on how the bridge to the native side is built.

import { productName } from '../commands/registry';
import { errorText } from '../errors';
import { parseFileStat, type FileStat } from './naming';

export type SaveChangesAnswer = 'save' | 'discard' | 'cancel';
export type UnverifiedSaveAnswer = 'save' | 'saveAs' | 'cancel';
export type ChangedOnDiskAnswer = 'overwrite' | 'reload' | 'cancel';

export interface FileHost {
  /** The open dialog for one Markdown file; the chosen path or null. */
  pickOpenPath(): Promise<string | null>;
  /** The save dialog starting at a default path; the chosen path or null. */
  pickSavePath(defaultPath: string): Promise<string | null>;
  readText(path: string): Promise<string>;
  /**
   * Writes the file atomically; its new status. With `expected`, the file is replaced only while it
   * is still that version, else the write fails with `changedOnDiskRefusal`.
   */
  writeText(path: string, contents: string, expected?: FileStat | null): Promise<FileStat | null>;
  /** The file's status, null when it does not exist; `known`, a status taken before, to compare it with. */
  stat(path: string, known?: FileStat | null): Promise<FileStat | null>;
  askSaveChanges(name: string): Promise<SaveChangesAnswer>;
  showError(message: string): Promise<void>;
  setTitle(title: string): void;
  /** Runs the handler on the window's close request; the window closes only when it answers true. */
  onCloseRequested(handler: () => boolean | Promise<boolean>): Promise<void>;
  closeWindow(): Promise<void>;
  askUnverifiedSave(name: string, mismatch: string): Promise<UnverifiedSaveAnswer>;
  /** Asked before a save would write over a version of the file that another program wrote. */
  askOverwriteChanged(name: string): Promise<ChangedOnDiskAnswer>;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export type MessageKind = 'info' | 'warning' | 'error';

/** What the desktop `FileHost` needs of the host bridge. */
export interface FileHostBridge {
  /** Calls a native command; rejects with its error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * Calls a native command whose text argument `key` is given as UTF-8 bytes, sent as the request's
   * body: a long text travels so without holding the page; rejects with the error text.
   */
  invokeWithText(command: string, args: Record<string, string>, key: string, bytes: Uint8Array<ArrayBuffer>): Promise<unknown>;
  /** A message dialog; the label of the pressed button, or null when it was dismissed. */
  message(options: { title: string; message: string; kind: MessageKind; buttons: string[] }): Promise<string | null>;
  /** The open dialog for one file; the chosen path or null. */
  openDialog(options: { filters: DialogFilter[]; directory: boolean }): Promise<string | null>;
  saveDialog(options: { defaultPath: string; filters: DialogFilter[] }): Promise<string | null>;
  setWindowTitle(title: string): Promise<void>;
  destroyWindow(): Promise<void>;
  /** Intercepts the window's close request: the window stays open and the listener is called instead. */
  onCloseRequested(listener: () => void): Promise<unknown>;
}

export const markdownFilters: readonly DialogFilter[] = Object.freeze([
  { name: 'Markdown', extensions: ['md', 'markdown', 'mdown', 'mkd'] },
  { name: 'All files', extensions: ['*'] },
]);

export const okButton = 'OK';
export const saveButton = 'Save';
export const discardButton = "Don't Save";
export const cancelButton = 'Cancel';
export const saveAnywayButton = 'Save Anyway';
export const saveAsNewButton = 'Save As New File…';
export const overwriteButton = 'Overwrite';
export const reloadButton = 'Reload';

/** A dialog's answer: the button's label, or a plain yes or no from a framework that reports those. */
export function pressed(answer: string | null, yes: string, no: string): 'yes' | 'no' | 'cancel' {
  if (answer === yes || answer === 'Yes') return 'yes';
  if (answer === no || answer === 'No') return 'no';
  return 'cancel';
}

export function saveChangesMessage(name: string): string {
  return `Do you want to save the changes to ${name}?`;
}

export function unverifiedSaveMessage(name: string, mismatch: string): string {
  return (
    `${name} cannot be saved exactly as shown: ${mismatch}.\n\n` +
    `Save Anyway to write it like this, or Save As New File to keep ${name} unchanged.`
  );
}

/** The native write's refusal when the file it was to replace changed after the page's check. */
export const changedOnDiskRefusal = 'The file was changed on disk by another program';

export function changedOnDiskMessage(name: string): string {
  return (
    `${name} was changed on disk by another program.\n\n` +
    `Overwrite to replace it with the text shown here, or Reload to show the file and lose the changes made here.`
  );
}

export function createFileHost(bridge: FileHostBridge): FileHost {
  const filters = () => markdownFilters.map((filter) => ({ name: filter.name, extensions: [...filter.extensions] }));
  let closing = false;

  /** A warning with a yes button, a no button and Cancel; the answer named as `answers` says. */
  const askWarning = async <T>(message: string, yes: string, no: string, answers: Record<'yes' | 'no' | 'cancel', T>): Promise<T> => {
    const answer = await bridge.message({ title: productName, message, kind: 'warning', buttons: [yes, no, cancelButton] });
    return answers[pressed(answer, yes, no)];
  };
  const host: FileHost = {
    pickOpenPath: () => bridge.openDialog({ filters: filters(), directory: false }),

    pickSavePath: (defaultPath) => bridge.saveDialog({ defaultPath, filters: filters() }),

    async readText(path) {
      const text = await bridge.invoke('read_text_file', { path });
      if (typeof text !== 'string') throw new Error(`${path} did not come back as text.`);
      return text;
    },

    async writeText(path, contents, expected) {
      const args: Record<string, string> = expected?.stamp === undefined ? { path } : { path, expected: expected.stamp };
      if (contents === '') return parseFileStat(await bridge.invoke('write_text_file', { ...args, contents }));
      const bytes = new TextEncoder().encode(contents);
      const stat = parseFileStat(await bridge.invokeWithText('write_text_file', args, 'contents', bytes));
      if (stat && stat.size !== bytes.length) throw new Error(`${path} was not written whole.`);
      return stat;
    },

    async stat(path, known) {
      return parseFileStat(await bridge.invoke('file_stat', { path, known: known?.stamp ?? null }));
    },

    askSaveChanges: (name) => askWarning(saveChangesMessage(name), saveButton, discardButton, { yes: 'save', no: 'discard', cancel: 'cancel' } as const),

    async showError(message) {
      await bridge.message({ title: productName, message, kind: 'error', buttons: [okButton] });
    },

    setTitle(title) {
      if (typeof document !== 'undefined') document.title = title;
      const failed = (error: unknown) => console.error('Could not set the window title', error);
      try {
        bridge.setWindowTitle(title).catch(failed);
      } catch (error) {
        failed(error);
      }
    },

    async onCloseRequested(handler) {
      await bridge.onCloseRequested(() => {
        // A second request while the first one is still asking is the same request.
        if (closing) return;
        closing = true;
        void (async () => {
          try {
            if (await handler()) await host.closeWindow();
          } catch (error) {
            console.error('The close request failed:', errorText(error));
          } finally {
            closing = false;
          }
        })();
      });
    },

    closeWindow: () => bridge.destroyWindow(),

    askUnverifiedSave: (name, mismatch) =>
      askWarning(unverifiedSaveMessage(name, mismatch), saveAnywayButton, saveAsNewButton, { yes: 'save', no: 'saveAs', cancel: 'cancel' } as const),

    askOverwriteChanged: (name) => askWarning(changedOnDiskMessage(name), overwriteButton, reloadButton, { yes: 'overwrite', no: 'reload', cancel: 'cancel' } as const),
  };
  return host;
}
