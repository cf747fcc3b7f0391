import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// A Pandoc export in the real program: the export command, its dialogs (answered from a script) and
// Debian's Pandoc, writing a Word file whose local image is embedded.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'pandoc-e2e');
const CTRL = '\uE009';

// A 1x1 PNG.
const png = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
    '1f15c4890000000d49444154789c63f8ffff3f0005fe02fea73581840000000049454e44ae426082',
  'hex',
);

describe('Pandoc export', () => {
  let session;

  const title = () => session.execute('return document.title');
  const fire = (id) => session.execute(`window.__scribbetWindow.runner.fire(${JSON.stringify(id)}); return null;`);
  const setPandocPath = (path) =>
    session.executeAsync(
      `const [path, done] = arguments;
       window.__scribbetWindow.store.update({ pandocPath: path }).then(() => done(true), (e) => done(String(e)));`,
      path,
    );

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'dot.png'), png);
    writeFileSync(join(folder, 'notes.md'), '# Notes\n\nA dot ![dot](dot.png) and <img src="https://example.com/x.png">.\n');
    scriptAnswers(join(folder, 'notes.md'));
    session = await Session.startPage();
    await session.call('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: CTRL },
            { type: 'keyDown', value: 'o' },
            { type: 'keyUp', value: 'o' },
            { type: 'keyUp', value: CTRL },
          ],
        },
      ],
    });
    await session.call('DELETE', '/actions');
    await waitFor(async () => (await title()) === 'notes.md - Scribbet', 'notes.md to open');
  });

  after(async () => {
    await session?.end();
  });

  test('exports to DOCX beside the document with the local image embedded', async () => {
    const target = join(folder, 'notes.docx');
    scriptAnswers(target);
    await fire('file.exportDocx');
    await waitFor(() => existsSync(target), 'the DOCX file');
    const save = shownDialogs().find((d) => d.dialog === 'save');
    assert.equal(save?.defaultPath, target);
    const media = execFileSync('unzip', ['-Z1', target, 'word/media/*']).toString().trim().split('\n');
    assert.equal(media.length, 1);
    assert.deepEqual(execFileSync('unzip', ['-p', target, media[0]]), png);
    assert.deepEqual(readFileSync(join(folder, 'dot.png')), png);
  });

  test('a Pandoc path that names another program leads to the help dialog', async () => {
    assert.equal(await setPandocPath('/usr/bin/ls'), true);
    const target = join(folder, 'refused.odt');
    scriptAnswers('Cancel');
    await fire('file.exportOdt');
    await waitFor(() => shownDialogs().length > 0, 'the help dialog');
    const [help] = shownDialogs();
    assert.equal(help.dialog, 'message');
    assert.equal(
      help.message,
      'Pandoc is required for this export. The Pandoc found cannot be used:\nThe Pandoc path must name the program pandoc\n\n' +
        'Install Pandoc 2.15 or newer, or set the path of pandoc.',
    );
    await session.pageTurn();
    assert.equal(existsSync(target), false);
    assert.equal(shownDialogs().length, 1, 'no save dialog after Cancel');
  });

  test('"Set Path…" in the help dialog stores the chosen Pandoc and goes on to the export', async () => {
    const settingsFile = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json');
    const pandoc = execFileSync('sh', ['-c', 'command -v pandoc']).toString().trim();
    assert.equal(await setPandocPath('/usr/bin/ls'), true);
    const target = join(folder, 'notes.epub');
    scriptAnswers('Set Path…', pandoc, target);
    await fire('file.exportEpub');
    await waitFor(() => existsSync(target), 'the EPUB file');
    assert.deepEqual(
      shownDialogs().map((d) => [d.dialog, d.title ?? null]),
      [['message', 'Scribbet'], ['open', 'Set the path of pandoc'], ['save', null]],
    );
    assert.equal(JSON.parse(readFileSync(settingsFile, 'utf8')).pandocPath, pandoc);
    assert.equal(execFileSync('unzip', ['-p', target, 'mimetype']).toString(), 'application/epub+zip');
  });
});
