import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { CTRL, openFile, pressKeys, saveAndWait, typeAfter } from '../editing.mjs';
import { offerClipboard, releaseClipboard } from '../x-clipboard.mjs';

// Raw HTML, images, front matter and footnotes of real documents in the real program: nothing in a
// document runs script, loads what the program does not allow or moves the page, and front matter
// is kept as written.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'document-html-e2e');
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

/** A web server on this machine that notes every path asked of it. */
async function startRecorder() {
  const asked = [];
  const server = createServer((request, response) => {
    asked.push(request.url);
    if (request.url.endsWith('.png')) {
      response.writeHead(200, { 'Content-Type': 'image/png' });
      response.end(png);
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<script>top.__ran = "served page"</script>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { asked, origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// Each row is one block of the document: what it tries.
const badInput = (web) => [
  ['an image whose error handler runs script', `<img src=x onerror="top.__ran = 'img onerror'">`],
  ['an SVG drawing with a load handler', `<svg onload="top.__ran = 'svg onload'"><rect width="5" height="5"/></svg>`],
  ['a link whose scheme hides behind a character reference', `<a href="jav&#x61;script:top.__ran='reference'">reference</a>`],
  ['a link whose scheme hides behind a space', `<a href=" javascript:top.__ran='space'">space</a>`],
  ['a data: page link', `<a href="data:text/html,<script>top.__ran='data'</script>">data</a>`],
  ['a frame', `<iframe src="${web}/frame"></iframe>`],
  ['an object', `<object data="${web}/object"></object>`],
  ['a refresh', `<meta http-equiv="refresh" content="0;url=${web}/refresh">`],
  ['a base address', `<base href="${web}/base/"><a href="relative">relative</a>`],
  ['a form', `<form action="${web}/form"><button>go</button></form>`],
  ['a style that loads an image', `<p style="color: red; background-image: url(${web}/style)">styled</p>`],
  ['inline HTML', `Inline <img src=x onerror="top.__ran='inline'"> and <span style="background: url(${web}/inline-style)">span</span> and <a id="outside" href="${web}/link">outside</a>.`],
  ['an allowed web image in HTML', `<img src="${web}/html.png">`],
  ['an allowed web image in Markdown', `![web](${web}/markdown.png)`],
];

describe('HTML in a document', () => {
  let session;
  let web;
  let path;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    web = await startRecorder();
    path = join(folder, 'bad.md');
    // Each row stands alone in an HTML block (a div), except the inline and Markdown ones.
    const blocks = badInput(web.origin).map(([name, block]) => (name.startsWith('inline') || block.startsWith('!') ? block : `<div>${block}</div>`));
    writeFileSync(path, `# Bad input\n\n${blocks.join('\n\n')}\n`);
    session = await Session.startPage();
    await openFile(session, path);
  });
  after(async () => {
    await session?.end();
    await web?.close();
  });

  test('runs no script, loads nothing but allowed images, and never moves the page', async () => {
    const start = await session.execute('return location.href');
    // The allowed web images were asked for, and each has loaded or failed.
    await waitFor(
      async () =>
        web.asked.length >= 2 &&
        (await session.execute(`
          const routed = Array.from(document.querySelectorAll('#editor img')).filter((img) => img.getAttribute('src')?.startsWith('/__remote-image'));
          return routed.length === 2 && routed.every((img) => ['shown', 'broken'].includes(img.getAttribute('data-md-state')));`)),
      'the allowed web images',
    );
    const page = await session.execute(`
      return {
        ran: window.__ran ?? null,
        href: location.href,
        images: Array.from(document.querySelectorAll('#editor img')).map((img) => [img.getAttribute('src'), img.getAttribute('data-md-state')]),
        frames: document.querySelectorAll('#editor iframe, #editor object, #editor form, #editor meta, #editor base, #editor svg').length,
        links: Array.from(document.querySelectorAll('#editor .md-html-preview a')).map((a) => a.getAttribute('href')),
      };`);
    assert.equal(page.ran, null);
    assert.equal(page.href, start);
    assert.equal(page.frames, 0);
    assert.deepEqual(page.links, [null, null, null, 'relative']);
    // The web images are the only requests; under the app:// scheme WebKit asks for them as asked.
    assert.deepEqual([...web.asked].sort(), ['/html.png', '/markdown.png']);
    // Web images load through the program's own route, which fetches and checks them.
    const routed = (url) => `/__remote-image?url=${encodeURIComponent(url)}`;
    assert.deepEqual(
      page.images.filter(([src]) => src?.startsWith('/__remote-image')),
      [[routed(`${web.origin}/html.png`), 'shown'], [routed(`${web.origin}/markdown.png`), 'shown']],
    );
  });

  test('a link in a preview clicked, middle-clicked or dragged out opens nothing and moves nothing', async () => {
    const start = await session.execute('return location.href');
    const handles = await session.handles();
    const centre = (css) =>
      session.execute(
        'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };',
        css,
      );
    const link = await centre('.md-html-preview a[href="relative"]');
    const heading = await centre('#editor h1');
    const pointer = (actions) =>
      session.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    const onLink = { type: 'pointerMove', duration: 0, origin: 'viewport', ...link };
    await session.watchLeaving();
    await pointer([onLink, { type: 'pointerDown', button: 1 }, { type: 'pointerUp', button: 1 }]);
    await pointer([onLink, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
    await pointer([
      onLink,
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', duration: 100, origin: 'viewport', x: link.x + 30, y: link.y },
      { type: 'pointerMove', duration: 200, origin: 'viewport', ...heading },
      { type: 'pointerUp', button: 0 },
    ]);
    await session.call('DELETE', '/actions');
    assert.equal(await session.stayed(), true, 'the page never began to leave');
    assert.equal(await session.execute('return location.href'), start);
    assert.deepEqual(await session.handles(), handles);
    assert.deepEqual(web.asked.filter((p) => !p.endsWith('.png')), []);
    assert.equal(await session.execute('return window.__ran ?? null'), null);
  });
});

describe('front matter in a document', () => {
  let session;

  before(async () => {
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
  });

  test('TOML front matter stays byte for byte when another line is edited', async () => {
    const path = join(folder, 'toml.md');
    const front = '+++\r\ntitle = "Notes"\r\ntags = [ "a",  "b" ]   \r\n+++\r\n\r\n';
    writeFileSync(path, `${front}First line\r\n\r\nSecond line\r\n`);
    await openFile(session, path);
    await typeAfter(session, 'Second', '!');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), `${front}First line\r\n\r\nSecond! line\r\n`);
  });

  test('"---" and Enter at the top makes a YAML block that is saved with its fences', async () => {
    const path = join(folder, 'yaml.md');
    writeFileSync(path, 'Body\n');
    await openFile(session, path);
    await session.execute(`
      const view = window.__scribbetWindow.editor.view();
      view.focus();
      view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.atStart(view.state.doc)));
      return null;`);
    await pressKeys(session, '\uE007');
    await pressKeys(session, '\uE013');
    await session.typeText('---');
    await pressKeys(session, '\uE007');
    await session.typeText('a: 1');
    await waitFor(async () => (await session.execute('return document.title')).startsWith('*'), 'the dirty title');
    await saveAndWait(session, path, () => pressKeys(session, CTRL, 's'));
    assert.equal(readFileSync(path, 'utf8'), '---\na: 1\n---\n\nBody\n');
    const label = await session.execute('return document.querySelector("#editor .frontmatter-label").textContent');
    assert.equal(label, 'YAML');
  });
});

describe('images pasted into a document', () => {
  let session;

  before(async () => {
    session = await Session.startPage();
  });
  after(async () => {
    releaseClipboard();
    await session?.end();
  });

  test('Ctrl+V of an image reaches the images controller, and the stored image shows in the document', async () => {
    const path = join(folder, 'paste.md');
    writeFileSync(path, 'Paste here\n');
    await openFile(session, path);
    await offerClipboard('image/png', png);
    await session.execute(`
      const view = window.__scribbetWindow.editor.view();
      view.focus();
      view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.atEnd(view.state.doc)));
      return null;`);
    await pressKeys(session, CTRL, 'v');
    // The caret stands by the new image, which shows its source until the caret leaves it.
    await waitFor(() => session.execute('return window.__scribbetWindow.editor.getMarkdown().includes("![")'), 'the pasted image');
    await session.execute(`
      const view = window.__scribbetWindow.editor.view();
      view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.atStart(view.state.doc)));
      return null;`);
    await waitFor(
      () => session.execute('const img = document.querySelector("#editor .md-image img"); return img !== null && img.getAttribute("data-md-state") === "shown";'),
      'the pasted image to show',
    );
    const userImages = join(process.env.XDG_DATA_HOME, 'dev.quelmar.scribbet', 'user-images');
    // Earlier tests of the run may have stored images there too.
    const stored = readdirSync(userImages).filter((n) => n.endsWith('.png')).map((n) => join(userImages, n));
    const shown = await session.execute(
      'const img = document.querySelector("#editor .md-image img"); return { src: img.getAttribute("src").slice(0, 5), parked: img.getAttribute("data-md-src"), width: img.naturalWidth };',
    );
    assert.ok(stored.includes(shown.parked), `${shown.parked} is not among ${stored}`);
    assert.deepEqual({ ...shown, parked: undefined }, { src: 'blob:', parked: undefined, width: 1 });
  });
});
