// Opening a 1 MB document with 500 code blocks and 50 mermaid diagrams in the real program, next to
// the same document with plain paragraphs in their place (the baseline, measured in the same run),
// in two shapes: the blocks spread evenly through the text, and packed at its start. For each open:
// the time to an editable document, and to a settled page (the open done and the page's thread
// then free for 200 ms: code editors mounted and diagrams drawn near the screen), the CPU time the
// web processes and the page's thread spent meanwhile, and how many blocks mounted a code editor
// or drew. Then the view scrolls to the middle and to the end, where the blocks near the screen
// mount and draw. Started by bench/code-blocks.sh; CODE_BLOCKS_ROUNDS chooses the number of opens.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { keys, Session, waitFor, webProcessesOf } from '../e2e/driver.mjs';
import { scriptAnswers } from '../e2e/scripted-dialogs.mjs';
import { BUSY_WATCH } from './busy-watch.mjs';
import { median } from './stats.mjs';

const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-code-blocks');
const ROUNDS = Number(process.env.CODE_BLOCKS_ROUNDS ?? 5);
const TARGET = 1024 * 1024;
const BLOCKS = 550;
const DIAGRAMS = 50;
// Where the blocks stand (see documents); the last shape opened is the one scrolled through.
const SHAPES = [
  ['dense', [1, false]],
  ['spread', [0, true]],
];

/**
 * The CPU time in ms of the program's web processes: in all (the page's thread, the background
 * reader and the engine's own threads) and the page's thread alone. Steadier than the clock on a
 * busy machine.
 */
