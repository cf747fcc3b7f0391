// The images controller of a document window: the commands "Insert Image", "Insert Local
// Images…" and "Use Image Root Path…", the files the editor hands over on a paste or drop, and
// the files dropped onto the window.
import { isMarkdownName } from '../files/names';
import type { ImageHost } from './image-host';
import { lastName, parentFolder, parseAbsolutePath, relativeTo, slashPath } from './paths';
import { imageMarkdown, imageRulesOf, isInsertableImage, placeImages, type ImageRules, type InsertedImage, type PlaceItem } from './placement';

// The DOM event the editor dispatches with pasted (no `at`) or dropped files.
import { EDITOR_IMAGE_FILES, type ImageFilesDetail } from '../editor/blocks/image/insert';
import { isOneLine } from '../editor/blocks/image/root';
export { EDITOR_IMAGE_FILES, type ImageFilesDetail };

/** The native event of files dropped onto the window. */
export const FILE_DROP_EVENT = 'file-drop';

/** Files dropped onto the window: local paths and the point in page coordinates (CSS pixels). */
export interface FileDrop {
  paths: string[];
  position: { x: number; y: number };
}

export interface ImagesControllerOptions {
  editor: {
    insertImages(images: InsertedImage[], at?: { left: number; top: number }): boolean;
    setImageRootPath(path: string | null): boolean;
  };
  session: { currentPath(): string | null };
  /** While source mode is on, images go into the source text. */
  sourceMode: { isActive(): boolean; insertText(text: string): unknown } | null;
  settings: { current(): ImageRules };
  imageHost: ImageHost;
  /** Opens dropped Markdown files. */
  documents: { open(path: string, mode: 'auto'): unknown } | null;
  showError(message: string): unknown;
  pickFolder?: () => Promise<string | null>;
  /** Where the editor's `editor-image-files` events arrive; the page's document. */
  eventTarget?: EventTarget;
  /** Starts listening for files dropped onto the window; answers the function that stops it. */
  listenForDrops?: (handler: (drop: FileDrop) => void) => Promise<() => unknown>;
  /** The element at a point of the page. */
  elementAt?: (x: number, y: number) => Element | null;
}

export const ROOT_IN_SOURCE_MODE = 'Switch back from source mode to set the image root path.';
export const ROOT_NOT_ONE_LINE = 'The image root path must be one line.';

/** The front matter value of an image root chosen as `path` for the document. */
export function imageRootValue(path: string, documentPath: string | null): string {
  const value = path.trim();
  if (!parseAbsolutePath(value)) return value;
  const folder = documentPath ? parentFolder(documentPath) : null;
  const relative = folder ? relativeTo(folder, value) : null;
  if (relative === null) return slashPath(value);
  if (relative === '') return './';
  return relative === '..' || relative.startsWith('../') ? relative : `./${relative}`;
}

export class ImagesController {
  private readonly options: ImagesControllerOptions;
  private readonly onImageFiles = (event: Event): void => this.takeImageFiles(event as CustomEvent<ImageFilesDetail>);

  constructor(options: ImagesControllerOptions) {
    this.options = options;
    options.eventTarget?.addEventListener(EDITOR_IMAGE_FILES, this.onImageFiles);
    options
      .listenForDrops?.((drop) => {
        this.takeDrop(drop).catch((error) => console.error('Could not handle the dropped files', error));
      })
      .catch((error) => console.error('Could not listen for dropped files', error));
  }

  private inSourceMode(): boolean {
    return this.options.sourceMode?.isActive() === true;
  }

  insertTemplate(): boolean {
    if (this.inSourceMode()) {
      this.options.sourceMode!.insertText('![]()');
      return true;
    }
    return this.options.editor.insertImages([{ src: '', alt: '' }]);
  }

  async insertLocal(): Promise<boolean> {
    const paths = await this.options.imageHost.pickImages();
    if (!paths) return false;
    return this.place(paths.map((path) => ({ kind: 'path', path })));
  }

  async useRootPath(path?: string): Promise<boolean> {
    if (this.inSourceMode()) {
      await this.options.showError(ROOT_IN_SOURCE_MODE);
      return false;
    }
    const chosen = path ?? (await this.options.pickFolder?.()) ?? null;
    if (chosen === null) return false;
    const value = imageRootValue(chosen, this.options.session.currentPath());
    if (!isOneLine(value)) {
      await this.options.showError(ROOT_NOT_ONE_LINE);
      return false;
    }
    return this.options.editor.setImageRootPath(value === '' ? null : value);
  }

  /** Places the items by the image settings and inserts them at the point, or at the selection. */
  async place(items: PlaceItem[], at?: { left: number; top: number }): Promise<boolean> {
    const { imageHost, session, settings, editor, sourceMode } = this.options;
    const placement = await placeImages(items, imageHost, imageRulesOf(settings.current()), session.currentPath());
    let inserted = false;
    if (placement.items.length > 0) {
      if (this.inSourceMode()) {
        sourceMode!.insertText(placement.items.map(imageMarkdown).join(' '));
        inserted = true;
      } else {
        inserted = editor.insertImages(placement.items, at);
      }
    }
    // Shown also when nothing could be placed: a failed paste must not pass in silence.
    const first = placement.errors[0];
    if (first !== undefined) {
      try {
        await this.options.showError(first);
      } catch {
        console.error(first);
      }
    }
    return inserted;
  }

  private takeImageFiles(event: CustomEvent<ImageFilesDetail>): void {
    const detail = event.detail;
    const dropped = detail?.at != null;
    const items: PlaceItem[] = (detail?.files ?? []).map((file) => ({
      kind: 'bytes',
      name: dropped ? file.name : null,
      type: file.type,
      read: () => Promise.resolve(file),
    }));
    const placeable = items.filter(isInsertableImage);
    if (placeable.length === 0) return;
    event.preventDefault();
    this.place(placeable, detail.at).catch((error) => console.error('Could not insert the images', error));
  }

  private async takeDrop(drop: FileDrop): Promise<void> {
    const { x, y } = drop.position;
    const target = this.options.elementAt?.(x, y) ?? null;
    if (target?.closest('#editor, #source-editor')) {
      const items = drop.paths.map((path): PlaceItem => ({ kind: 'path', path })).filter(isInsertableImage);
      if (items.length > 0) await this.place(items, { left: x, top: y });
    }
    for (const path of drop.paths) {
      if (isMarkdownName(lastName(path))) await this.options.documents?.open(path, 'auto');
    }
  }
}
