// Opening a 1 MB document with 500 code blocks and 50 mermaid diagrams in the real program, next to
// the same document with plain paragraphs in their place (the baseline, measured in the same run).
// For each open: the time to an editable document, and to a settled page (the open done and the
// page's thread then free for 200 ms: code editors mounted and diagrams drawn near the screen), and
// how many blocks mounted a code editor or drew. Then the view scrolls to the end, which mounts
// more. Started by bench/code-blocks.sh; CODE_BLOCKS_ROUNDS chooses the number of opens.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../e2e/driver.mjs';
import { scriptAnswers } from '../e2e/scripted-dialogs.mjs';

const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-code-blocks');
const CTRL = '\uE009';
const ROUNDS = Number(process.env.CODE_BLOCKS_ROUNDS ?? 5);
const TARGET = 1024 * 1024;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The two documents: blocks of code and diagrams, and the same text as plain paragraphs. */
function documents() {
  const code = (i) => [`function step${i}(input) {`, `  const value = input * ${i} + ${i % 7};`, '  // keep the running total', '  return value > 100 ? value - 100 : value;', '}'].join('\n');
  const diagram = (i) => ['graph TD', `  A${i}[Start ${i}] --> B${i}{Check}`, `  B${i} -->|yes| C${i}[Done]`, `  B${i} -->|no| A${i}`].join('\n');
  const prose = (i) => `Paragraph ${i} explains the step before it in a sentence of ordinary length, with words enough to wrap once or twice on a normal window.`;
  const blocks = [];
  const plain = [];
  let i = 0;
  let size = 0;
  while (size < TARGET) {
    const isDiagram = i % 10 === 9 && i < 550;
    const isCode = !isDiagram && i < 550;
    const body = isDiagram ? diagram(i) : code(i);
    const text = prose(i);
    if (isCode || isDiagram) {
      blocks.push(text, '```' + (isDiagram ? 'mermaid' : 'js') + '\n' + body + '\n```');
      plain.push(text, body.replace(/\n/g, ' '));
    } else {
      blocks.push(text);
      plain.push(text);
    }
    size += text.length + body.length + 16;
    i += 1;
  }
  return { blocks: blocks.join('\n\n') + '\n', plain: plain.join('\n\n') + '\n' };
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const { blocks, plain } = documents();
  const files = { blocks: join(folder, 'blocks.md'), plain: join(folder, 'plain.md') };
  writeFileSync(files.blocks, blocks);
  writeFileSync(files.plain, plain);
  const session = await Session.start();
  const results = { blocks: [], plain: [] };
  try {
    const keys = (...values) => session.pressKeys(...values);
    const title = () => session.execute('return document.title');
    await session.call('POST', '/timeouts', { script: 300_000 });
    await session.waitForPage(30_000);
    // One open of each first, so that the modules loaded on first use are there for every measured open.
    for (let round = -1; round < ROUNDS; round += 1) {
      for (const kind of ['plain', 'blocks']) {
        await session.execute('window.__scribbetWindow.runner.fire("file.new"); return null;');
        await waitFor(async () => (await title()) === 'Untitled - Scribbet', 'the new document');
        scriptAnswers(files[kind]);
        // From the open command on, a timer asking to run every 5 ms notes when the page's thread
        // was last held up; the page has settled once it ran freely for 200 ms after the open.
        await session.execute(
          `const { session } = window.__scribbetWindow;
           const probe = window.__codeProbe = { started: 0, editable: 0, settled: 0, lastBusy: 0 };
           // The open command asks for the path first and then opens it through openPath.
           const open = session.openPath;
           session.openPath = function (...args) {
             session.openPath = open;
             probe.started = probe.lastBusy = performance.now();
             let last = probe.started;
             const tick = () => {
               const at = performance.now();
               if (at - last > 20) probe.lastBusy = at;
               last = at;
               if (probe.editable && at - probe.lastBusy >= 200) { probe.settled = probe.lastBusy; return; }
               setTimeout(tick, 5);
             };
             setTimeout(tick, 5);
             const result = open.apply(this, args);
             result.finally(() => { probe.editable = performance.now(); probe.lastBusy = Math.max(probe.lastBusy, probe.editable); });
             return result;
           };
           return null;`,
        );
        await keys(CTRL, 'o');
        await waitFor(() => session.execute('return window.__codeProbe.settled > 0'), 'the document to settle', 120_000);
        const seen = await session.execute(
          `const p = window.__codeProbe;
           return { editable: p.editable - p.started, settled: p.settled - p.started,
                    editors: document.querySelectorAll('#editor .md-code .cm-editor').length,
                    drawn: document.querySelectorAll('#editor .md-diagram-preview svg').length,
                    codeBlocks: document.querySelectorAll('#editor .md-code').length };`,
        );
        if (round >= 0) results[kind].push(seen);
      }
    }
    // Scrolling to the end mounts the blocks there.
    await session.execute('const main = document.querySelector("#editor"); main.scrollTop = main.scrollHeight; return null;');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const scrolled = await session.execute(
      `return { editors: document.querySelectorAll('#editor .md-code .cm-editor').length,
                drawn: document.querySelectorAll('#editor .md-diagram-preview svg').length };`,
    );
    const pick = (kind, key) => median(results[kind].map((r) => r[key]));
    const ms = (value) => value.toFixed(1).padStart(9);
    console.log(`\n${(blocks.length / 1024).toFixed(0)} KB with ${results.blocks[0].codeBlocks} code blocks (50 of them mermaid), against ${(plain.length / 1024).toFixed(0)} KB of plain paragraphs; medians of ${ROUNDS} opens`);
    console.log('document          editable ms  settled ms  code editors  diagrams drawn');
    for (const kind of ['plain', 'blocks']) {
      console.log(`${kind.padEnd(16)} ${ms(pick(kind, 'editable'))}   ${ms(pick(kind, 'settled'))}   ${String(pick(kind, 'editors')).padStart(11)}  ${String(pick(kind, 'drawn')).padStart(14)}`);
    }
    console.log(`ratio blocks/plain: editable ${(pick('blocks', 'editable') / pick('plain', 'editable')).toFixed(2)}x, settled ${(pick('blocks', 'settled') / pick('plain', 'settled')).toFixed(2)}x`);
    console.log(`after scrolling to the end: ${scrolled.editors} code editors, ${scrolled.drawn} diagrams drawn`);
  } finally {
    await session.end();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
