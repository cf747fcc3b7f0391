import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { waitFor } from '../driver.mjs';
import { placeCaret, saveAndWait, startWithFolder, typeKeys, writeAndOpen } from '../editing.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Remote images in the real program: a server on this machine serves a sound SVG badge, a PNG and
// an SVG whose nested entities would hold the engine's XML parser for minutes. The window shows the
// badge and the PNG, refuses the hostile drawing and stays responsive; a PDF export embeds what the
// program fetched and checked.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'remote-images-e2e');

// 8 by 6 pixels of colour: a PDF keeps it as an image (a single pixel may become a filled square).
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAGCAIAAABxZ0isAAAAY0lEQVR4nA3JIQEAQQhFQZKgCbEh0Jvky5cCTYgNgSbR3dgxM9w4xjVklPGMNcwCD05wAwUVvGDjj8STk9xESSUv2fxDuDjiCokST6z+aLw5zW3UVPOa7T8GH85wBw01vGGHD8x/PnFB5PEWAAAAAElFTkSuQmCC',
  'base64',
);
const badge = '<svg xmlns="http://www.w3.org/2000/svg" width="90" height="20"><rect width="90" height="20" fill="#4c1"/></svg>';
const levels = Array.from({ length: 9 }, (_, i) => `<!ENTITY l${i + 1} "${`&l${i};`.repeat(10)}">`).join('');
const laughs =
  `<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY l0 "ha">${levels}]>` +
  '<svg xmlns="http://www.w3.org/2000/svg" width="90" height="20"><text y="15">&l9;</text></svg>';
const imageLimit = 52428800;

/** The answers of the test server by path, and how often each was asked for. */
const routes = {
  '/badge.svg': ['image/svg+xml', badge],
  '/dot.png': ['image/png', png],
  '/laughs.svg': ['image/svg+xml', laughs],
  '/named.png': ['image/png', laughs],
  '/page.html': ['text/html', '<p>not an image</p>'],
  '/big.png': ['image/png', Buffer.concat([png, Buffer.alloc(imageLimit)])],
};
const asked = new Map();
/** Answers of "/slow-…" requests held back until `releaseSlow`, and how many such requests are open. */
let heldSlow = [];
let slowOpen = 0;
function releaseSlow() {
  for (const answer of heldSlow) answer();
  heldSlow = [];
}

