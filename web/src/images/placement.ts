// Where an image of a document goes and how the document links it: the target folder from the
// image settings, the items that can be placed, writing or copying them through the image host,
// and the link and Markdown text of a placed image.
import { errorText } from '../errors';
import { extensionOf, isImageFileName } from '../files/names';
import type { Settings } from '../settings/schema';
import { joinPath, lastName, parentFolder, parseAbsolutePath, relativeTo, sameFolder, slashPath, stripExtension } from './paths';

/** The image settings a placement reads, copied at its start. */
export type ImageRules = Pick<
  Settings,
  'imageInsertAction' | 'imageCustomFolder' | 'imageApplyToLocal' | 'imageRelativePath' | 'imagePreferDotSlash' | 'imageEscapeUrl'
>;

export function imageRulesOf(settings: ImageRules): ImageRules {
  const { imageInsertAction, imageCustomFolder, imageApplyToLocal, imageRelativePath, imagePreferDotSlash, imageEscapeUrl } = settings;
  return { imageInsertAction, imageCustomFolder, imageApplyToLocal, imageRelativePath, imagePreferDotSlash, imageEscapeUrl };
}

/** An image file on this computer, or the bytes of a pasted or dropped file. */
export type PlaceItem =
  | { kind: 'path'; path: string }
  | { kind: 'bytes'; name: string | null; type: string; read: () => Promise<Blob | ArrayBuffer> };

export interface InsertedImage {
  src: string;
  alt: string;
}

export interface Placement {
  items: InsertedImage[];
  errors: string[];
}

/** The image commands a placement needs (see the image host). */
export interface ImageWriter {
  copy(source: string, targetDir: string, fileName: string): Promise<string>;
  write(bytes: Blob | ArrayBuffer, targetDir: string, fileName: string): Promise<string>;
  userImagesDir(): Promise<string>;
}

export const mimeExtensions: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
  'image/svg+xml': 'svg',
  'image/x-icon': 'ico',
  'image/vnd.microsoft.icon': 'ico',
  'image/avif': 'avif',
};

export function mimeExtensionOf(type: string): string | null {
  return Object.hasOwn(mimeExtensions, type) ? mimeExtensions[type]! : null;
}

export function imageTargetFolder(rules: ImageRules, documentPath: string | null): string | null {
  if (!documentPath) return null;
  const folder = parentFolder(documentPath);
  if (!folder) return null;
  const stem = stripExtension(lastName(documentPath));
  switch (rules.imageInsertAction) {
    case 'copyToCurrent':
      return folder;
    case 'copyToAssets':
      return joinPath(folder, 'assets');
    case 'copyToFileAssets':
      return joinPath(folder, `${stem}.assets`);
    case 'copyToCustom': {
      const custom = rules.imageCustomFolder.trim().replaceAll('${filename}', stem);
      if (custom === '') return null;
      if (parseAbsolutePath(custom)) return joinPath(custom, '.');
      if (/^[\\/]/.test(custom) || /^[A-Za-z]:/.test(custom)) return null;
      return joinPath(folder, custom);
    }
    default:
      return null;
  }
}

export function isInsertableImage(item: PlaceItem): boolean {
  if (item.kind === 'path') return isImageFileName(lastName(item.path));
  return mimeExtensionOf(item.type) !== null || (item.name !== null && isImageFileName(item.name));
}

const escaped = /[\u0000-\u0020\u007f"`#%&<>?[\\\]^{|}()]/g;

/** The link text of an image file for the document. */
export function imageLink(path: string, documentPath: string | null, rules: ImageRules, keepAbsolute: boolean): string {
  let link = slashPath(path);
  const folder = documentPath ? parentFolder(documentPath) : null;
  if (!keepAbsolute && rules.imageRelativePath && folder) {
    const relative = relativeTo(folder, path);
    if (relative) link = rules.imagePreferDotSlash && !relative.startsWith('../') ? `./${relative}` : relative;
  }
  if (rules.imageEscapeUrl) {
    link = link.replace(escaped, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);
  }
  return link;
}

/** The Markdown text of one image. */
export function imageMarkdown(image: InsertedImage): string {
  const alt = image.alt.replace(/[\\[\]`*]/g, (c) => `\\${c}`);
  let link = image.src.replace(/\\(?=[!-/:-@[-`{-~]|$)/g, '\\\\');
  if (/[\s<>()]/.test(link)) link = `<${link.replace(/[<>]/g, (c) => `\\${c}`)}>`;
  return `![${alt}](${link})`;
}

const pad = (n: number, width = 2): string => String(n).padStart(width, '0');

/** The name a pasted or dropped file is written under. */
export function bytesFileName(item: { name: string | null; type: string }, now: Date = new Date()): string {
  if (item.name !== null && isImageFileName(item.name)) return item.name;
  const stamp =
    `${pad(now.getFullYear(), 4)}${pad(now.getMonth() + 1)}${pad(now.getDate())}` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}${pad(now.getMilliseconds(), 3)}`;
  const ext = mimeExtensionOf(item.type) ?? (item.name !== null ? extensionOf(item.name) : null) ?? 'png';
  return `image-${stamp}.${ext}`;
}

function itemName(item: PlaceItem): string {
  if (item.kind === 'path') return lastName(item.path);
  return item.name ?? 'the pasted image';
}

async function placeOne(item: PlaceItem, host: ImageWriter, rules: ImageRules, documentPath: string | null): Promise<InsertedImage> {
  const target = imageTargetFolder(rules, documentPath);
  if (item.kind === 'bytes') {
    const name = bytesFileName(item);
    const folder = target ?? (await host.userImagesDir());
    const written = await host.write(await item.read(), folder, name);
    return { src: imageLink(written, documentPath, rules, target === null), alt: stripExtension(lastName(written)) };
  }
  const copyTo = rules.imageApplyToLocal ? target : null;
  const folder = parentFolder(item.path);
  const linked = copyTo && !(folder && sameFolder(folder, copyTo)) ? await host.copy(item.path, copyTo, lastName(item.path)) : item.path;
  return { src: imageLink(linked, documentPath, rules, false), alt: stripExtension(lastName(item.path)) };
}

/** Places the items one after another; a failing item adds its error and the others go on. */
export async function placeImages(items: PlaceItem[], host: ImageWriter, rules: ImageRules, documentPath: string | null): Promise<Placement> {
  const placement: Placement = { items: [], errors: [] };
  for (const item of items) {
    try {
      placement.items.push(await placeOne(item, host, rules, documentPath));
    } catch (error) {
      placement.errors.push(`Could not insert ${itemName(item)}: ${errorText(error)}`);
    }
  }
  return placement;
}
