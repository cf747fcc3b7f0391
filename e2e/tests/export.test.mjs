import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { openInThisWindow } from '../editing.mjs';
import { drawnBox, firstPagePixels, pageSize, pdfText } from '../pdf.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// File → Export and Print in the real program: the page the builder makes, written or printed.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'export-e2e');
const inspectTool = join(work, 'inspect-page');

// A 2 × 2 red PNG.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

const richDocument = `# Export check

$$
E = mc^2
$$

\`\`\`mermaid
graph TD; Start-->Finish
\`\`\`

\`\`\`js
let answer = 42
\`\`\`

![red dot](dot.png)
`;

// Run by the inspecting tool in its own script world; the page itself runs nothing.
const probe = `JSON.stringify((() => {
  const box = (el) => (el ? Math.round(el.getBoundingClientRect().width) : 0);
  const img = document.querySelector('main img');
  const svg = document.querySelector('.md-diagram-preview svg');
  return {
    math: box(document.querySelector('.md-math-display .katex-html')),
    diagram: box(svg),
    diagramText: svg ? svg.textContent.replace(/\\s+/g, ' ').trim() : null,
    keyword: document.querySelector('pre[data-language="js"] .tok-keyword')?.textContent ?? null,
    image: img ? [img.complete, img.naturalWidth] : null,
    scripts: document.scripts.length,
    handlers: [...document.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
  };
})())`;

// A paragraph wrapped by hand, task items, and headings that links and repeats point at.
const flowDocument = `# Getting Started

Written at eighty columns
by hand, this paragraph
flows on.

- [ ] an open task
- [x] a done task

See [the notes](#background-notes).

## Background notes

## Background notes
`;

const layoutProbe = `JSON.stringify((() => {
  const lineTops = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...new Set([...range.getClientRects()].map((r) => Math.round(r.top)))];
  };
  const firstLine = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return range.getClientRects()[0];
  };
  const paragraph = [...document.querySelectorAll('main p')].find((p) => p.textContent.startsWith('Written'));
  const tasks = [...document.querySelectorAll('li[data-item-type="task"]')].map((li) => {
    const box = li.querySelector('input').getBoundingClientRect();
    const line = firstLine(li.querySelector('p'));
    return {
      middleOnFirstLine: box.top + box.height / 2 > line.top && box.top + box.height / 2 < line.bottom,
      leftOfText: box.right <= line.left,
      // The editor's own box, drawn by the style sheet, covers the check box exactly.
      drawnOver: (() => {
        const drawn = getComputedStyle(li, '::before');
        if (drawn.content === 'none') return 'no drawn box';
        const input = li.querySelector('input');
        return Math.abs(parseFloat(drawn.left) - input.offsetLeft) <= 1 && Math.abs(parseFloat(drawn.top) - input.offsetTop) <= 1;
      })(),
    };
  });
  const link = document.querySelector('a[href^="#"]');
  return {
    paragraphLines: lineTops(paragraph).length,
    tasks,
    ids: [...document.querySelectorAll('h1, h2')].map((h) => h.id),
    linkTarget: document.getElementById(link.hash.slice(1))?.textContent ?? null,
  };
})())`;

