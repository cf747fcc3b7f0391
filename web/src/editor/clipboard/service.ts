// The window's clipboard: Markdown text and HTML, read from and written to the web view's
// asynchronous clipboard.

export interface ClipboardContent {
  text: string;
  html: string;
}

export interface ClipboardService {
  read(): Promise<ClipboardContent>;
  write(content: ClipboardContent): Promise<void>;
}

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

export function createClipboardService(clipboard: AsyncClipboard = navigator.clipboard): ClipboardService {
  return {
    async read() {
      const items = await clipboard.read();
      return { text: await flavour(items, 'text/plain'), html: await flavour(items, 'text/html') };
    },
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
