// The long save trial: random letters typed with real keys into copies of Markdown files in the real
// program, a save after each, the bytes judged. Runs inside e2e/run.sh.
// SEED (default: random) chooses the run. SETS (comma-separated, default all) chooses the files:
// "corpus" (e2e/corpus, KEYS keys spread over its files, default 3000), "fixtures" (the save engine's
// fixtures, KEYS spread likewise) and "examples" (every CommonMark and GFM extension example in a small
// document, EXAMPLE_KEYS keys each, default 3). FILES (names, comma-separated) narrows any set.
// Prints every fault with what reproduces it, and the run's figures.
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../e2e/driver.mjs';
import { exampleDocuments } from '../e2e/commonmark-examples.mjs';
import { fileSeed, trialFile } from '../e2e/save-trial.mjs';

const seed = Number(process.env.SEED || Math.floor(Math.random() * 2 ** 31));
const keys = Number(process.env.KEYS || 3000);
const exampleKeys = Number(process.env.EXAMPLE_KEYS || 3);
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

console.log(`save trial: seed ${seed}, ${chosen.reduce((n, r) => n + r.keys, 0)} keys over ${chosen.length} files (${sets.join(', ')})`);
const session = await Session.startPage();
const kinds = {};
let faults = 0;
let typed = 0;
try {
  for (const run of chosen) {
    const path = join(folder, run.name);
    if (run.from) copyFileSync(run.from, path);
    else writeFileSync(path, run.text);
    const result = await trialFile(session, path, { seed: fileSeed(seed, run.name), keys: run.keys, name: run.name });
    typed += result.keys;
    for (const [kind, count] of Object.entries(result.kinds)) kinds[kind] = (kinds[kind] ?? 0) + count;
    for (const f of result.faults) {
      faults += 1;
      console.log(`FAULT ${run.name} (SEED=${seed} FILES=${run.name} key ${f.key} of ${run.keys}) ${f.where ?? ''}\n      ${f.fault}`);
    }
    console.log(`${run.name}: ${result.keys} keys, ${result.faults.length} faults`);
  }
} finally {
  await session.end();
}
console.log(`keys ${typed} (${Object.entries(kinds).map(([k, n]) => `${k} ${n}`).join(', ')}), faults ${faults}, seed ${seed}`);
process.exitCode = faults > 0 ? 1 : 0;