describe('exports from a document window', () => {
  let session;
  let label;
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });
  const title = () => session.execute('return document.title');

  async function open(name, text) {
    const path = join(folder, name);
    writeFileSync(path, text);
    scriptAnswers(path);
    await openInThisWindow(session);
    await waitFor(async () => (await title()) === `${name} - Scribbet`, `${name} to open`);
    return path;
  }

  before(async () => {
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'dot.png'), png);
    execFileSync('cc', [
      '-o', inspectTool, new URL('../tools/inspect-page.c', import.meta.url).pathname,
      ...execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/),
    ]);
    scriptAnswers();
    session = await Session.start();
    label = await session.label();
    await session.waitForPage();
  });
  after(async () => {
    await session?.end();
  });

  test('an HTML export shows math, a diagram, code colours and an image with no script and no network', async () => {
    await open('rich.md', richDocument);
    const target = join(folder, 'rich export.html');
    scriptAnswers(target);
    await menu('file.exportHtml');
    await waitFor(() => existsSync(target), 'the exported page');
    const [dialog] = shownDialogs();
    assert.equal(dialog.dialog, 'save');
    assert.equal(dialog.defaultPath, join(folder, 'rich.html'));
    assert.deepEqual(dialog.filters, [{ name: 'HTML', extensions: ['html', 'htm'] }]);
    const page = readFileSync(target, 'utf8');
    assert.ok(page.startsWith('\uFEFF<!DOCTYPE html>'));

    const shown = JSON.parse(execFileSync(inspectTool, [target, probe], { encoding: 'utf8', timeout: 90_000 }));
    const seen = JSON.parse(shown.probe);
    assert.deepEqual(shown.requested, [], 'no address beyond the page and its files');
    assert.ok(seen.math > 0, 'the formula is drawn');
    assert.ok(seen.diagram > 0, 'the diagram is drawn');
    assert.match(seen.diagramText, /Start.*Finish/);
    assert.equal(seen.keyword, 'let');
    assert.deepEqual(seen.image, [true, 2]);
    assert.equal(seen.scripts, 0);
    assert.equal(seen.handlers, 0);
  });

  for (const [command, drawnOver] of [['file.exportHtml', true], ['file.exportHtmlPlain', 'no drawn box']]) {
    test(`${command}: a wrapped paragraph flows, task boxes sit on their first line, headings have the ids of their text`, async () => {
      await open('flow.md', flowDocument);
      const target = join(folder, `flow ${command}.html`);
      scriptAnswers(target);
      await menu(command);
      await waitFor(() => existsSync(target), 'the exported page');
      const page = readFileSync(target, 'utf8');
      assert.match(page, /<p>Written at eighty columns by hand, this paragraph flows on\.<\/p>/);

      const seen = JSON.parse(JSON.parse(execFileSync(inspectTool, [target, layoutProbe], { encoding: 'utf8', timeout: 90_000 })).probe);
      assert.equal(seen.paragraphLines, 1, 'the paragraph shows as one flowing line');
      assert.deepEqual(seen.tasks, [
        { middleOnFirstLine: true, leftOfText: true, drawnOver },
        { middleOnFirstLine: true, leftOfText: true, drawnOver },
      ]);
      assert.deepEqual(seen.ids, ['getting-started', 'background-notes', 'background-notes-1']);
      assert.equal(seen.linkTarget, 'Background notes');
    });
  }

  test('a PDF export of a long document holds its last block, on the paper of the settings', async () => {
    const blocks = Array.from({ length: 300 }, (_, i) => `Paragraph number ${i + 1} of the long document.`).join('\n\n');
    await open('long.md', `# Long\n\n${blocks}\n`);
    const target = join(folder, 'long.pdf');
    scriptAnswers(target);
    await menu('file.exportPdf');
    await waitFor(() => existsSync(target), 'the exported PDF', 60_000);
    assert.deepEqual(shownDialogs().map((d) => [d.dialog, d.defaultPath]), [['save', join(folder, 'long.pdf')]]);
    assert.deepEqual(pageSize(target), [595, 842]);
    const text = pdfText(target);
    assert.match(text, /Paragraph number 1 of/);
    assert.match(text, /Paragraph number 300 of/);
  });

  test('a PDF export prints the margins the settings give', async () => {
    // A code block longer than a page: its box fills the first page's text area to each margin.
    const lines = Array.from({ length: 90 }, (_, i) => `line ${i + 1} of the code`).join('\n');
    await open('margins.md', `\`\`\`\n${lines}\n\`\`\`\n`);
    const defaults = { pdfMarginTop: 20, pdfMarginRight: 20, pdfMarginBottom: 20, pdfMarginLeft: 20 };
    try {
      for (const [name, margins] of [
        ['margins-default.pdf', defaults],
        ['margins-mixed.pdf', { pdfMarginTop: 15, pdfMarginRight: 30, pdfMarginBottom: 25, pdfMarginLeft: 10 }],
      ]) {
        assert.deepEqual(await session.host('update_settings', { patch: margins }), { ok: null });
        await waitFor(() => session.execute('const [p] = arguments; const s = window.__scribbetWindow.store.current(); return Object.keys(p).every((k) => s[k] === p[k]);', margins), 'the margins set');
        const target = join(folder, name);
        scriptAnswers(target);
        await menu('file.exportPdf');
        await waitFor(() => existsSync(target), 'the exported PDF', 60_000);
        const box = drawnBox(target, 1);
        const wanted = { left: margins.pdfMarginLeft, top: margins.pdfMarginTop, right: 210 - margins.pdfMarginRight, bottom: 297 - margins.pdfMarginBottom };
        const off = Object.keys(wanted).filter((side) => Math.abs(box[side] - wanted[side]) > 0.5);
        assert.deepEqual(off, [], `${name}: the text area drawn ${JSON.stringify(box)}, set ${JSON.stringify(wanted)} (mm)`);
      }
    } finally {
      await session.host('update_settings', { patch: defaults });
    }
  });

  test('a PDF export keeps each heading on the page of the block after it', async () => {
    // Sections of differing lengths, so that over several pages some break would fall right
    // after a heading.
    const sections = Array.from({ length: 40 }, (_, k) => {
      const items = Array.from({ length: (k % 5) + 2 }, (_, j) => `- Item ${k}.${j} of the checklist`).join('\n');
      return `## Checklist ${k}\n\n${items}\n\nA paragraph closing section ${k}.`;
    }).join('\n\n');
    await open('checklists.md', `# Checklists\n\n${sections}\n`);
    const target = join(folder, 'checklists.pdf');
    scriptAnswers(target);
    await menu('file.exportPdf');
    await waitFor(() => existsSync(target), 'the exported PDF', 60_000);
    const pages = pdfText(target).split('\f');
    const pageOf = (text) => pages.findIndex((page) => page.includes(text));
    assert.ok(pages.filter((page) => page.trim() !== '').length >= 3, 'several pages');
    const apart = Array.from({ length: 40 }, (_, k) => [k, pageOf(`Checklist ${k}\n`), pageOf(`Item ${k}.0 `)]).filter(([, heading, item]) => heading !== item);
    assert.deepEqual(apart, [], 'headings on another page than their first item: [section, heading page, item page]');
  });

  test('a PDF exported or printed to a file in the dark theme is dark to the edges of each sheet', async () => {
    const selectTheme = (name) => menu(`theme.select:${JSON.stringify({ name })}`);
    const background = () => session.execute('return getComputedStyle(document.documentElement).backgroundColor');
    // The corners of the first sheet, in the margins; one pixel in, as the last row and column of
    // pixels may lie partly past the sheet's edge.
    const corners = (path) => {
      const page = firstPagePixels(path);
      return [[1, 1], [page.width - 2, 1], [1, page.height - 2], [page.width - 2, page.height - 2]].map(([x, y]) => page.at(x, y));
    };
    const dark = [28, 30, 33];
    await selectTheme('Dark');
    try {
      await waitFor(async () => (await background()) === 'rgb(28, 30, 33)', 'the dark theme');
      await open('dark.md', '# Dark sheet\n\nText on a dark page.\n');
      const exported = join(folder, 'dark.pdf');
      scriptAnswers(exported);
      await menu('file.exportPdf');
      await waitFor(() => existsSync(exported), 'the exported PDF', 60_000);
      assert.deepEqual(corners(exported), [dark, dark, dark, dark]);
      assert.match(pdfText(exported), /Dark sheet[\s\S]*Text on a dark page\./);

      const printed = join(folder, 'dark-printed.pdf');
      scriptAnswers(printed);
      await menu('file.print');
      await waitFor(() => existsSync(printed) && readFileSync(printed).includes('%%EOF'), 'the printed PDF', 60_000);
      // The file is painted once the job has ended: wait for the update it appends. The job may
      // write the file anew meanwhile, so a read may find no end marker at all.
      await waitFor(() => (readFileSync(printed).toString('latin1').match(/%%EOF/g) ?? []).length === 2, 'the painted sheets', 60_000);
      assert.deepEqual(corners(printed), [dark, dark, dark, dark]);
      assert.match(pdfText(printed), /Dark sheet[\s\S]*Text on a dark page\./);
    } finally {
      await selectTheme('Light');
      await waitFor(async () => (await background()) === 'rgb(253, 253, 252)', 'the light theme');
    }
  });

  test('print shows the print dialog over this window', async () => {
    scriptAnswers(null);
    await menu('file.print');
    await waitFor(() => shownDialogs().length > 0, 'the print dialog');
    assert.deepEqual(shownDialogs(), [{ dialog: 'print', parent: label }]);
  });
});
