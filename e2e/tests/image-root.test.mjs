import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { saveAndWait, writeAndOpen } from '../editing.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// The image root of a document in the real program: Format › Image › Use Image Root Path… asks for a
// folder, writes it into the front matter relative to the document, and images whose source begins
// with "/" are then read from that folder.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'image-root-e2e');
const file = join(folder, 'notes.md');
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

describe('the image root of a document', () => {
  let session;
  let label;
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });
  const imageState = () => session.execute('return document.querySelector("#editor .md-image img")?.getAttribute("data-md-state") ?? null');

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(join(folder, 'assets'), { recursive: true });
    writeFileSync(join(folder, 'assets', 'dot.png'), png);
    scriptAnswers();
    session = await Session.startPage();
    label = await session.label();
  });
  after(async () => {
    await session?.end();
    rmSync(folder, { recursive: true, force: true });
  });

  test('a chosen folder becomes the root of "/" sources, is written relative to the document, and is saved', async () => {
    await writeAndOpen(session, file, '# Pics\n\n![dot](/dot.png)\n');
    // Without a root the source names the file system's root, where there is no such file.
    await waitFor(async () => (await imageState()) === 'broken', 'the broken image');

    scriptAnswers(join(folder, 'assets'));
    await menu('format.imageRootPath');
    await waitFor(async () => (await session.execute('return window.__scribbetWindow.editor.frontmatter()')) !== null, 'the front matter');
    assert.deepEqual(shownDialogs().map((dialog) => dialog.dialog), ['open']);
    assert.deepEqual(await session.execute('return window.__scribbetWindow.editor.frontmatter()'), { fence: '---', text: 'dararu-root-url: ./assets' });
    await waitFor(async () => (await imageState()) === 'shown', 'the image read from the root');
    await waitFor(
      async () => (await session.execute('const img = document.querySelector("#editor .md-image img"); return [img.src.slice(0, 5), img.naturalWidth].join();')) === 'blob:,1',
      'the picture drawn from a blob address',
    );

    await saveAndWait(session, file);
    assert.equal(readFileSync(file, 'utf8'), '---\ndararu-root-url: ./assets\n---\n\n# Pics\n\n![dot](/dot.png)\n');

    // Undo takes the root away again, and the image with it.
    scriptAnswers();
    await session.pressKeys(keys.CTRL, 'z');
    await waitFor(async () => (await session.execute('return window.__scribbetWindow.editor.frontmatter()')) === null, 'the root undone');
    await waitFor(async () => (await imageState()) === 'broken', 'the broken image again');
  });
});
