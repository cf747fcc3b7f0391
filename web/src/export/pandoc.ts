// Exports through Pandoc: the page's service over the two Pandoc commands and the dialogs around
// them, and the controller behind the DOCX, ODT, EPUB and LaTeX export commands.

import type { PandocFormat } from '../commands/context';
import { productName } from '../commands/registry';
import { errorText } from '../errors';
import type { DialogFilter, MessageKind } from '../session/file-host';
import { defaultExportPath } from './default-path';

export const downloadButton = 'Download Pandoc';
export const setPathButton = 'Set Path…';
export const cancelButton = 'Cancel';
export const pickerTitle = 'Set the path of pandoc';
export const malformedSearchAnswer = 'Unexpected answer from the Pandoc search';
/** Pandoc's own page on installing it. */
export const downloadPage = 'https://pandoc.org/installing.html';

const lead = 'Pandoc is required for this export.';

/** The help dialog's text: Pandoc missing (reason null) or the one found unusable. */
export function pandocHelpText(reason: string | null): string {
  if (reason === null) return `${lead} It was not found on this computer.\n\nInstall Pandoc, or set the path of pandoc.`;
  return `${lead} The Pandoc found cannot be used:\n${reason}\n\nInstall Pandoc 2.15 or newer, or set the path of pandoc.`;
}

export const pandocFormats: Readonly<Record<PandocFormat, { extension: string; filter: DialogFilter }>> = Object.freeze({
  docx: { extension: 'docx', filter: { name: 'Word document', extensions: ['docx'] } },
  odt: { extension: 'odt', filter: { name: 'OpenDocument text', extensions: ['odt'] } },
  epub: { extension: 'epub', filter: { name: 'EPUB', extensions: ['epub'] } },
  latex: { extension: 'tex', filter: { name: 'LaTeX', extensions: ['tex'] } },
});

export interface PandocInfo {
  path: string;
  version: string;
}

export type PandocHelpAnswer = 'download' | 'setPath' | 'cancel';

export interface PandocHost {
  find(): Promise<PandocInfo | null>;
  help(reason: string | null): Promise<PandocHelpAnswer>;
  openDownloadPage(): Promise<void>;
  pickPandoc(): Promise<string | null>;
  pickPath(format: PandocFormat, defaultPath: string): Promise<string | null>;
  run(markdown: string, format: PandocFormat, path: string): Promise<void>;
}

/** What the Pandoc host needs of the host bridge. */
export interface PandocHostBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  message(options: { title: string; message: string; kind: MessageKind; buttons: string[] }): Promise<string | null>;
  openDialog(options: { title: string; filters: DialogFilter[]; directory: false; multiple: false }): Promise<unknown>;
  saveDialog(options: { defaultPath: string; filters: DialogFilter[] }): Promise<string | null>;
  openUrl(url: string): Promise<unknown>;
}

export function createPandocHost(bridge: PandocHostBridge): PandocHost {
  return {
    async find() {
      const answer = await bridge.invoke('find_pandoc', {});
      if (answer === null) return null;
      const info = answer as Partial<PandocInfo> | undefined;
      if (typeof info !== 'object' || typeof info.path !== 'string' || typeof info.version !== 'string') {
        throw new Error(malformedSearchAnswer);
      }
      return { path: info.path, version: info.version };
    },

    async help(reason) {
      const answer = await bridge.message({
        title: productName,
        message: pandocHelpText(reason),
        kind: 'info',
        buttons: [downloadButton, setPathButton, cancelButton],
      });
      if (answer === downloadButton || answer === 'Yes') return 'download';
      if (answer === setPathButton || answer === 'No') return 'setPath';
      return 'cancel';
    },

    async openDownloadPage() {
      await bridge.openUrl(downloadPage);
    },

    async pickPandoc() {
      const chosen = await bridge.openDialog({
        title: pickerTitle,
        filters: [{ name: 'Pandoc', extensions: ['*'] }],
        directory: false,
        multiple: false,
      });
      return typeof chosen === 'string' ? chosen : null;
    },

    pickPath: (format, defaultPath) => bridge.saveDialog({ defaultPath, filters: [{ ...pandocFormats[format].filter }] }),

    async run(markdown, format, path) {
      await bridge.invoke('pandoc_export', { markdown, format, path });
    },
  };
}

export interface PandocExporterOptions {
  host: PandocHost;
  /** The Markdown to export: the source view's text in source mode, else the session's text. */
  markdown: () => string;
  /** The document's path; null for an untitled document. */
  documentPath: () => string | null;
  /** Stores a chosen Pandoc as the setting `pandocPath`; resolves once it is stored. */
  setPandocPath: (path: string) => Promise<unknown>;
  showError: (text: string) => Promise<unknown>;
}

export interface PandocExporter {
  /** True when the export file was written; false when refused, cancelled or failed. */
  export(format: PandocFormat): Promise<boolean>;
}

export function createPandocExporter(options: PandocExporterOptions): PandocExporter {
  const { host } = options;
  let busy = false;

  // True once a usable Pandoc is found; false when the user gives up.
  async function ensurePandoc(): Promise<boolean> {
    for (;;) {
      let reason: string | null = null;
      try {
        if ((await host.find()) !== null) return true;
      } catch (error) {
        reason = errorText(error);
      }
      const answer = await host.help(reason);
      if (answer === 'download') {
        await host.openDownloadPage();
        return false;
      }
      if (answer === 'cancel') return false;
      const chosen = await host.pickPandoc();
      if (chosen !== null) await options.setPandocPath(chosen);
    }
  }

  return {
    async export(format) {
      if (busy) return false;
      busy = true;
      try {
        const text = options.markdown();
        // Taken now: edits made while the dialogs are open do not reach the export.
        const markdown = text.startsWith('\uFEFF') ? text.slice(1) : text;
        const documentPath = options.documentPath();
        if (!(await ensurePandoc())) return false;
        const target = await host.pickPath(format, defaultExportPath(documentPath, pandocFormats[format].extension));
        if (target === null) return false;
        await host.run(markdown, format, target);
        return true;
      } catch (error) {
        await options.showError(`Could not export with Pandoc: ${errorText(error)}`);
        return false;
      } finally {
        busy = false;
      }
    },
  };
}
