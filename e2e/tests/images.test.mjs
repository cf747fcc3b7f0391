import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { CTRL, SHIFT, placeCaret, pressKeys as press, saveAndWait, useSettings, writeAndOpen } from '../editing.mjs';
import { pageForSuite } from '../page-suite.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';
import { offerClipboard, releaseClipboard } from '../x-clipboard.mjs';

// Images in the real program: pasted images from the real clipboard are written where the image
// settings say and linked; files dropped onto the window are linked where they lie; image and
// media bytes are only ever shown through blob URLs.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'images-e2e');
const notes = join(folder, 'notes');
const pics = join(folder, 'pics');
const userImages = join(process.env.XDG_DATA_HOME, 'dev.quelmar.scribbet', 'user-images');
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
const stamped = /^image-\d{17}\.png$/;

/** Starts the program and records what the images controller hands to the editor. */
async function startRecording() {
  const session = await Session.startPage();
  await session.execute(`
    const editor = window.__scribbetWindow.editor;
    window.__inserted = [];
    editor.insertImages = (images, at) => { window.__inserted.push({ images, at: at ?? null }); return true; };
    return null;`);
  return session;
}

const inserted = (session) => session.execute('return window.__inserted');

/** Waits for the next insertion and answers it. */
async function nextInsertion(session, count) {
  await waitFor(async () => (await inserted(session)).length > count, 'the images to be inserted');
  return (await inserted(session))[count];
}

/** Drops files at a point of the web view through the native drop handler. */
function drop(session, paths, x, y) {
  return session.host('automation:drop_files', { uris: paths.map((p) => pathToFileURL(p).href), x, y });
}

