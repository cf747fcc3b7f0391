// Saving a 1 MB document after a one-character edit, in the real program: the bytes of the file that
// change and the time from the save command to the "saved" event of the session, next to a save that
// re-serialises the whole document in the same run. Started by bench/session-save.sh.
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { keys, Session, waitFor } from '../e2e/driver.mjs';
import { scriptAnswers, shownDialogs } from '../e2e/scripted-dialogs.mjs';
import { median } from './stats.mjs';

const rounds = Number(process.env.SESSION_SAVE_ROUNDS ?? 3);
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench');

/**
 * A document of about `size` bytes: sections of headings, paragraphs, lists, code and tables, written
 * in styles of their own (setext headings, "*" bullets, "__" strong) as a person would.
 */
function makeDocument(size) {
  const sections = [];
  let length = 0;
  for (let i = 0; length < size; i += 1) {
    const section = [
      `Section ${i}\n----------`,
      `Paragraph ${i} has _emphasis_, __strong text__, \`inline code\` and a [link](https://example.com/${i}). ` +
        'It runs on for a while so that the section reads like a page of notes rather than a list of words.',
      `* first item of list ${i}\n* second item\n    + nested item`,
      '```js\n' + `const value${i} = compute(${i});\nconsole.log(value${i});\n` + '```',
      `| Column | Value |\n|---|---:|\n| row ${i} | ${i * 3} |`,
    ].join('\n\n');
    sections.push(section);
    length += section.length + 2;
  }
  const middle = Math.floor(sections.length / 2);
  sections[middle] = sections[middle].replace(`Paragraph ${middle} has`, `Paragraph ${middle} Midpoint has`);
  return sections.join('\n\n') + '\n';
}

function differing(before, after) {
  const limit = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < limit && before[prefix] === after[prefix]) prefix += 1;
  let suffix = 0;
  while (suffix < limit - prefix && before[before.length - 1 - suffix] === after[after.length - 1 - suffix]) suffix += 1;
  return { oldBytes: before.length - prefix - suffix, newBytes: after.length - prefix - suffix };
}

async function main() {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const path = join(folder, 'large.md');
  writeFileSync(path, makeDocument(1_000_000));
  scriptAnswers(path);

  const session = await Session.start();
  try {
    const title = () => session.execute('return document.title');
    // A full save of 1 MB on a busy machine takes longer than the driver's usual limit for a script.
    await session.call('POST', '/timeouts', { script: 600_000 });
    await session.waitForPage(30_000);
    await session.pressKeys(keys.CTRL, 'o');
    await waitFor(async () => (await title()) === 'large.md - Scribbet', 'the document to open', 60_000);

    /** Types one character after the marker word, saves through the save command and times it. */
    async function editAndSave() {
      await session.execute(
        `const view = window.__scribbetWindow.editor.view();
         const walker = document.createTreeWalker(view.dom, NodeFilter.SHOW_TEXT);
         for (let node; (node = walker.nextNode()); ) {
           const at = node.data.indexOf('Midpoint');
           if (at < 0) continue;
           view.focus();
           const pos = view.posAtDOM(node, at + 'Midpoint'.length);
           const Selection = view.state.selection.constructor;
           view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(pos))));
           return null;
         }
         throw new Error('the marker is not shown');`,
      );
      await session.pressKeys('x');
      await waitFor(async () => (await title()).startsWith('*'), 'the dirty title');
      const before = readFileSync(path);
      const inode = statSync(path).ino;
      const { ms, phases } = await session.executeAsync(
        `const done = arguments[0];
         const { session, runner } = window.__scribbetWindow;
         let started = 0;
         window.__phases = { plan: 0, write: 0, commit: 0 };
         const stop = session.onDocument((event) => {
           if (event.kind !== 'saved') return;
           stop();
           done({ ms: performance.now() - started, phases: window.__phases });
         });
         started = performance.now();
         runner.fire('file.save');`,
      );
      await waitFor(() => statSync(path).ino !== inode, 'the written file');
      const after = readFileSync(path);
      if (!after.includes('Midpointx')) throw new Error('the edit was not written');
      return { ms, phases, ...differing(before, after) };
    }

    // Where the time goes: making the plan (verification included), the write, taking the written text as the new base.
    await session.execute(
      `const { editor, session } = window.__scribbetWindow;
       const timed = (target, name, phase) => {
         const call = target[name];
         target[name] = function (...args) {
           const started = performance.now();
           const result = call.apply(this, args);
           const add = () => { window.__phases[phase] += performance.now() - started; };
           if (result instanceof Promise) return result.finally(add);
           add();
           return result;
         };
       };
       timed(editor, 'prepareSave', 'plan');
       timed(session.host, 'writeText', 'write');
       timed(editor, 'commitSave', 'commit');
       return null;`,
    );

    const spliced = [];
    for (let i = 0; i < rounds; i += 1) spliced.push(await editAndSave());

    // The same save with the whole document re-serialised: every plan asked for is a full one.
    await session.execute(
      `const editor = window.__scribbetWindow.editor;
       const prepare = editor.prepareSave;
       window.__prepareSave = prepare;
       editor.prepareSave = (options) => prepare.call(editor, { ...options, fullReason: options?.fullReason ?? 'full save for the benchmark' });
       return null;`,
    );
    // A full text that would read back differently is written all the same.
    scriptAnswers(...Array(rounds).fill('Save Anyway'));
    const full = [];
    for (let i = 0; i < rounds; i += 1) full.push(await editAndSave());
    const asked = shownDialogs().length;

    const size = statSync(path).size;
    const report = (name, runs) => {
      const times = runs.map((r) => r.ms);
      const first = runs[0];
      console.log(
        `${name.padEnd(8)} median ${median(times).toFixed(1).padStart(7)} ms  min ${Math.min(...times).toFixed(1).padStart(7)} ms  ` +
          `first save's bytes that differ: ${first.oldBytes} old -> ${first.newBytes} new`,
      );
      const phase = (key) => median(runs.map((r) => r.phases[key])).toFixed(1);
      console.log(`         plan ${phase('plan')} ms, write ${phase('write')} ms, new save base ${phase('commit')} ms (medians)`);
    };
    console.log(`file: ${size} bytes; ${rounds} saves each, one character typed before each save`);
    report('spliced', spliced);
    report('full', full);
    if (asked) console.log(`(the full text read back differently: the question was answered "Save Anyway" ${asked} times)`);
    console.log(`spliced / full: ${(median(spliced.map((r) => r.ms)) / median(full.map((r) => r.ms))).toFixed(3)}`);
  } finally {
    await session.end();
  }
}

await main();
