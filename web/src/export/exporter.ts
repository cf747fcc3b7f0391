// The export controller of a document window: HTML export, PDF export and printing of the document
// as shown, with the save dialog, the default file names, the builder and the native commands.
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { errorText } from '../errors';
import { documentParts } from '../files/text-format';
import type { BuildOptions, BuildResult } from './builder';
import { defaultExportPath } from './default-path';

export interface PdfPage {
  widthMm: number;
  heightMm: number;
  marginTopMm: number;
  marginRightMm: number;
  marginBottomMm: number;
  marginLeftMm: number;
}

/** The window's services the exports need. */
export interface ExportHost {
  /** The save dialog with the kind's filter; the chosen path or null. */
  pickPath(kind: 'pdf' | 'html', defaultPath: string): Promise<string | null>;
  writeText(path: string, text: string): Promise<unknown>;
  exportPdf(html: string, path: string, page: PdfPage): Promise<unknown>;
  print(html: string): Promise<unknown>;
  notice(message: string): Promise<unknown>;
}

export interface ExportSettings {
  exportImages: string;
  pdfPaperSize: string;
  pdfCustomWidth: number;
  pdfCustomHeight: number;
  pdfMarginTop: number;
  pdfMarginRight: number;
  pdfMarginBottom: number;
  pdfMarginLeft: number;
  codeLineNumbers: boolean;
  diagrams: boolean;
}

export interface ShownDocument {
  doc: ProseNode;
  frontmatter: BuildOptions['frontmatter'];
}

export interface ExporterOptions {
  host: ExportHost;
  shown: () => ShownDocument;
  documentPath: () => string | null;
  settings: () => ExportSettings;
  theme: () => BuildOptions['theme'];
  read: (path: string) => Promise<Blob>;
  readRemote: (url: string) => Promise<Blob>;
  showError: (message: string) => unknown;
  build?: (options: BuildOptions) => Promise<BuildResult>;
}

export const paperSizes: Readonly<Record<string, readonly [number, number]>> = Object.freeze({
  A4: [210, 297],
  A5: [148, 210],
  Letter: [215.9, 279.4],
});

export function pdfPageFromSettings(settings: ExportSettings): PdfPage {
  const [widthMm, heightMm] = paperSizes[settings.pdfPaperSize] ?? [settings.pdfCustomWidth, settings.pdfCustomHeight];
  return {
    widthMm,
    heightMm,
    marginTopMm: settings.pdfMarginTop,
    marginRightMm: settings.pdfMarginRight,
    marginBottomMm: settings.pdfMarginBottom,
    marginLeftMm: settings.pdfMarginLeft,
  };
}

/** The document's file name without its extension; "Untitled" for a document never saved. */
export function exportBaseName(path: string | null): string {
  if (path === null) return 'Untitled';
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function unreadableNotice(sources: readonly string[], leftOut = false): string {
  const what = leftOut ? 'are left out' : 'keep their links';
  let text = `These local images could not be read and ${what}:\n` + sources.slice(0, 10).join('\n');
  if (sources.length > 10) text += `\n… and ${sources.length - 10} more`;
  return text;
}

interface ExportEditor {
  shownDocument(): ProseNode;
  frontmatter(): { fence: string; text: string } | null;
  parse(markdown: string): ProseNode;
}

export interface ExportSourceMode {
  isActive(): boolean;
  text(): string;
}

/** The document as the window shows it: the rendered view, or the source view's current text. */
export function shownForExport(editor: ExportEditor, sourceMode: ExportSourceMode | null): ShownDocument {
  if (!sourceMode?.isActive()) return { doc: editor.shownDocument(), frontmatter: editor.frontmatter() };
  const { body, frontmatter } = documentParts(sourceMode.text());
  return { doc: editor.parse(body), frontmatter };
}

/** The page's theme mode and the text of every style sheet it has adopted (the user theme among them). */
export function exportTheme(doc: Document = document): BuildOptions['theme'] {
  const mode = doc.documentElement.dataset['themeMode'] === 'dark' ? 'dark' : 'light';
  const userCss = (doc.adoptedStyleSheets ?? [])
    .flatMap((sheet) => Array.from(sheet.cssRules, (rule) => rule.cssText))
    .join('\n');
  return { mode, userCss };
}

const loadBuilder = async (options: BuildOptions) => (await import('./builder')).buildExport(options);

export class Exporter {
  private busy = false;

  constructor(private readonly options: ExporterOptions) {}

  exportHtml(styled: boolean): Promise<boolean> {
    return this.run('export the HTML file', async () => {
      const build = this.prepare(styled, this.options.settings().exportImages === 'embed' ? 'embed' : 'link');
      const path = await this.options.host.pickPath('html', defaultExportPath(this.options.documentPath(), 'html'));
      if (path === null) return false;
      const result = await build();
      await this.options.host.writeText(path, result.html);
      await this.noticeUnreadable(result);
      return true;
    });
  }

  exportPdf(): Promise<boolean> {
    return this.run('export the PDF file', async () => {
      const build = this.prepare(true, 'embedOnly');
      const page = pdfPageFromSettings(this.options.settings());
      const path = await this.options.host.pickPath('pdf', defaultExportPath(this.options.documentPath(), 'pdf'));
      if (path === null) return false;
      const result = await build();
      await this.options.host.exportPdf(result.html, path, page);
      await this.noticeUnreadable(result, true);
      return true;
    });
  }

  print(): Promise<boolean> {
    return this.run('print the document', async () => {
      const result = await this.prepare(true, 'embedOnly')();
      await this.options.host.print(result.html);
      await this.noticeUnreadable(result, true);
      return true;
    });
  }

  /** Reads the document, path and settings now; the build itself runs when called. */
  private prepare(styled: boolean, images: BuildOptions['images']): () => Promise<BuildResult> {
    const settings = this.options.settings();
    const shown = this.options.shown();
    const documentPath = this.options.documentPath();
    return () =>
      (this.options.build ?? loadBuilder)({
        doc: shown.doc,
        frontmatter: shown.frontmatter,
        documentPath,
        styled,
        images,
        theme: this.options.theme(),
        lineNumbers: settings.codeLineNumbers,
        diagrams: settings.diagrams,
        fallbackTitle: exportBaseName(documentPath),
        read: this.options.read,
        readRemote: this.options.readRemote,
      });
  }

  private async noticeUnreadable(result: BuildResult, leftOut = false): Promise<void> {
    if (result.unreadable.length > 0) await this.options.host.notice(unreadableNotice(result.unreadable, leftOut));
  }

  private async run(action: string, steps: () => Promise<boolean>): Promise<boolean> {
    if (this.busy) return false;
    this.busy = true;
    try {
      return await steps();
    } catch (error) {
      await this.options.showError(`Could not ${action}: ${errorText(error)}`);
      return false;
    } finally {
      this.busy = false;
    }
  }
}
