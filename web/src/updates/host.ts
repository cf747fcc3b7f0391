// The page's service over the three update commands, the update dialogs, the program's version and
// the "update-armed" event.

import { productName } from '../commands/registry';
import type { MessageKind } from '../session/file-host';

export interface UpdateRecord {
  version: string;
  currentVersion: string;
  notes: string;
  date: string | null;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

export type OfferAnswer = 'update' | 'skip' | 'later';

export interface UpdateHost {
  check(startup: boolean): Promise<UpdateRecord | null>;
  download(version: string, onProgress: (progress: DownloadProgress) => void): Promise<void>;
  installOnExit(version: string): Promise<void>;
  ask(update: UpdateRecord): Promise<OfferAnswer>;
  tell(text: string): Promise<void>;
  currentVersion(): Promise<string>;
  onArmed(listener: (version: string) => void): Promise<unknown>;
}

/** What the update host needs of the host bridge. */
export interface UpdateHostBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Calls a command with a channel argument `key` whose messages go to `onMessage`. */
  invokeWithChannel(command: string, args: Record<string, unknown>, key: string, onMessage: (value: unknown) => void): Promise<unknown>;
  message(options: { title: string; message: string; kind: MessageKind; buttons: string[] }): Promise<string | null>;
  version(): Promise<string>;
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown>;
}

export const updateNowButton = 'Update Now';
export const skipButton = 'Skip This Version';
export const laterButton = 'Later';

export function offerText(update: UpdateRecord): string {
  const notes = update.notes.trim();
  const head = `Version ${update.version} of ${productName} is available (you have ${update.currentVersion}).`;
  return notes === '' ? head : `${head}\n\n${notes}`;
}

/** A check answer as the page accepts it; anything malformed is no update. */
export function updateRecord(answer: unknown): UpdateRecord | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.version !== 'string' || a.version === '') return null;
  if (typeof a.currentVersion !== 'string' || typeof a.notes !== 'string') return null;
  if (a.date !== undefined && a.date !== null && typeof a.date !== 'string') return null;
  return { version: a.version, currentVersion: a.currentVersion, notes: a.notes, date: (a.date as string | undefined) ?? null };
}

export function createUpdateHost(bridge: UpdateHostBridge): UpdateHost {
  return {
    async check(startup) {
      return updateRecord(await bridge.invoke('check_update', { startup }));
    },
    async download(version, onProgress) {
      await bridge.invokeWithChannel('download_update', { version }, 'progress', (value) => {
        const p = value as Partial<DownloadProgress> | null;
        if (p && typeof p.downloaded === 'number') onProgress({ downloaded: p.downloaded, total: typeof p.total === 'number' ? p.total : null });
      });
    },
    async installOnExit(version) {
      await bridge.invoke('install_update_on_exit', { version });
    },
    async ask(update) {
      const answer = await bridge.message({
        title: productName,
        message: offerText(update),
        kind: 'info',
        buttons: [updateNowButton, skipButton, laterButton],
      });
      if (answer === updateNowButton || answer === 'Yes') return 'update';
      if (answer === skipButton || answer === 'No') return 'skip';
      return 'later';
    },
    async tell(text) {
      await bridge.message({ title: productName, message: text, kind: 'info', buttons: ['OK'] });
    },
    currentVersion: () => bridge.version(),
    onArmed: (listener) =>
      bridge.listen('update-armed', (payload) => {
        if (typeof payload === 'string' && payload !== '') listener(payload);
      }),
  };
}
