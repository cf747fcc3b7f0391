// The long save trial: many random letters typed with real keys into copies of the end-to-end corpus
// in the real program, a save after each, the bytes compared. Runs inside e2e/run.sh.
// SEED (default: random) and KEYS (default 3000, spread over the files) choose the run; FILES (names,
// comma-separated) narrows it. Prints every fault with what reproduces it, and the run's figures.
import { copyFileSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../e2e/driver.mjs';
import { fileSeed, trialFile } from '../e2e/save-trial.mjs';

const corpus = new URL('../e2e/corpus/', import.meta.url).pathname;
const seed = Number(process.env.SEED || Math.floor(Math.random() * 2 ** 31));
const keys = Number(process.env.KEYS || 3000);
const only = process.env.FILES ? process.env.FILES.split(',') : null;
const files = readdirSync(corpus).filter((name) => name.endsWith('.md') && (!only || only.includes(name))).sort();
const folder = join(process.env.SCRIBBET_E2E_WORK, 'save-trial');
mkdirSync(folder, { recursive: true });

console.log(`save trial: seed ${seed}, ${keys} keys over ${files.length} files`);
const session = await Session.startPage();
const kinds = {};
let faults = 0;
let typed = 0;
try {
  for (const [i, name] of files.entries()) {
    const share = Math.floor(keys / files.length) + (i < keys % files.length ? 1 : 0);
    const path = join(folder, name);
    copyFileSync(join(corpus, name), path);
    const result = await trialFile(session, path, { seed: fileSeed(seed, name), keys: share, name });
    typed += result.keys;
    for (const [kind, count] of Object.entries(result.kinds)) kinds[kind] = (kinds[kind] ?? 0) + count;
    for (const f of result.faults) {
      faults += 1;
      console.log(`FAULT ${name} (SEED=${seed} KEYS=${share} FILES=${name}, key ${f.key}) ${f.where ?? ''}\n      ${f.fault}`);
    }
    console.log(`${name}: ${result.keys} keys, ${result.faults.length} faults`);
  }
} finally {
  await session.end();
}
console.log(`keys ${typed} (${Object.entries(kinds).map(([k, n]) => `${k} ${n}`).join(', ')}), faults ${faults}, seed ${seed}`);
process.exitCode = faults > 0 ? 1 : 0;