function startServer() {
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    asked.set(path, (asked.get(path) ?? 0) + 1);
    if (path === '/to-file') {
      response.writeHead(302, { Location: 'file:///etc/hostname' });
      response.end();
      return;
    }
    if (path.startsWith('/slow-')) {
      slowOpen += 1;
      response.on('close', () => (slowOpen -= 1));
      heldSlow.push(() => {
        response.writeHead(200, { 'Content-Type': 'image/png' });
        response.end(png);
      });
      return;
    }
    const found = routes[path];
    if (!found) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': found[0] });
    response.end(found[1]);
  });
  // The server ends with the tests, and on its own after ten minutes whatever happens to them.
  const stop = setTimeout(() => server.close(), 600_000);
  stop.unref();
  server.unref();
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('remote images', () => {
  let session;
  let server;
  let base;

  const stateOf = (css) => session.execute(`return document.querySelector(arguments[0])?.getAttribute('data-md-state') ?? null`, css);
  const shownSize = (css) =>
    session.execute(
      `const img = document.querySelector(arguments[0]);
       return img && img.complete ? [img.naturalWidth, img.naturalHeight] : null;`,
      css,
    );
  /** What the program's route answers the page for an address: [status, type, body text or byte count]. */
  const route = (url) =>
    session.executeAsync(
      `const [url, done] = arguments;
       fetch('/__remote-image?url=' + encodeURIComponent(url)).then(async (r) => {
         const type = r.headers.get('content-type');
         done([r.status, type, type.startsWith('text/') ? await r.text() : (await r.arrayBuffer()).byteLength]);
       }, (e) => done(['failed', String(e)]));`,
      url,
    );

  before(async () => {
    server = await startServer();
    base = `http://127.0.0.1:${server.address().port}`;
    session = await startWithFolder(folder);
  });

  after(async () => {
    releaseSlow();
    await session?.end();
    server?.close();
  });

  test('a sound badge and a PNG show, a drawing with entities is refused, and the window goes on working', async () => {
    const path = join(folder, 'readme.md');
    const text =
      `# Readme\n\n![badge](${base}/badge.svg) ![dot](${base}/dot.png)\n\n` +
      `Laughs ![bad](${base}/laughs.svg) and <img src="${base}/named.png"> end\n`;
    await writeAndOpen(session, path, text);
    await waitFor(async () => (await shownSize('img[alt="badge"]'))?.[0] === 90, 'the badge to show');
    assert.deepEqual(await shownSize('img[alt="badge"]'), [90, 20]);
    await waitFor(async () => (await shownSize('img[alt="dot"]'))?.[0] === 8, 'the PNG to show');
    await waitFor(async () => (await stateOf('img[alt="bad"]')) === 'broken', 'the hostile drawing to be refused');
    await waitFor(async () => (await stateOf('.md-html-element img')) === 'broken', 'the hostile raw image to be refused');
    assert.equal(asked.get('/laughs.svg') >= 1 && asked.get('/named.png') >= 1, true, 'the program fetched both drawings');

    // Typed and saved while the refused drawings are in the document.
    assert.equal(await placeCaret(session, 'end', { after: true }), true);
    await typeKeys(session, '!');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), text.replace(' end\n', ' end!\n'));
  });

  test('the route answers only images, fetched over http or https, within the size limit', async () => {
    assert.deepEqual(await route(`${base}/dot.png`), [200, 'image/png', png.length]);
    assert.deepEqual(await route(`${base}/badge.svg`), [200, 'image/svg+xml', badge.length]);
    const refused = [
      [`${base}/laughs.svg`, 'The SVG image declares a document type or entities and is not shown'],
      [`${base}/page.html`, 'The address did not answer an image'],
      [`${base}/big.png`, 'An image may be at most 50 MB'],
      [`${base}/missing.png`, 'The image could not be fetched: the server answered 404'],
      ['file:///etc/hostname', 'Only http and https images are fetched'],
      ['app://localhost/index.html', 'Only http and https images are fetched'],
    ];
    for (const [url, reason] of refused) {
      assert.deepEqual(await route(url), [422, 'text/plain; charset=utf-8', reason], url);
    }
    const [status, type, reason] = await route(`${base}/to-file`);
    assert.deepEqual([status, type], [422, 'text/plain; charset=utf-8']);
    assert.match(reason, /^The image could not be fetched: /);
  });

  test("the page's policy loads no image from the network itself", async () => {
    const loaded = await session.executeAsync(
      `const [url, done] = arguments;
       const img = new Image();
       img.onload = () => done('loaded');
       img.onerror = () => done('refused');
       img.src = url;`,
      `${base}/dot.png?direct`,
    );
    assert.equal(loaded, 'refused');
  });

  test('a PDF export embeds the remote images the program fetched and leaves out the hostile one', async () => {
    const target = join(folder, 'readme.pdf');
    scriptAnswers(target);
    await session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload: 'file.exportPdf' });
    await waitFor(() => existsSync(target), 'the exported PDF', 60_000);
    assert.deepEqual(shownDialogs().map((d) => d.dialog), ['save']);
    // The PNG is in the PDF, and the text after the refused drawings.
    const sizes = execFileSync('pdfimages', ['-list', target]).toString().trim().split('\n').slice(2).map((row) => row.trim().split(/\s+/).slice(3, 5).join('x'));
    assert.deepEqual(sizes, ['8x6']);
    assert.match(execFileSync('pdftotext', [target, '-']).toString(), /Laughs[\s\S]*end!/);
  });

  test('images a server holds back keep only their own places: another image shows meanwhile', async () => {
    const held = Array.from({ length: 6 }, (_, i) => `![slow ${i}](${base}/slow-${i}.png)`).join(' ');
    await writeAndOpen(session, join(folder, 'slow.md'), `# Slow\n\n${held}\n\n![fast](${base}/dot.png?fast)\n`);
    await waitFor(() => slowOpen === 6, 'the six held images to reach the server');
    await waitFor(async () => (await shownSize('img[alt="fast"]'))?.[0] === 8, 'the good image to show');
    assert.equal(slowOpen, 6, 'the held images are still waiting for their server');
    releaseSlow();
    for (let i = 0; i < 6; i += 1) await waitFor(async () => (await shownSize(`img[alt="slow ${i}"]`))?.[0] === 8, `held image ${i} to show`);
  });
});
