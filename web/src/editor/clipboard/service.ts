// The window's clipboard: Markdown text and HTML, written to the web view's asynchronous clipboard
// and read from the host (the system clipboard as it stands, and the primary selection), or from
// the web view's asynchronous clipboard where the host cannot read it.

export interface ClipboardContent {
  text: string;
  html: string;
}

export type SelectionName = 'clipboard' | 'primary';

/**
 * What a host read brings: the HTML and the text; the HTML, and the text only where there is no
 * HTML (the other is then empty); or the text alone. The primary selection is read as text only.
 */
export type ReadFlavours = 'both' | 'html-else-text' | 'text';

export interface ClipboardService {
  read(): Promise<ClipboardContent>;
  write(content: ClipboardContent): Promise<void>;
  /**
   * The host's own read of the clipboard or of the primary selection (its text only), done at
   * once so that an event handler can use it; throws the host's error. Absent where there is no
   * host, and then a paste takes what the paste event carries.
   */
  readSelection?(selection: SelectionName, flavours?: ReadFlavours): ClipboardContent;
}

/** The host's read of a selection ("plugin:clipboard|read"), answered at once. */
export type HostClipboardRead = (selection: SelectionName, flavours?: ReadFlavours) => ClipboardContent;

/** What the service needs of the web view's clipboard. */
export interface AsyncClipboard {
  read(): Promise<ClipboardItems>;
  write(items: ClipboardItem[]): Promise<void>;
}

async function flavour(items: ClipboardItems, type: string): Promise<string> {
  for (const item of items) {
    if (!item.types.includes(type)) continue;
    const text = await (await item.getType(type)).text();
    if (text !== '') return text;
  }
  return '';
}

export function createClipboardService(clipboard: AsyncClipboard = navigator.clipboard, host?: HostClipboardRead): ClipboardService {
  const readAsync = async (): Promise<ClipboardContent> => {
    const items = await clipboard.read();
    return { text: await flavour(items, 'text/plain'), html: await flavour(items, 'text/html') };
  };
  return {
    read: host
      ? async () => {
          try {
            return host('clipboard');
          } catch (error) {
            console.warn('The host could not read the clipboard', error);
            return readAsync();
          }
        }
      : readAsync,
    ...(host ? { readSelection: host } : {}),
    async write(content) {
      await clipboard.write([
        new ClipboardItem({
          'text/plain': new Blob([content.text], { type: 'text/plain' }),
          'text/html': new Blob([content.html], { type: 'text/html' }),
        }),
      ]);
    },
  };
}
