// Names of files: the name in a path, whether two paths name one file, which names the program may
// give to new files, and which names are Markdown documents or images. Only "/" separates names,
// and paths are compared as they stand: the file systems are case-sensitive, so lower-casing would
// confuse two different files.

/** The part of a path after its last "/". */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** Whether two paths name the same file: compared exactly, character for character. */
export function samePath(a: string, b: string): boolean {
  return a === b;
}

/** The extensions of Markdown documents, in this order. */
export const markdownExtensions = ['md', 'markdown', 'mdown', 'mkd', 'mdwn', 'mdtxt', 'mdtext', 'txt', 'text', 'rmd'] as const;

/** The extensions of image files, in this order; the image dialog's "Images" filter. */
export const imageExtensions = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'avif'] as const;

const utf8 = new TextEncoder();
const reserved = /^(CON|PRN|AUX|NUL|(COM|LPT)[0-9¹²³])$/i;

/** A name for a new file or folder that stays portable: see the rules in the body. */
export function isValidFileName(name: string): boolean {
  // Names are limited to 255 bytes here, as the file systems count them.
  const length = utf8.encode(name).length;
  if (length < 1 || length > 255) return false;
  if (/[<>:"/\\|?*\p{Cc}]/u.test(name)) return false;
  if (/[. ]$/.test(name)) return false;
  const head = name.split('.')[0]!.replace(/\s+$/u, '');
  return !reserved.test(head);
}

/** The extension after a last "." that is not the name's first character, lower-cased; null without one. */
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : null;
}

export function isMarkdownName(name: string): boolean {
  const ext = extensionOf(name);
  return ext !== null && (markdownExtensions as readonly string[]).includes(ext);
}

/** A valid file name with an image extension. */
export function isImageFileName(name: string): boolean {
  const ext = extensionOf(name);
  return isValidFileName(name) && ext !== null && (imageExtensions as readonly string[]).includes(ext);
}