function pageCpuMs(programPid) {
  const tick = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  // pid (comm) state ppid ... utime stime: fields 11 and 12 after the command's closing parenthesis.
  const cpuMs = (path) => {
    let stat;
    try {
      stat = readFileSync(path, 'utf8');
    } catch {
      return 0;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * tick;
  };
  let all = 0;
  let thread = 0;
  for (const pid of webProcessesOf(programPid)) {
    all += cpuMs(`/proc/${pid}/stat`);
    thread += cpuMs(`/proc/${pid}/task/${pid}/stat`);
  }
  return { all, thread };
}

/**
 * The documents of one shape: 500 code blocks and 50 diagrams among 1 MB of paragraphs, and the
 * same text with each block's lines as one plain paragraph in its place. At least `every`
 * paragraphs stand before each block; `spread` sets the blocks evenly through the text, the last
 * at its end. "dense" packs them at the start with one paragraph between, so that the first
 * screens are full of them.
 */
function documents([every, spread]) {
  const code = (i) => [`function step${i}(input) {`, `  const value = input * ${i} + ${i % 7};`, '  // keep the running total', '  return value > 100 ? value - 100 : value;', '}'].join('\n');
  const diagram = (i) => ['graph TD', `  A${i}[Start ${i}] --> B${i}{Check}`, `  B${i} -->|yes| C${i}[Done]`, `  B${i} -->|no| A${i}`].join('\n');
  const prose = (i) => `Paragraph ${i} explains the step before it in a sentence of ordinary length, with words enough to wrap once or twice on a normal window.`;
  const blocks = [];
  const plain = [];
  let size = 0;
  let paragraph = 0;
  const addParagraph = () => {
    const text = prose(paragraph++);
    blocks.push(text);
    plain.push(text);
    size += text.length + 2;
  };
  for (let i = 0; i < BLOCKS; i += 1) {
    const isDiagram = i % (BLOCKS / DIAGRAMS) === BLOCKS / DIAGRAMS - 1;
    const body = isDiagram ? diagram(i) : code(i);
    // At least the paragraphs asked for, or as many as bring the block to its even share of the text.
    for (let k = 0; k < every || (spread && size + body.length < ((i + 1) * TARGET) / BLOCKS); k += 1) addParagraph();
    blocks.push('```' + (isDiagram ? 'mermaid' : 'js') + '\n' + body + '\n```');
    plain.push(body.replace(/\n/g, ' '));
    size += body.length + 2;
  }
  while (size < TARGET) addParagraph();
  return { blocks: blocks.join('\n\n') + '\n', plain: plain.join('\n\n') + '\n' };
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const files = {};
  const sizes = {};
  for (const [shape, every] of SHAPES) {
    const texts = documents(every);
    for (const kind of ['plain', 'blocks']) {
      files[`${shape} ${kind}`] = join(folder, `${shape}-${kind}.md`);
      writeFileSync(files[`${shape} ${kind}`], texts[kind]);
      sizes[`${shape} ${kind}`] = texts[kind].length;
    }
  }
  const session = await Session.start();
  const results = {};
  try {
    const title = () => session.execute('return document.title');
    await session.call('POST', '/timeouts', { script: 300_000 });
    await session.waitForPage(30_000);
    // One open of each first, so that the modules loaded on first use are there for every measured open.
    for (const [shape] of SHAPES) {
      for (let round = -1; round < ROUNDS; round += 1) {
        for (const kind of ['plain', 'blocks']) {
          const name = `${shape} ${kind}`;
          await session.execute('window.__scribbetWindow.runner.fire("file.new"); return null;');
          await waitFor(async () => (await title()) === 'Untitled - Scribbet', 'the new document');
          scriptAnswers(files[name]);
          // From the open command on, a busy watch notes when the page's thread was last held up
          // (a wait of more than 20 ms between two of its turns); the page has settled once it ran
          // freely for 200 ms after the open.
          await session.execute(
            `${BUSY_WATCH}
             const { session } = window.__scribbetWindow;
             const probe = window.__codeProbe = { started: 0, editable: 0, settled: 0, lastBusy: 0 };
             // The open command asks for the path first and then opens it through openPath.
             const open = session.openPath;
             session.openPath = function (...args) {
               session.openPath = open;
               probe.started = probe.lastBusy = performance.now();
               const watch = busyWatch({
                 onTurn: (busy, from, at) => {
                   if (at - from > 20) probe.lastBusy = at;
                   if (probe.editable && at - probe.lastBusy >= 200) {
                     probe.settled = probe.lastBusy;
                     watch.stop();
                   }
                 },
               });
               const result = open.apply(this, args);
               result.finally(() => { probe.editable = performance.now(); probe.lastBusy = Math.max(probe.lastBusy, probe.editable); });
               return result;
             };
             return null;`,
          );
          const cpuBefore = pageCpuMs(session.pid);
          await session.pressKeys(keys.CTRL, 'o');
          await waitFor(() => session.execute('return window.__codeProbe.settled > 0'), 'the document to settle', 300_000);
          const cpuAfter = pageCpuMs(session.pid);
          const cpu = cpuAfter.all - cpuBefore.all;
          const threadCpu = cpuAfter.thread - cpuBefore.thread;
          const seen = await session.execute(
            `const p = window.__codeProbe;
             return { editable: p.editable - p.started, settled: p.settled - p.started,
                      editors: document.querySelectorAll('#editor .md-code .cm-editor').length,
                      drawn: document.querySelectorAll('#editor .md-diagram-preview svg').length,
                      codeBlocks: document.querySelectorAll('#editor .md-code').length };`,
          );
          if (round >= 0) (results[name] ??= []).push({ ...seen, cpu, threadCpu });
        }
      }
    }
    // Scrolling to the middle and then to the end mounts the code blocks there and draws the
    // diagrams: those within half a screen of it, well inside the one screen that mounts.
    const scrolled = [];
    for (const [where, fraction] of [['middle', 0.5], ['end', 1]]) {
      await session.execute(
        `const main = document.querySelector('#editor');
         main.scrollTop = (main.scrollHeight - main.clientHeight) * arguments[0];
         return null;`,
        fraction,
      );
      const started = Date.now();
      const near = () =>
        session.execute(
          `const main = document.querySelector('#editor');
           const box = main.getBoundingClientRect();
           const near = [...main.querySelectorAll('.md-code')].filter((block) => {
             const rect = block.getBoundingClientRect();
             return rect.bottom > box.top - box.height / 2 && rect.top < box.bottom + box.height / 2;
           });
           const diagrams = near.filter((block) => block.classList.contains('md-diagram'));
           const code = near.filter((block) => !block.classList.contains('md-diagram'));
           return { code: code.length, editors: code.filter((block) => block.querySelector('.cm-editor')).length,
                    diagrams: diagrams.length, drawn: diagrams.filter((block) => block.querySelector('.md-diagram-preview svg')).length };`,
        );
      let seen = await near();
      while ((seen.editors < seen.code || seen.drawn < seen.diagrams) && Date.now() - started < 10_000) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        seen = await near();
      }
      scrolled.push([where, { ...seen, ms: Date.now() - started }]);
    }
    const pick = (name, key) => median(results[name].map((r) => r[key]));
    const ms = (value) => value.toFixed(0).padStart(11);
    const count = (value) => String(value).padStart(12);
    console.log(`\n${BLOCKS - DIAGRAMS} code blocks and ${DIAGRAMS} mermaid diagrams in about 1 MB, against plain paragraphs in their place; medians of ${ROUNDS} opens`);
    console.log('document          size KB  editable ms  settled ms  web CPU ms  page thread CPU ms  code editors  diagrams drawn');
    for (const [shape] of SHAPES) {
      for (const kind of ['plain', 'blocks']) {
        const name = `${shape} ${kind}`;
        console.log(`${name.padEnd(16)} ${String(Math.round(sizes[name] / 1024)).padStart(8)} ${ms(pick(name, 'editable'))} ${ms(pick(name, 'settled'))} ${ms(pick(name, 'cpu'))} ${ms(pick(name, 'threadCpu')).padStart(19)} ${count(pick(name, 'editors'))}  ${count(pick(name, 'drawn'))}`);
      }
      const ratio = (key) => (pick(`${shape} blocks`, key) / pick(`${shape} plain`, key)).toFixed(2);
      console.log(`${shape}: ratio blocks/plain: editable ${ratio('editable')}x, settled ${ratio('settled')}x, web CPU ${ratio('cpu')}x, page thread CPU ${ratio('threadCpu')}x`);
    }
    for (const [where, seen] of scrolled) {
      console.log(
        `scrolled to the ${where}: within half a screen, ${seen.editors} of ${seen.code} code blocks with an editor and ${seen.drawn} of ${seen.diagrams} diagrams drawn after ${seen.ms} ms`,
      );
    }
  } finally {
    await session.end();
  }
}

await main();
