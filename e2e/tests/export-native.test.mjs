import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { pageSize, pdfText } from '../pdf.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// PDF export and printing through hidden export windows, called as the page's exporter calls them.
describe('export_pdf and print_document', () => {
  let session;
  const folder = join(process.env.SCRIBBET_E2E_WORK, 'export-native');
  const workFolder = join(process.env.XDG_RUNTIME_DIR, 'dev.quelmar.scribbet', 'export');
  const page = (body) =>
    `<!DOCTYPE html><html><head><meta charset="utf-8"><title>t</title></head><body>${body}` +
    `<script>document.body.append('SCRIPT RAN')</script></body></html>`;
  const margins = { marginTopMm: 20, marginRightMm: 20, marginBottomMm: 20, marginLeftMm: 20 };
  const exportPdf = (html, path, size) => session.host('export_pdf', { html, path, page: { ...size, ...margins } });
  const leftovers = () => (existsSync(workFolder) ? readdirSync(workFolder) : []);

  // Export windows are web views too, so the automation session lists them while they exist.
  let windows;
  const windowCount = async () => (await session.handles()).length;

  before(async () => {
    mkdirSync(folder, { recursive: true });
    session = await Session.start();
    windows = await windowCount();
  });
  after(async () => {
    await session?.end();
  });

  test('a page prints to a PDF of the paper size, with its text, no script run, nothing left over', async () => {
    for (const [name, size, points] of [
      ['a4.pdf', { widthMm: 210, heightMm: 297 }, [595, 842]],
      ['letter.pdf', { widthMm: 215.9, heightMm: 279.4 }, [612, 792]],
    ]) {
      const path = join(folder, name);
      const answer = await exportPdf(page('<h1>Quarterly notes</h1><p>Grüße aus dem Export</p>'), path, size);
      assert.deepEqual(answer, { ok: null }, name);
      assert.equal(readFileSync(path).subarray(0, 5).toString(), '%PDF-');
      assert.deepEqual(pageSize(path), points, name);
      const text = pdfText(path);
      assert.match(text, /Quarterly notes/);
      assert.match(text, /Grüße aus dem Export/);
      assert.doesNotMatch(text, /SCRIPT RAN/);
    }
    assert.deepEqual(leftovers(), []);
    assert.equal(await windowCount(), windows, 'the export windows are closed');
  });

  test('the last of many blocks reaches the PDF', async () => {
    const blocks = Array.from({ length: 300 }, (_, i) => `<p>Block number ${i + 1}</p>`).join('');
    const path = join(folder, 'long.pdf');
    assert.deepEqual(await exportPdf(page(blocks), path, { widthMm: 210, heightMm: 297 }), { ok: null });
    assert.match(pdfText(path), /Block number 300\b/);
  });

  test('bad input gets its text, creates no file and leaves an existing target as it was', async () => {
    const target = join(folder, 'kept.pdf');
    writeFileSync(target, 'old bytes');
    const a4 = { widthMm: 210, heightMm: 297 };
    const cases = [
      [target, { widthMm: 20, heightMm: 297 }, 'The PDF paper size is out of range'],
      [target, { ...a4, marginTopMm: 120 }, 'A PDF margin is out of range'],
      [join(folder, 'kept.txt'), a4, 'The PDF file name must end with .pdf'],
      [join(folder, 'missing', 'a.pdf'), a4, 'The folder of the PDF does not exist'],
      ['relative.pdf', a4, 'The PDF path is not a local absolute path'],
    ];
    for (const [path, size, error] of cases) {
      const answer = await session.host('export_pdf', { html: page('x'), path, page: { ...margins, ...size } });
      assert.deepEqual(answer, { err: error }, path);
    }
    const wrongType = await session.host('export_pdf', { html: page('x'), path: target, page: { ...a4, ...margins, marginLeftMm: '20' } });
    assert.match(wrongType.err, /^Argument page of command export_pdf must be/);
    assert.equal(readFileSync(target, 'utf8'), 'old bytes');
    assert.equal(existsSync(join(folder, 'kept.txt')), false);
    assert.deepEqual(leftovers(), []);
  });

  test('print shows a print dialog for the calling window, returns at once, and its window goes when done', async () => {
    const label = await session.label();
    const printed = join(folder, 'printed.pdf');
    scriptAnswers(printed);
    assert.deepEqual(await session.host('print_document', { html: page('<p>Printed words</p>') }), { ok: null });
    assert.deepEqual(shownDialogs(), [{ dialog: 'print', parent: label }]);
    await waitFor(() => existsSync(printed) && pdfText(printed).includes('Printed words'), 'the printed file');
    await waitFor(async () => (await windowCount()) === windows, 'the print window to close');

    scriptAnswers(null);
    assert.deepEqual(await session.host('print_document', { html: page('<p>cancelled</p>') }), { ok: null });
    assert.equal(shownDialogs().length, 1);
    await waitFor(async () => (await windowCount()) === windows, 'the cancelled print window to close');
    assert.deepEqual(leftovers(), []);
  });
});
