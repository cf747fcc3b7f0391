import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session } from '../driver.mjs';

// Text files through the page's bridge, in the real program.
describe('text files from a document window', () => {
  let session;
  const folder = join(process.env.SCRIBBET_E2E_WORK, 'files-e2e');

  before(async () => {
    mkdirSync(folder, { recursive: true });
    session = await Session.start();
  });
  after(async () => {
    await session?.end();
  });

  test('a write lands whole and reads back; the status follows it', async () => {
    const path = join(folder, 'note.md');
    const contents = '\uFEFF# Title\r\n\r\nü — "quoted" </script>\r\n';
    const written = await session.host('write_text_file', { path, contents });
    assert.ok(written.ok, JSON.stringify(written));
    assert.equal(written.ok.size, Buffer.byteLength(contents));
    assert.equal(readFileSync(path, 'utf8'), contents);
    assert.deepEqual(await session.host('read_text_file', { path }), { ok: contents });
    // Asked with the status the write gave, the status is the same version: the same file, times and
    // size, and the same hash of the content where both tell one (it is taken where the times
    // cannot tell a change, as right after a write, and left out once they can).
    const stat = await session.host('file_stat', { path, known: written.ok.stamp });
    const [base, hash] = written.ok.stamp.split('|');
    const [statBase, statHash] = stat.ok.stamp.split('|');
    assert.deepEqual({ ...stat.ok, stamp: statBase }, { ...written.ok, stamp: base });
    assert.match(hash, /^[0-9a-f]{32}$/, 'the write was just now: its times cannot tell a change in this second');
    assert.ok(statHash === undefined || statHash === hash, `${stat.ok.stamp} is the version of ${written.ok.stamp}`);
    assert.equal(stat.ok.modifiedMs, Math.trunc(statSync(path).mtimeMs));
  });

  test('a private file stays private after a save', async () => {
    const path = join(folder, 'private.md');
    writeFileSync(path, 'secret');
    chmodSync(path, 0o600);
    assert.ok((await session.host('write_text_file', { path, contents: 'still secret' })).ok);
    assert.equal(statSync(path).mode & 0o777, 0o600);
  });

  test('missing files and folders answer as the page expects', async () => {
    assert.deepEqual(await session.host('file_stat', { path: join(folder, 'absent.md') }), { ok: null });
    const read = await session.host('read_text_file', { path: join(folder, 'absent.md') });
    assert.match(read.err, /\(os error 2\)$/);
    const asFolder = await session.host('read_text_file', { path: folder });
    assert.equal(typeof asFolder.err, 'string');
  });

  test('a window registers its document', async () => {
    assert.deepEqual(await session.host('set_window_document', { path: join(folder, 'note.md') }), { ok: null });
    assert.deepEqual(await session.host('set_window_document', {}), { ok: null });
    assert.deepEqual(await session.host('set_window_document', { path: 'relative.md' }), {
      err: 'A document path must be absolute',
    });
  });
});
