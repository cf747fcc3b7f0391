import { describe, expect, it } from 'vitest';
import { bytesFileName, imageLink, imageMarkdown, imageTargetFolder, isInsertableImage, placeImages, type ImageRules, type ImageWriter, type PlaceItem } from './placement';

const defaults: ImageRules = {
  imageInsertAction: 'none',
  imageCustomFolder: '',
  imageApplyToLocal: false,
  imageRelativePath: true,
  imagePreferDotSlash: false,
  imageEscapeUrl: true,
};
const rules = (patch: Partial<ImageRules>): ImageRules => ({ ...defaults, ...patch });

describe('imageTargetFolder', () => {
  it.each<[Partial<ImageRules>, string | null, string | null]>([
    [{}, '/notes/day.md', null],
    [{ imageInsertAction: 'copyToCurrent' }, '/notes/day.md', '/notes'],
    [{ imageInsertAction: 'copyToAssets' }, '/notes/day.md', '/notes/assets'],
    [{ imageInsertAction: 'copyToAssets' }, null, null],
    [{ imageInsertAction: 'copyToFileAssets' }, '/notes/day.2024.md', '/notes/day.2024.assets'],
    [{ imageInsertAction: 'copyToCustom', imageCustomFolder: ' ../img/${filename} ' }, '/notes/day.md', '/img/day'],
    [{ imageInsertAction: 'copyToCustom', imageCustomFolder: '/srv/./pics/' }, '/notes/day.md', '/srv/pics'],
    [{ imageInsertAction: 'copyToCustom', imageCustomFolder: '   ' }, '/notes/day.md', null],
    [{ imageInsertAction: 'copyToCustom', imageCustomFolder: '\\pics' }, '/notes/day.md', null],
    [{ imageInsertAction: 'copyToCustom', imageCustomFolder: 'C:pics' }, '/notes/day.md', null],
    [{ imageInsertAction: 'somethingElse' as ImageRules['imageInsertAction'] }, '/notes/day.md', null],
  ])('%j for %s gives %s', (patch, documentPath, folder) => {
    expect(imageTargetFolder(rules(patch), documentPath)).toBe(folder);
  });
});

describe('imageLink', () => {
  it.each<[string, string | null, Partial<ImageRules>, boolean, string]>([
    ['/notes/assets/a.png', '/notes/day.md', {}, false, 'assets/a.png'],
    ['/notes/assets/a.png', '/notes/day.md', { imagePreferDotSlash: true }, false, './assets/a.png'],
    ['/pics/a.png', '/notes/day.md', { imagePreferDotSlash: true }, false, '../pics/a.png'],
    ['/notes/assets/a.png', '/notes/day.md', { imageRelativePath: false }, false, '/notes/assets/a.png'],
    ['/data/user-images/a.png', '/notes/day.md', {}, true, '/data/user-images/a.png'],
    ['/pics/a.png', null, {}, false, '/pics/a.png'],
    ['/my pics/[1] (x)#?.png', null, {}, false, '/my%20pics/%5B1%5D%20%28x%29%23%3F.png'],
    ['/über/ü%.png', null, {}, false, '/über/ü%25.png'],
    ['/my pics/a.png', null, { imageEscapeUrl: false }, false, '/my pics/a.png'],
    ['/a\\b.png', null, {}, false, '/a%5Cb.png'],
  ])('%s from %s (%j, absolute %s) is %s', (path, documentPath, patch, keepAbsolute, link) => {
    expect(imageLink(path, documentPath, rules(patch), keepAbsolute)).toBe(link);
  });
});

describe('imageMarkdown', () => {
  it.each([
    [{ src: 'assets/a.png', alt: 'a' }, '![a](assets/a.png)'],
    [{ src: '/my pics/a (1).png', alt: 'a [1] *x*' }, '![a \\[1\\] \\*x\\*](</my pics/a (1).png>)'],
    [{ src: 'a<b>.png', alt: '' }, '![](<a\\<b\\>.png>)'],
    [{ src: 'a\\b\\_c\\', alt: '`x`' }, '![\\`x\\`](a\\b\\\\_c\\\\)'],
  ])('%j', (image, text) => {
    expect(imageMarkdown(image)).toBe(text);
  });
});

