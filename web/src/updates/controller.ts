// The update controller of a document window: the start-up check when the settings allow it, the
// on-demand check, the offer, the download with progress, arming, and closing the windows.

import { productName } from '../commands/registry';
import { errorText } from '../errors';
import type { DownloadProgress, UpdateHost, UpdateRecord } from './host';
import type { UpdateNotice } from './notice';

export interface UpdateSettings {
  checkUpdatesAtStartup: boolean;
  skippedUpdateVersion: string;
}

export interface UpdateControllerOptions {
  host: UpdateHost;
  settings: () => UpdateSettings;
  updateSettings: (patch: { skippedUpdateVersion: string }) => Promise<unknown>;
  closeAll: () => Promise<unknown>;
  notice: UpdateNotice;
  log: (text: string) => void;
}

export interface UpdateController {
  checkAtStartup(): Promise<void>;
  checkNow(): Promise<void>;
}

export const downloadingText = (version: string, percent: number | null) =>
  `Downloading update ${version}…${percent === null ? '' : ` ${percent}%`}`;
export const armedText = (version: string) => `Update ${version} installs when the app closes.`;
export const latestText = (version: string) => `${productName} ${version} is the latest version.`;

/** The whole percentage of a download, at most 100; null while the total is unknown. */
export function downloadPercent(progress: DownloadProgress): number | null {
  if (progress.total === null || !(progress.total > 0)) return null;
  return Math.min(100, Math.floor((progress.downloaded * 100) / progress.total));
}

export function createUpdateController(options: UpdateControllerOptions): UpdateController {
  const { host, notice } = options;
  let busy = false;

  host.onArmed((version) => notice.show(armedText(version))).catch((error) => {
    options.log(`Update notice not subscribed: ${errorText(error)}`);
  });

  async function exclusive(work: () => Promise<void>): Promise<void> {
    if (busy) return;
    busy = true;
    try {
      await work();
    } finally {
      busy = false;
    }
  }

  async function install(update: UpdateRecord): Promise<void> {
    const { version } = update;
    notice.show(downloadingText(version, 0), 0);
    try {
      await host.download(version, (progress) => {
        const percent = downloadPercent(progress);
        notice.show(downloadingText(version, percent), percent);
      });
      await host.installOnExit(version);
    } catch (error) {
      notice.hide();
      await host.tell(`The update could not be downloaded: ${errorText(error)}`);
      return;
    }
    notice.show(armedText(version));
    await options.closeAll();
  }

  async function offer(update: UpdateRecord): Promise<void> {
    const answer = await host.ask(update);
    if (answer === 'skip') await options.updateSettings({ skippedUpdateVersion: update.version });
    else if (answer === 'update') await install(update);
  }

  return {
    checkAtStartup: () =>
      exclusive(async () => {
        if (!options.settings().checkUpdatesAtStartup) return;
        let update: UpdateRecord | null;
        try {
          update = await host.check(true);
        } catch (error) {
          options.log(`Update check failed: ${errorText(error)}`);
          return;
        }
        if (update && update.version !== options.settings().skippedUpdateVersion) await offer(update);
      }),

    checkNow: () =>
      exclusive(async () => {
        let update: UpdateRecord | null;
        try {
          update = await host.check(false);
        } catch (error) {
          await host.tell(`Could not check for updates: ${errorText(error)}`);
          return;
        }
        if (update === null) await host.tell(latestText(await host.currentVersion()));
        else await offer(update);
      }),
  };
}