describe('images in a saved document', () => {
  let session;

  const pressKeys = (...keys) => press(session, ...keys);

  /** Puts the PNG on the X clipboard and has the page paste the clipboard's image files. */
  async function pasteImage() {
    await offerClipboard('image/png', png);
    // The editor's own paste handling is not built yet: the page reads the real clipboard and hands
    // its files to the images controller as the editor's paste does, through "editor-image-files".
    return session.executeAsync(`
      const done = arguments[0];
      (async () => {
        const files = [];
        for (const item of await navigator.clipboard.read()) {
          for (const type of item.types) {
            if (type.startsWith('image/')) files.push(new File([await item.getType(type)], 'image.png', { type }));
          }
        }
        const event = new CustomEvent('editor-image-files', { bubbles: true, cancelable: true, detail: { files } });
        document.querySelector('#editor').dispatchEvent(event);
        return { files: files.length, taken: event.defaultPrevented };
      })().then(done, (e) => done({ error: String(e) }));`);
  }

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    rmSync(userImages, { recursive: true, force: true });
    mkdirSync(notes, { recursive: true });
    mkdirSync(pics, { recursive: true });
    writeFileSync(join(notes, 'day.md'), '# Day\n');
    scriptAnswers();
    session = await startRecording();
    scriptAnswers(join(notes, 'day.md'));
    await pressKeys(CTRL, 'o');
    await waitFor(async () => (await session.execute('return document.title')) === 'day.md - Scribbet', 'day.md to open');
    scriptAnswers();
  });
  after(async () => {
    releaseClipboard();
    await session?.end();
  });

  test('a pasted image goes to the user images folder and is linked by its absolute path', async () => {
    assert.deepEqual(await pasteImage(), { files: 1, taken: true });
    const { images, at } = await nextInsertion(session, 0);
    const names = readdirSync(userImages);
    assert.equal(names.length, 1);
    assert.match(names[0], stamped);
    assert.deepEqual(readFileSync(join(userImages, names[0])), png);
    assert.deepEqual(images, [{ src: join(userImages, names[0]), alt: names[0].replace(/\.png$/, '') }]);
    assert.equal(at, null);
    assert.deepEqual(readdirSync(notes), ['day.md']);
  });

  test('with "copy to assets" a pasted image is written beside the document and linked relatively', async () => {
    await useSettings(session, { imageInsertAction: 'copyToAssets', imagePreferDotSlash: true });
    try {
      assert.deepEqual(await pasteImage(), { files: 1, taken: true });
      const { images } = await nextInsertion(session, 1);
      const names = readdirSync(join(notes, 'assets'));
      assert.equal(names.length, 1);
      assert.match(names[0], stamped);
      assert.deepEqual(readFileSync(join(notes, 'assets', names[0])), png);
      assert.deepEqual(images, [{ src: `./assets/${names[0]}`, alt: names[0].replace(/\.png$/, '') }]);
    } finally {
      await useSettings(session, { imageInsertAction: 'none', imagePreferDotSlash: false });
    }
  });

  test('a file dropped on the editor is linked where it lies, escaped', async () => {
    const photo = join(pics, 'my photo (1)#.png');
    writeFileSync(photo, png);
    const { x, y } = await session.execute(
      'const r = document.querySelector("#editor").getBoundingClientRect(); return { x: Math.round(r.left + 20), y: Math.round(r.top + 20) };',
    );
    // Addresses that name no local file are not handed to the page.
    const remote = ['https://example.org/a.png', 'file://elsewhere/x.png'];
    assert.deepEqual(await session.host('automation:drop_files', { uris: remote, x, y }), { ok: null });
    assert.deepEqual(await drop(session, [photo, join(pics, 'notes.pdf')], x, y), { ok: null });
    const { images, at } = await nextInsertion(session, 2);
    assert.equal((await inserted(session)).length, 3);
    assert.deepEqual(images, [{ src: '../pics/my%20photo%20%281%29%23.png', alt: 'my photo (1)#' }]);
    assert.deepEqual(at, { left: x, top: y });
    assert.deepEqual(readdirSync(pics), ['my photo (1)#.png']);  // nothing copied
    assert.deepEqual(readdirSync(notes).sort(), ['assets', 'day.md']);
  });

  test('"Insert Local Images…" offers the image files and links the chosen ones', async () => {
    const chosen = [join(pics, 'my photo (1)#.png')];
    scriptAnswers(chosen);
    const label = await session.label();
    await session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: 'format.insertLocalImages' });
    const { images } = await nextInsertion(session, 3);
    assert.deepEqual(images, [{ src: '../pics/my%20photo%20%281%29%23.png', alt: 'my photo (1)#' }]);
    const [dialog] = shownDialogs();
    assert.equal(dialog.dialog, 'open');
    assert.equal(dialog.multiple, true);
    assert.deepEqual(dialog.filters, [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'avif'] }]);
    scriptAnswers();
  });

  test('an SVG with a script is shown from a blob URL and its script never runs', async () => {
    const svg = join(pics, 'evil.svg');
    writeFileSync(
      svg,
      '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" onload="top.__svgRan = true">' +
        '<script>top.__svgRan = true;</script><rect width="8" height="8"/></svg>',
    );
    const result = await session.executeAsync(`
      const [path, done] = arguments;
      (async () => {
        const blob = await window.__scribbetWindow.media.read(path);
        const url = URL.createObjectURL(blob);
        const img = new Image();
        await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = () => reject('the image did not load'); img.src = url; });
        const frame = document.createElement('iframe');
        frame.src = url;
        const object = document.createElement('object');
        object.data = url;
        document.body.append(frame, object);
        // Kept: a frame or object whose load the program refuses tells the page nothing (no load, no
        // error event), so the page is given the time a load takes.
        await new Promise((r) => setTimeout(r, 500));
        window.__svg = { url, shown: [frame, object] };
        return { type: blob.type, width: img.naturalWidth };
      })().then(done, (e) => done({ error: String(e) }));`, svg);
    assert.deepEqual(result, { type: 'image/svg+xml', width: 8 });
    await session.watchLeaving();
    await session.execute('location.href = window.__svg.url; return null;');
    assert.equal(await session.stayed(), true, 'the page never began to leave');
    assert.deepEqual(
      await session.execute('window.__svg.shown.forEach((e) => e.remove()); return { ran: window.__svgRan === true, href: location.href };'),
      { ran: false, href: 'app://localhost/index.html' },
    );
  });

  test('media that is not a local regular file is refused', async () => {
    const read = (path) =>
      session.executeAsync(
        `const [path, done] = arguments;
         window.__scribbetWindow.media.read(path).then(() => done('read'), (e) => done(e instanceof Error ? e.message : String(e)));`,
        path,
      );
    assert.equal(await read('pics/a.png'), 'Only local absolute paths are read');
    assert.equal(await read(join(pics, 'notes.pdf')), `${join(pics, 'notes.pdf')} is not an image or media file.`);
    const fifo = join(pics, 'pipe.png');
    execFileSync('mkfifo', [fifo]);
    assert.equal(await read(fifo), 'Not a regular file');
  });
});