describe('naming and kinds', () => {
  const at = new Date(2024, 0, 2, 3, 4, 5, 6);
  it.each([
    [{ name: 'shot.PNG', type: '' }, 'shot.PNG'],
    [{ name: null, type: 'image/png' }, 'image-20240102030405006.png'],
    [{ name: 'clip', type: 'image/vnd.microsoft.icon' }, 'image-20240102030405006.ico'],
    [{ name: 'bad:name.gif', type: '' }, 'image-20240102030405006.gif'],
    [{ name: 'x.constructor', type: 'constructor' }, 'image-20240102030405006.constructor'],
    [{ name: null, type: 'application/octet-stream' }, 'image-20240102030405006.png'],
  ])('%j is written as %s', (item, name) => {
    expect(bytesFileName(item, at)).toBe(name);
  });

  it.each<[PlaceItem, boolean]>([
    [{ kind: 'path', path: '/pics/a.JPG' }, true],
    [{ kind: 'path', path: '/pics/notes.md' }, false],
    [{ kind: 'path', path: '/pics/.png' }, false],
    [{ kind: 'bytes', name: null, type: 'image/webp', read: async () => new Blob() }, true],
    [{ kind: 'bytes', name: null, type: 'constructor', read: async () => new Blob() }, false],
    [{ kind: 'bytes', name: 'a.svg', type: '', read: async () => new Blob() }, true],
    [{ kind: 'bytes', name: 'a.pdf', type: 'application/pdf', read: async () => new Blob() }, false],
  ])('%j can be placed: %s', (item, insertable) => {
    expect(isInsertableImage(item)).toBe(insertable);
  });
});

/** A writer that notes its calls and answers as the native side does. */
function writer(failing: string[] = []) {
  const calls: string[] = [];
  const host: ImageWriter = {
    async copy(source, dir, name) {
      calls.push(`copy ${source} ${dir} ${name}`);
      if (failing.includes(name)) throw 'Only local images are copied';
      return `${dir.replace(/\/+$/, '')}/${name}`;
    },
    async write(_bytes, dir, name) {
      calls.push(`write ${dir} ${name}`);
      if (failing.includes(name)) throw 'The data is not an image of the type its name says';
      return `${dir}/${name}`;
    },
    async userImagesDir() {
      calls.push('user images');
      return '/home/me/.local/share/app/user-images';
    },
  };
  return { host, calls };
}

const pasted = (type = 'image/png'): PlaceItem => ({ kind: 'bytes', name: null, type, read: async () => new Blob(['x']) });

describe('placeImages', () => {
  it('writes a pasted image to the user images folder and links it absolutely', async () => {
    const { host, calls } = writer();
    const result = await placeImages([pasted()], host, defaults, '/notes/day.md');
    expect(calls[0]).toBe('user images');
    expect(result.items[0]!.src).toMatch(/^\/home\/me\/\.local\/share\/app\/user-images\/image-\d{17}\.png$/);
    expect(result.errors).toEqual([]);
  });

  it('writes a pasted image into assets and links it relatively', async () => {
    const { host, calls } = writer();
    const result = await placeImages([pasted()], host, rules({ imageInsertAction: 'copyToAssets' }), '/notes/day.md');
    expect(calls).toEqual([expect.stringMatching(/^write \/notes\/assets image-\d{17}\.png$/)]);
    expect(result.items[0]!.src).toMatch(/^assets\/image-\d{17}\.png$/);
    expect(result.items[0]!.alt).toMatch(/^image-\d{17}$/);
  });

  it('links local files where they lie unless the rules copy them', async () => {
    const items: PlaceItem[] = [
      { kind: 'path', path: '/pics/a.png' },
      { kind: 'path', path: '/notes/b.png' },
    ];
    const linked = writer();
    const kept = await placeImages(items, linked.host, rules({ imageInsertAction: 'copyToCurrent' }), '/notes/day.md');
    expect(linked.calls).toEqual([]);
    expect(kept.items).toEqual([
      { src: '../pics/a.png', alt: 'a' },
      { src: 'b.png', alt: 'b' },
    ]);
    const copied = writer();
    const result = await placeImages(items, copied.host, rules({ imageInsertAction: 'copyToCurrent', imageApplyToLocal: true }), '/notes/day.md');
    expect(copied.calls).toEqual(['copy /pics/a.png /notes a.png']);
    expect(result.items.map((i) => i.src)).toEqual(['a.png', 'b.png']);
  });

  it('goes on after a failing item and names each failure', async () => {
    const { host } = writer(['bad.png', 'c.png']);
    const items: PlaceItem[] = [
      { kind: 'bytes', name: 'bad.png', type: 'image/png', read: async () => new Blob() },
      { kind: 'path', path: '/pics/ok.png' },
      { kind: 'path', path: '/elsewhere/c.png' },
    ];
    const result = await placeImages(items, host, rules({ imageInsertAction: 'copyToAssets', imageApplyToLocal: true }), '/notes/day.md');
    expect(result.items).toEqual([{ src: 'assets/ok.png', alt: 'ok' }]);
    expect(result.errors).toEqual([
      'Could not insert bad.png: The data is not an image of the type its name says',
      'Could not insert c.png: Only local images are copied',
    ]);
  });

  it('names a failing pasted image', async () => {
    const { host } = writer();
    host.userImagesDir = async () => {
      throw 'No space left on device (os error 28)';
    };
    const result = await placeImages([pasted()], host, defaults, null);
    expect(result.errors).toEqual(['Could not insert the pasted image: No space left on device (os error 28)']);
  });
});
