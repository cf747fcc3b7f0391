import { describe, expect, it, vi } from 'vitest';
import { createClipboardService, type AsyncClipboard, type ClipboardContent } from './service';

/** The web view's asynchronous clipboard holding one item of text and HTML. */
function webClipboard(text: string, html: string): AsyncClipboard {
  const item = {
    types: ['text/plain', 'text/html'],
    getType: async (type: string) => ({ text: async () => (type === 'text/html' ? html : text) }),
  } as unknown as ClipboardItem;
  return { read: async () => [item], write: async () => {} };
}

describe('clipboard service', () => {
  it('reads through the host where there is one, and through the web view where its read fails', async () => {
    const fromHost: ClipboardContent = { text: 'host text', html: '<p>host</p>' };
    let refuse = false;
    const host = vi.fn((selection: 'clipboard' | 'primary') => {
      if (refuse) throw 'The clipboard holds too much to paste';
      return selection === 'primary' ? { text: 'primary', html: '' } : fromHost;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const service = createClipboardService(webClipboard('web text', '<p>web</p>'), host);
    expect(await service.read()).toEqual(fromHost);
    expect(service.readSelection?.('primary')).toEqual({ text: 'primary', html: '' });
    refuse = true;
    expect(await service.read()).toEqual({ text: 'web text', html: '<p>web</p>' });
    expect(warn).toHaveBeenCalledWith('The host could not read the clipboard', 'The clipboard holds too much to paste');
    warn.mockRestore();
  });

  it('has no read of a selection without a host', async () => {
    const service = createClipboardService(webClipboard('web text', ''));
    expect(service.readSelection).toBeUndefined();
    expect(await service.read()).toEqual({ text: 'web text', html: '' });
  });
});
