// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { EDITOR_IMAGE_FILES, ImagesController, imageRootValue, ROOT_IN_SOURCE_MODE, ROOT_NOT_ONE_LINE, type FileDrop } from './controller';
import type { ImageHost } from './image-host';
import type { ImageRules, InsertedImage } from './placement';

const rules: ImageRules = {
  imageInsertAction: 'copyToAssets',
  imageCustomFolder: '',
  imageApplyToLocal: false,
  imageRelativePath: true,
  imagePreferDotSlash: false,
  imageEscapeUrl: true,
};

function setUp(options: { sourceMode?: boolean; documentPath?: string | null } = {}) {
  document.body.innerHTML = '<main id="editor"><p>text</p></main><aside id="side"></aside>';
  const inserted: { images: InsertedImage[]; at?: { left: number; top: number } }[] = [];
  const sourceText: string[] = [];
  const errors: string[] = [];
  const opened: string[] = [];
  const written: string[] = [];
  let drop: ((drop: FileDrop) => void) | undefined;
  const imageHost: ImageHost = {
    pickImages: vi.fn(async () => ['/pics/a.png', '/pics/b c.png']),
    copy: vi.fn(async () => {
      throw 'not used';
    }),
    write: vi.fn(async (_bytes, dir: string, name: string) => {
      written.push(`${dir}/${name}`);
      if (name.endsWith('.gif')) throw 'The data is not an image of the type its name says';
      return `${dir}/${name}`;
    }),
    userImagesDir: vi.fn(async () => '/data/user-images'),
  };
  const setImageRootPath = vi.fn(() => true);
  const elements = new Map<string, Element>([
    ['10,10', document.querySelector('#editor p')!],
    ['500,10', document.querySelector('#side')!],
  ]);
  const controller = new ImagesController({
    editor: {
      insertImages: (images, at) => {
        inserted.push({ images, at });
        return images.length > 0;
      },
      setImageRootPath,
    },
    session: { currentPath: () => (options.documentPath === undefined ? '/notes/day.md' : options.documentPath) },
    sourceMode: { isActive: () => options.sourceMode === true, insertText: (text) => sourceText.push(text) },
    settings: { current: () => rules },
    imageHost,
    documents: { open: async (path) => void opened.push(path) },
    showError: async (message) => void errors.push(message),
    pickFolder: async () => '/notes/images',
    eventTarget: document,
    listenForDrops: async (handler) => {
      drop = handler;
      return () => undefined;
    },
    elementAt: (x, y) => elements.get(`${x},${y}`) ?? null,
  });
  return { controller, inserted, sourceText, errors, opened, written, setImageRootPath, imageHost, drop: (d: FileDrop) => drop!(d) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function imageFiles(files: File[], at?: { left: number; top: number }): CustomEvent {
  const event = new CustomEvent(EDITOR_IMAGE_FILES, { bubbles: true, cancelable: true, detail: { files, at } });
  document.querySelector('#editor')!.dispatchEvent(event);
  return event;
}

describe('ImagesController', () => {
  it('takes pasted image files, unnamed, and inserts them at the selection', async () => {
    const t = setUp();
    const event = imageFiles([new File(['x'], 'clipboard.png', { type: 'image/png' })]);
    expect(event.defaultPrevented).toBe(true);
    await settle();
    expect(t.written).toEqual([expect.stringMatching(/^\/notes\/assets\/image-\d{17}\.png$/)]);
    expect(t.inserted).toEqual([{ images: [{ src: expect.stringMatching(/^assets\/image-\d{17}\.png$/), alt: expect.any(String) }], at: undefined }]);
  });

  it('leaves files that are no images to the editor', () => {
    setUp();
    expect(imageFiles([new File(['x'], 'a.pdf', { type: 'application/pdf' })]).defaultPrevented).toBe(false);
  });

  it('keeps the names of dropped files, inserts at the point and shows only the first failure', async () => {
    const t = setUp();
    const files = [
      new File(['x'], 'one.gif', { type: 'image/gif' }),
      new File(['x'], 'two.png', { type: 'image/png' }),
      new File(['x'], 'three.gif', { type: 'image/gif' }),
    ];
    expect(imageFiles(files, { left: 3, top: 4 }).defaultPrevented).toBe(true);
    await settle();
    expect(t.inserted).toEqual([{ images: [{ src: 'assets/two.png', alt: 'two' }], at: { left: 3, top: 4 } }]);
    expect(t.errors).toEqual(['Could not insert one.gif: The data is not an image of the type its name says']);
  });

  it('shows the failure when no image could be placed', async () => {
    const t = setUp();
    imageFiles([new File(['x'], 'one.gif', { type: 'image/gif' })], { left: 1, top: 1 });
    await settle();
    expect(t.inserted).toEqual([]);
    expect(t.errors).toHaveLength(1);
  });

  it('inserts files dropped on the editor and opens dropped Markdown files wherever they land', async () => {
    const t = setUp();
    t.drop({ paths: ['/pics/a.png', '/notes/other.MD', '/pics/notes.txt.bak'], position: { x: 10, y: 10 } });
    await settle();
    expect(t.inserted).toEqual([{ images: [{ src: '../pics/a.png', alt: 'a' }], at: { left: 10, top: 10 } }]);
    expect(t.opened).toEqual(['/notes/other.MD']);
    t.drop({ paths: ['/pics/a.png', '/notes/more.md'], position: { x: 500, y: 10 } });
    await settle();
    expect(t.inserted).toHaveLength(1);
    expect(t.opened).toEqual(['/notes/other.MD', '/notes/more.md']);
  });

  it('inserts chosen files, and Markdown text in source mode', async () => {
    const rendered = setUp();
    expect(await rendered.controller.insertLocal()).toBe(true);
    expect(rendered.inserted[0]!.images).toEqual([
      { src: '../pics/a.png', alt: 'a' },
      { src: '../pics/b%20c.png', alt: 'b c' },
    ]);
    const source = setUp({ sourceMode: true });
    expect(await source.controller.insertLocal()).toBe(true);
    expect(source.controller.insertTemplate()).toBe(true);
    expect(source.sourceText).toEqual(['![a](../pics/a.png) ![b c](../pics/b%20c.png)', '![]()']);
    expect(source.inserted).toEqual([]);
  });

  it('asks the editor for the empty template', () => {
    const t = setUp();
    t.controller.insertTemplate();
    expect(t.inserted).toEqual([{ images: [{ src: '', alt: '' }], at: undefined }]);
  });

  it('sets the image root, refusing source mode and values of more than one line', async () => {
    const t = setUp();
    expect(await t.controller.useRootPath()).toBe(true);
    expect(await t.controller.useRootPath('  ')).toBe(true);
    expect(await t.controller.useRootPath('/a\nb')).toBe(false);
    expect(t.setImageRootPath.mock.calls).toEqual([['./images'], [null]]);
    expect(t.errors).toEqual([ROOT_NOT_ONE_LINE]);
    const source = setUp({ sourceMode: true });
    expect(await source.controller.useRootPath('/x')).toBe(false);
    expect(source.errors).toEqual([ROOT_IN_SOURCE_MODE]);
  });

  it.each<[string, string | null, string]>([
    ['/notes', '/notes/day.md', './'],
    ['/notes/img', '/notes/day.md', './img'],
    ['/pics', '/notes/day.md', '../pics'],
    ['/', '/notes/day.md', '..'],
    ['/pics', null, '/pics'],
    ['D:\\pics', '/notes/day.md', 'D:/pics'],
    [' img ', '/notes/day.md', 'img'],
  ])('root %s for %s is %s', (path, documentPath, value) => {
    expect(imageRootValue(path, documentPath)).toBe(value);
  });
});
