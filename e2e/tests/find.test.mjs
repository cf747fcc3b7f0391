import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { openFile, saveAndWait, typeAfter } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// The find engine in the real program: an expression that backtracks without end over a long line
// (a few thousand characters are enough to keep it busy for ages) runs in the search worker, which
// is ended on its time limit while the page goes on working.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'find-e2e');
const path = join(folder, 'notes.md');

describe('searching with a runaway regular expression', () => {
  let session;

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    writeFileSync(path, '# Notes\n\nSome words here.\n');
    scriptAnswers();
    session = await Session.start();
    await waitFor(() => session.execute('return window.__scribbetFind !== undefined'), 'the started page');
    await openFile(session, path);
  });
  after(async () => {
    await session?.end();
  });

  /** Starts a scan of `text` for the expression `pattern`; its outcome lands in window.__scan. */
  const startScan = (pattern, text) =>
    session.execute(
      `const [pattern, text] = arguments;
       const find = window.__scribbetFind;
       window.__scanner ??= find.createScanner();
       const { matcher } = find.compileQuery({ text: pattern, regex: true, caseSensitive: false, wholeWord: false });
       window.__scan = null;
       // The budget of a search that collects matches to replace them, five seconds and more.
       window.__scanner.scan(matcher, [{ text }], { factor: 5 }).then((outcome) => { window.__scan = outcome; });
       return null;`,
      pattern,
      text,
    );
  // As JSON text: the driver takes an answer with an `error` field for a failure of its own.
  const outcome = async () =>
    JSON.parse(await waitFor(() => session.execute('return window.__scan && JSON.stringify(window.__scan)'), 'the search to end', 30_000));

  test('reports the time-out, and the page takes keys and saves meanwhile', async () => {
    await startScan('(a+)+$', `${'a'.repeat(2_000)}b`);
    // Keys typed while the search runs reach the editor.
    await typeAfter(session, 'words', 'X');
    assert.equal(await session.execute('return window.__scan'), null, 'the search is still running');
    assert.deepEqual(await outcome(), { kind: 'timeout', error: 'Search took too long' });

    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), '# Notes\n\nSome wordsX here.\n');

    // The ended worker gives way to a new one.
    await startScan('a+b', 'xaab');
    assert.deepEqual(await outcome(), { kind: 'matches', matches: [[{ from: 1, to: 4, text: 'aab', groups: [], named: null }]] });
  });
});
