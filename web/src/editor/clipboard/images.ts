// Images on the clipboard that the paste event did not carry, handed to the images controller.

/** The DOM event through which pasted and dropped files go to the images controller. */
export const EDITOR_IMAGE_FILES = 'editor-image-files';

/** Reads the clipboard's images and sends them on as `editor-image-files`; false when there was none. */
export async function pasteClipboardImages(target: EventTarget, clipboard: Pick<Clipboard, 'read'> = navigator.clipboard): Promise<boolean> {
  let files: File[];
  try {
    files = [];
    for (const item of await clipboard.read()) {
      const type = item.types.find((candidate) => candidate.startsWith('image/'));
      if (!type) continue;
      files.push(new File([await item.getType(type)], `image.${type.slice('image/'.length).replace(/\+.*$/, '')}`, { type }));
    }
  } catch (error) {
    console.error('Reading the clipboard failed', error);
    return false;
  }
  if (files.length === 0) return false;
  target.dispatchEvent(new CustomEvent(EDITOR_IMAGE_FILES, { bubbles: true, cancelable: true, detail: { files } }));
  return true;
}