describe('drops on a scaled screen', () => {
  let session;
  const scaleFile = join(work, 'gdk-scale');

  before(async () => {
    writeFileSync(scaleFile, '2');
    try {
      session = await startRecording();
    } finally {
      rmSync(scaleFile, { force: true });
    }
  });
  after(async () => {
    await session?.end();
  });

  test('a drop near the far corner of the editor lands in the editor', async () => {
    const { ratio, x, y } = await session.execute(
      'const r = document.querySelector("#editor").getBoundingClientRect(); return { ratio: devicePixelRatio, x: Math.floor(r.right - 10), y: Math.floor(r.bottom - 10) };',
    );
    assert.equal(ratio, 2);
    const photo = join(pics, 'my photo (1)#.png');
    assert.ok(existsSync(photo));
    assert.deepEqual(await drop(session, [photo], x, y), { ok: null });
    const { images, at } = await nextInsertion(session, 0);
    // An untitled document links the file by its absolute path.
    assert.deepEqual(images, [{ src: `${pics}/my%20photo%20%281%29%23.png`, alt: 'my photo (1)#' }]);
    assert.deepEqual(at, { left: x, top: y });
  });

  test('a zoomed page gets the drop point in its own pixels', async () => {
    const width = await session.execute('return innerWidth');
    assert.deepEqual(await session.host('plugin:webview|set_webview_zoom', { value: 2 }), { ok: null });
    try {
      const { x, y } = await waitFor(
        () =>
          session.execute(
            `const r = document.querySelector("#editor").getBoundingClientRect();
             return innerWidth <= arguments[0] / 2 + 1 ? { x: Math.floor(r.right - 10), y: Math.floor(r.bottom - 10) } : null;`,
            width,
          ),
        'the zoomed layout',
      );
      // The web view's own pixels are twice the page's.
      assert.deepEqual(await drop(session, [join(pics, 'my photo (1)#.png')], x * 2, y * 2), { ok: null });
      const { at } = await nextInsertion(session, 1);
      assert.deepEqual(at, { left: x, top: y });
    } finally {
      await session.host('plugin:webview|set_webview_zoom', { value: 1 });
    }
  });
});

describe('"Insert Image" in a saved document', () => {
  let session;
  const file = join(folder, 'insert.md');

  pageForSuite(folder, (started) => (session = started));

  test('types the image source at the caret, and the file gets the image once the caret leaves', async () => {
    await writeAndOpen(session, file, '# Trip\r\n\r\nSee here: now\r\n\r\n* keep   me\r\n');
    assert.equal(await placeCaret(session, 'See here: ', { after: true }), true);
    await press(session, CTRL, SHIFT, 'I');
    const shown = () =>
      session.execute('const view = window.__scribbetWindow.editor.view(); const { doc, selection } = view.state; return [doc.child(1).textContent, selection.head - doc.child(0).nodeSize - 1];');
    await waitFor(async () => (await shown())[0] === 'See here: ![]()now', 'the image source at the caret');
    await session.typeText('cat.png');
    for (let i = 0; i < 'cat.png]('.length; i += 1) await press(session, keys.LEFT);
    await session.typeText('A cat');
    assert.deepEqual(await shown(), ['See here: ![A cat](cat.png)now', 'See here: ![A cat'.length]);
    await press(session, '\uE015'); // down: out of the paragraph
    await waitFor(
      () => session.execute('return document.querySelector("#editor .md-image img")?.getAttribute("data-md-src") ?? null'),
      'the image shown',
    );
    await saveAndWait(session, file);
    assert.equal(readFileSync(file, 'latin1'), '# Trip\r\n\r\nSee here: ![A cat](cat.png)now\r\n\r\n* keep   me\r\n');
  });

  test('Use Image Root Path… writes the chosen folder, relative to the document, into new front matter; "/" sources are read from it', async () => {
    const doc = join(folder, 'rooted.md');
    mkdirSync(join(folder, 'static'), { recursive: true });
    writeFileSync(join(folder, 'static', 'dot.png'), png);
    await writeAndOpen(session, doc, '# Rooted\n\n![dot](/dot.png)\n');
    const shown = () => session.execute('const img = document.querySelector("#editor .md-image img"); return img !== null && img.complete && img.naturalWidth > 0;');
    await waitFor(() => session.execute('return document.querySelector("#editor .md-image") !== null'), 'the image');
    assert.equal(await shown(), false, 'not found before the root is set');

    scriptAnswers(join(folder, 'static'));
    await session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload: 'format.imageRootPath' });
    await waitFor(shown, 'the image read from the root');
    assert.deepEqual(shownDialogs().map((d) => [d.dialog, d.directory]), [['open', true]]);
    await saveAndWait(session, doc);
    assert.equal(readFileSync(doc, 'utf8'), '---\ndararu-root-url: ./static\n---\n\n# Rooted\n\n![dot](/dot.png)\n');
  });

  test('a source written //host loads over https in an image and in HTML, and the file keeps it as written', async () => {
    const doc = join(folder, 'far.md');
    const text = '# Far\n\n![far](//img.example/far.png)\n\n<img src="//img.example/near.png" alt="near">\n\nEnd\n';
    await writeAndOpen(session, doc, text);
    const sources = () =>
      session.execute('return Array.from(document.querySelectorAll("#editor img[data-md-src]")).map((img) => img.getAttribute("src")).sort();');
    await waitFor(async () => (await sources()).every((src) => src !== null) && (await sources()).length === 2, 'both images to be given an address');
    // Remote images load through the program's own route, which fetches and checks them.
    const routed = (url) => `/__remote-image?url=${encodeURIComponent(url)}`;
    assert.deepEqual(await sources(), [routed('https://img.example/far.png'), routed('https://img.example/near.png')]);
    assert.equal(await placeCaret(session, 'End', { after: true }), true);
    await session.typeText('!');
    await saveAndWait(session, doc);
    assert.equal(readFileSync(doc, 'utf8'), text.replace('End', 'End!'));
  });
});

