// Names of files: which names the program may give to new files, and which names are Markdown
// documents or images.

/** The extensions of Markdown documents, in this order. */
export const markdownExtensions = ['md', 'markdown', 'mdown', 'mkd', 'mdwn', 'mdtxt', 'mdtext', 'txt', 'text', 'rmd'] as const;

/** The extensions of image files, in this order; the image dialog's "Images" filter. */
export const imageExtensions = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'avif'] as const;

const reserved = /^(CON|PRN|AUX|NUL|(COM|LPT)[0-9¹²³])$/i;

/** A name for a new file or folder that stays portable: see the rules in the body. */
export function isValidFileName(name: string): boolean {
  const length = [...name].length;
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
