// The export controller of a document window, built over the window's host and services.
import { productName } from '../commands/registry';
import type { Editor } from '../editor/editor';
import { readRemoteImage } from '../images/image-host';
import type { FileHost, FileHostBridge } from '../session/file-host';
import type { SettingsStore } from '../settings/store';
import { Exporter, exportTheme, shownForExport, type ExportHost, type ExportSettings, type ExportSourceMode } from './exporter';

export interface WindowExporterParts {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  files: FileHostBridge;
  fileHost: FileHost;
  editor: Editor;
  /** The source mode: while it is on, the document as shown is its text. */
  sourceMode: ExportSourceMode;
  documentPath: () => string | null;
  store: SettingsStore;
  readMedia: (path: string) => Promise<Blob>;
}

const filters = {
  pdf: [{ name: 'PDF', extensions: ['pdf'] }],
  html: [{ name: 'HTML', extensions: ['html', 'htm'] }],
};

/**
 * The window's page colour. A PDF exported or printed to a file carries it out to the edges of each
 * sheet, where the page itself stops at the margins; the exported page has the window's own theme.
 */
const sheetColour = (): string => getComputedStyle(document.documentElement).backgroundColor;

export function createExportHost(parts: WindowExporterParts): ExportHost {
  return {
    pickPath: (kind, defaultPath) => parts.files.saveDialog({ defaultPath, filters: filters[kind] }),
    writeText: (path, text) => parts.fileHost.writeText(path, text),
    exportPdf: (html, path, page) => parts.invoke('export_pdf', { html, path, page, sheet: sheetColour() }),
    print: (html) => parts.invoke('print_document', { html, sheet: sheetColour() }),
    notice: (message) => parts.files.message({ title: productName, message, kind: 'warning', buttons: ['OK'] }),
  };
}

export function createWindowExporter(parts: WindowExporterParts): Exporter {
  return new Exporter({
    host: createExportHost(parts),
    shown: () => shownForExport(parts.editor, parts.sourceMode),
    documentPath: parts.documentPath,
    settings: () => parts.store.current() as unknown as ExportSettings,
    theme: () => exportTheme(),
    read: parts.readMedia,
    readRemote: readRemoteImage,
    showError: (message) => parts.fileHost.showError(message),
  });
}
