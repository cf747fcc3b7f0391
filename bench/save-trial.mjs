// The long save trial: random letters typed with real keys into copies of Markdown files in the real
// program, a save after each, the bytes judged. Runs inside e2e/run.sh.
// SEED (default: random) chooses the run. SETS (comma-separated, default all) chooses the files:
// "corpus" (e2e/corpus, KEYS keys spread over its files, default 3000), "fixtures" (the save engine's
// fixtures, KEYS spread likewise) and "examples" (every CommonMark and GFM extension example in a small
// document, EXAMPLE_KEYS keys each, default 3). FILES (names, comma-separated) narrows any set.
// EDITS (default 2) makes that many random edits in each file (EXAMPLE_EDITS in each example, default EDITS) besides the letters (edit-trial.mjs: Enter,
// Backspace, Delete, joins, words with spaces, a letter over a word), each saved, undone and saved
// again; EDIT_KINDS (comma-separated) narrows their kinds. KEYS=0 and EXAMPLE_KEYS=0 leave the letters out.
// Prints every fault with what reproduces it, and the run's figures.
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../e2e/driver.mjs';
import { exampleDocuments } from '../e2e/commonmark-examples.mjs';
import { fileSeed, trialFile } from '../e2e/save-trial.mjs';
import { EDIT_KINDS, editTrial } from '../e2e/edit-trial.mjs';

const seed = Number(process.env.SEED || Math.floor(Math.random() * 2 ** 31));
/** A number the environment sets, or the default where it is unset or empty. */
const numberOf = (name, fallback) => (process.env[name] ? Number(process.env[name]) : fallback);
const keys = numberOf('KEYS', 3000);
const exampleKeys = numberOf('EXAMPLE_KEYS', 3);
const edits = numberOf('EDITS', 2);
const exampleEdits = numberOf('EXAMPLE_EDITS', edits);
const editKinds = process.env.EDIT_KINDS ? process.env.EDIT_KINDS.split(',') : EDIT_KINDS;
const sets = (process.env.SETS || 'corpus,fixtures,examples').split(',');
const only = process.env.FILES ? process.env.FILES.split(',') : null;
const folder = join(process.env.SCRIBBET_E2E_WORK, 'save-trial');
mkdirSync(folder, { recursive: true });

/** The Markdown files of a folder as {name, from}. */
const filesOf = (dir) =>
  readdirSync(dir, { recursive: true })
    .filter((name) => name.endsWith('.md'))
    .sort()
    .map((name) => ({ name: name.replaceAll('/', '-'), from: join(dir, name) }));

/** Spreads `total` keys over the files. */
const spread = (files, total) => files.map((f, i) => ({ ...f, keys: Math.floor(total / files.length) + (i < total % files.length ? 1 : 0) }));

const runs = [];
if (sets.includes('corpus')) runs.push(...spread(filesOf(new URL('../e2e/corpus/', import.meta.url).pathname), keys));
if (sets.includes('fixtures')) runs.push(...spread(filesOf(new URL('../web/src/editor/save/fixtures/', import.meta.url).pathname), keys));
if (sets.includes('examples')) runs.push(...(await exampleDocuments()).map((d) => ({ ...d, keys: exampleKeys })));
const chosen = runs.filter((r) => !only || only.includes(r.name));

console.log(`save trial: seed ${seed}, ${chosen.reduce((n, r) => n + r.keys, 0)} keys and ${chosen.reduce((n, r) => n + (r.from ? edits : exampleEdits), 0)} edits over ${chosen.length} files (${sets.join(', ')})`);
const session = await Session.startPage();
const kinds = {};
const editFaults = {};
const made = {};
let faults = 0;
let typed = 0;
try {
  for (const run of chosen) {
    const copy = (path) => (run.from ? copyFileSync(run.from, path) : writeFileSync(path, run.text));
    if (run.keys > 0) {
      const path = join(folder, run.name);
      copy(path);
      const result = await trialFile(session, path, { seed: fileSeed(seed, run.name), keys: run.keys, name: run.name });
      typed += result.keys;
      for (const [kind, count] of Object.entries(result.kinds)) kinds[kind] = (kinds[kind] ?? 0) + count;
      for (const f of result.faults) {
        faults += 1;
        console.log(`FAULT ${run.name} (SEED=${seed} FILES=${run.name} key ${f.key} of ${run.keys}) ${f.where ?? ''}\n      ${f.fault}`);
      }
      console.log(`${run.name}: ${result.keys} keys, ${result.faults.length} faults`);
    }
    const count = run.from ? edits : exampleEdits;
    if (count > 0) {
      // A copy of its own: the letters' copy may still be shown, and the disk watch would load it again.
      const path = join(folder, `edits-${run.name}`);
      copy(path);
      // A trial that stops on an error (a save that never ends) is a fault of the file; the run goes on.
      const result = await editTrial(session, path, { seed: fileSeed(seed, `edits ${run.name}`), edits: count, kinds: editKinds, name: run.name }).catch((error) => ({
        made: {},
        faults: [{ kind: 'trial', phase: 'stopped', n: '?', fault: `the trial stopped: ${error.message}` }],
      }));
      for (const [kind, count] of Object.entries(result.made)) made[kind] = (made[kind] ?? 0) + count;
      for (const f of result.faults) {
        faults += 1;
        const key = `${f.kind} ${f.phase ?? 'save'}`;
        editFaults[key] = (editFaults[key] ?? 0) + 1;
        console.log(`EDIT FAULT ${run.name} (SEED=${seed} FILES=${run.name} ${run.from ? 'EDITS' : 'EXAMPLE_EDITS'}=${count} ${run.from ? 'KEYS' : 'EXAMPLE_KEYS'}=0 edit ${f.n}) ${f.where ?? f.kind}\n      ${f.fault}`);
      }
      console.log(`${run.name}: ${Object.values(result.made).reduce((a, b) => a + b, 0)} edits, ${result.faults.length} faults`);
    }
  }
} finally {
  await session.end();
}
console.log(`keys ${typed} (${Object.entries(kinds).map(([k, n]) => `${k} ${n}`).join(', ')}), faults ${faults}, seed ${seed}`);
if (edits > 0 || exampleEdits > 0) {
  console.log(`edits ${Object.entries(made).map(([k, n]) => `${k} ${n}`).join(', ')}`);
  console.log(`edit faults ${Object.entries(editFaults).sort().map(([k, n]) => `${k} ${n}`).join(', ') || 'none'}`);
}
process.exitCode = faults > 0 ? 1 : 0;
