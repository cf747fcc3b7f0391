import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeEditor } from '../../test-editor';
import type { Editor } from '../../editor';

let made = 0;
const revoked: string[] = [];

beforeEach(() => {
  made = 0;
  revoked.length = 0;
  URL.createObjectURL = () => `blob:app://main/${++made}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
});
afterEach(() => vi.useRealTimers());

/** A media reader whose reads the test finishes by hand. */
function manualReader() {
  const reads: Array<{ path: string; resolve: (b: Blob) => void; reject: (e: Error) => void }> = [];
  return {
    reads,
    read: (path: string) => new Promise<Blob>((resolve, reject) => reads.push({ path, resolve, reject })),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const images = (editor: Editor) => Array.from(editor.view().dom.querySelectorAll<HTMLImageElement>('.md-image img'));

describe('media display', () => {
  it('reads a file once for two images, and revokes its URL once both are gone', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const settle = () => vi.advanceTimersByTimeAsync(1);
    const reader = manualReader();
    const editor = await makeEditor({ media: reader });
    editor.setDocumentPath('/home/u/doc.md');
    await editor.setMarkdown('![a](pics/a.png) ![b](./pics/../pics/a.png)\n\nnext\n');
    expect(reader.reads.map((r) => r.path)).toEqual(['/home/u/pics/a.png']);
    expect(images(editor).map((i) => i.getAttribute('data-md-state'))).toEqual(['loading', 'loading']);
    reader.reads[0]!.resolve(new Blob(['x'], { type: 'image/png' }));
    await settle();
    expect(images(editor).map((i) => [i.getAttribute('src'), i.getAttribute('data-md-state')])).toEqual([
      ['blob:app://main/1', 'shown'],
      ['blob:app://main/1', 'shown'],
    ]);

    vi.advanceTimersByTime(2100);
    expect(revoked).toEqual([]);
    const view = editor.view();
    view.dispatch(view.state.tr.delete(0, view.state.doc.firstChild!.nodeSize));
    await Promise.resolve();
    vi.advanceTimersByTime(2100);
    expect(revoked).toEqual(['blob:app://main/1']);
  });

  it('shows the latest source only, and a failed read as broken with its reason', async () => {
    const reader = manualReader();
    const editor = await makeEditor({ media: reader });
    editor.setDocumentPath('/home/u/doc.md');
    await editor.setMarkdown('![](one.png)\n');
    const first = images(editor)[0]!;
    first.setAttribute('data-md-src', 'two.png');
    await settle();
    expect(reader.reads.map((r) => r.path)).toEqual(['/home/u/one.png', '/home/u/two.png']);
    reader.reads[1]!.resolve(new Blob(['2']));
    await settle();
    reader.reads[0]!.resolve(new Blob(['1']));
    await settle();
    expect(first.getAttribute('src')).toBe('blob:app://main/1');
    expect(first.getAttribute('data-md-state')).toBe('shown');

    first.setAttribute('data-md-src', 'missing.png');
    await settle();
    reader.reads[2]!.reject(new Error('gone'));
    await settle();
    expect(first.getAttribute('data-md-state')).toBe('broken');
    expect(first.hasAttribute('src')).toBe(false);
    expect(first.nextElementSibling!.getAttribute('title')).toBe('The file could not be read.');
    expect(first.nextElementSibling!.textContent).toBe('image');
    // A failed read leaves nothing cached: the next resolve reads again.
    first.setAttribute('data-md-src', './missing.png');
    await settle();
    expect(reader.reads.map((r) => r.path).slice(3)).toEqual(['/home/u/missing.png']);
  });

  it('blocks relative sources until the document has a path, and says why', async () => {
    const reader = manualReader();
    const editor = await makeEditor({ media: reader });
    await editor.setMarkdown('![alt text](a.png) ![](https://x.org/b.png) ![](file:///etc/passwd)\n');
    const [relative, remote, file] = images(editor);
    expect(relative!.getAttribute('data-md-state')).toBe('broken');
    expect(relative!.nextElementSibling!.getAttribute('title')).toBe('Save the document first to show relative images.');
    expect(relative!.nextElementSibling!.textContent).toBe('alt text');
    expect(remote!.getAttribute('src')).toBe('/__remote-image?url=https%3A%2F%2Fx.org%2Fb.png');
    expect(file!.getAttribute('data-md-state')).toBe('broken');
    expect(file!.hasAttribute('src')).toBe(false);

    editor.setDocumentPath('/home/u/doc.md');
    await settle();
    expect(reader.reads.map((r) => r.path)).toEqual(['/home/u/a.png']);
    expect(relative!.getAttribute('data-md-state')).toBe('loading');
    expect(relative!.nextElementSibling!.hasAttribute('title')).toBe(false);
  });

  it('follows the image root of the front matter', async () => {
    const reader = manualReader();
    const editor = await makeEditor({ media: reader });
    editor.setDocumentPath('/home/u/doc.md');
    await editor.setMarkdown('![](/img/a.png)\n', { fence: '---', text: 'dararu-root-url: https://cdn.example/' });
    expect(images(editor)[0]!.getAttribute('src')).toBe('/__remote-image?url=https%3A%2F%2Fcdn.example%2Fimg%2Fa.png');
  });

  // The page's engine never parses what a server sends: images and posters come through the
  // program's route, which checks them; audio and video play from the network as they are.
  it('loads remote images and posters through the program, and plays remote media directly', async () => {
    const editor = await makeEditor({ media: manualReader() });
    await editor.setMarkdown(
      '<div><video src="https://v.example/a.webm" poster="https://v.example/p.svg"></video>\n' +
        '<audio controls><source src="https://v.example/b.ogg"></audio></div>\n\n' +
        'Inline <img src="http://h.example/badge?x=1&y=2">\n',
    );
    await settle();
    const dom = editor.view().dom;
    const video = dom.querySelector('video')!;
    expect([video.getAttribute('src'), video.getAttribute('poster')]).toEqual([
      'https://v.example/a.webm',
      '/__remote-image?url=https%3A%2F%2Fv.example%2Fp.svg',
    ]);
    expect(dom.querySelector('audio source')!.getAttribute('src')).toBe('https://v.example/b.ogg');
    expect(dom.querySelector('.md-html-element img')!.getAttribute('src')).toBe('/__remote-image?url=http%3A%2F%2Fh.example%2Fbadge%3Fx%3D1%26y%3D2');
  });

  it('without a media reader, local files are refused', async () => {
    const editor = await makeEditor();
    editor.setDocumentPath('/home/u/doc.md');
    await editor.setMarkdown('![](a.png)\n');
    expect(images(editor)[0]!.nextElementSibling!.getAttribute('title')).toBe('Local files cannot be shown here.');
  });
});
