// PDF export of a document of about 200 A4 pages in the real program, from the menu command to the
// finished file, next to the HTML export of the same document in the same run (the page build and
// the file write, without printing). Started by bench/export-pdf.sh.
import { existsSync, mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../e2e/driver.mjs';
import { pageCount } from '../e2e/pdf.mjs';
import { scriptAnswers } from '../e2e/scripted-dialogs.mjs';
import { median } from './stats.mjs';

const rounds = Number(process.env.EXPORT_PDF_ROUNDS ?? 3);
const sectionsWanted = Number(process.env.EXPORT_PDF_SECTIONS ?? 290);
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-export');

/** About one A4 page per section: a heading, prose, a list, code and a table. */
function makeDocument(sections) {
  const parts = [];
  for (let i = 1; i <= sections; i += 1) {
    const prose = `Section ${i} explains one part of the plan with **strong words**, _emphasis_ and \`code\`. `.repeat(6);
    parts.push(
      `## Section ${i}`,
      prose,
      prose,
      `- first point of section ${i}\n- second point\n- third point`,
      '```js\n' + `function step${i}(value) {\n  return value * ${i};\n}\n` + '```',
      `| Item | Amount |\n|---|---:|\n| a${i} | ${i} |\n| b${i} | ${i * 2} |`,
    );
  }
  return `# Benchmark\n\n${parts.join('\n\n')}\n`;
}

async function timed(session, label, command, target) {
  rmSync(target, { force: true });
  scriptAnswers(target);
  const start = performance.now();
  await session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: command });
  await waitFor(() => existsSync(target) && statSync(target).size > 0, `${command} to finish`, 600_000);
  return performance.now() - start;
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const source = join(folder, 'long.md');
  writeFileSync(source, makeDocument(sectionsWanted));
  const session = await Session.start();
  try {
    const label = await session.label();
    await session.waitForPage();
    scriptAnswers(source);
    await session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: 'file.open' });
    await waitFor(async () => (await session.execute('return document.title')) === 'long.md - Scribbet', 'the document', 60_000);
    const html = [];
    const pdf = [];
    for (let round = 0; round < rounds; round += 1) {
      html.push(await timed(session, label, 'file.exportHtml', join(folder, `long-${round}.html`)));
      pdf.push(await timed(session, label, 'file.exportPdf', join(folder, `long-${round}.pdf`)));
      // An export whose file is there has answered; let its window close before the next one.
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    const pages = pageCount(join(folder, 'long-0.pdf'));
    const h = median(html);
    const p = median(pdf);
    console.log(`document: ${sectionsWanted} sections, ${pages} A4 pages, ${rounds} rounds (medians)`);
    console.log(`HTML export (build and write), baseline: ${h.toFixed(0)} ms`);
    console.log(`PDF export (build, print, write):         ${p.toFixed(0)} ms  (${(p / h).toFixed(2)} × the HTML export)`);
    console.log(`PDF export per page:                      ${(p / pages).toFixed(1)} ms`);
  } finally {
    await session.end();
  }
}

await main();
