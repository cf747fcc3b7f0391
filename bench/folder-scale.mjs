// A folder of 100,000 Markdown files in 5,000 folders, in the real program: the walk behind quick open
// (list_files, capped at 10,000 files, and a walk of the whole tree that matches nothing), the first
// level of the file tree after the folder opens, and quick open's answer to each keystroke over the
// 10,000 files. Each figure stands next to a baseline measured in the same run: a plain recursive
// directory walk in Node, one listing of the root folder through the bridge, and a plain substring
// filter over the same candidates in the page. Started by bench/folder-scale.sh.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session } from '../e2e/driver.mjs';
import { median } from './stats.mjs';

const topFolders = Number(process.env.FOLDER_SCALE_TOP ?? 50);
const subFolders = Number(process.env.FOLDER_SCALE_SUB ?? 99);
const filesPerFolder = Number(process.env.FOLDER_SCALE_FILES ?? 20);
const rounds = Number(process.env.FOLDER_SCALE_ROUNDS ?? 3);
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-folder');

function makeTree() {
  rmSync(folder, { recursive: true, force: true });
  let folders = 0;
  let files = 0;
  const fill = (dir) => {
    mkdirSync(dir, { recursive: true });
    folders += 1;
    for (let f = 0; f < filesPerFolder; f += 1) {
      writeFileSync(join(dir, `note ${f} of ${folders}.md`), '# note\n');
      files += 1;
    }
  };
  for (let t = 0; t < topFolders; t += 1) {
    const top = join(folder, `Project ${t}`);
    fill(top);
    for (let s = 0; s < subFolders; s += 1) fill(join(top, `chapter-${s}`));
  }
  return { folders, files };
}

/** A plain recursive walk collecting the .md files, as a baseline for the native walk. */
function plainWalk(dir, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) plainWalk(join(dir, entry.name), out);
    else if (entry.name.endsWith('.md')) out.push(join(dir, entry.name));
  }
  return out;
}

const ms = (value) => `${value.toFixed(1)} ms`;
const ratio = (value, base) => `${(value / base).toFixed(2)}x`;

async function main() {
  const made = makeTree();
  execFileSync('sync');
  console.log(`folder: ${made.files} files in ${made.folders} folders`);

  const session = await Session.start();
  try {
    await session.waitForPage();
    const bridge = (cmd, args) =>
      session.executeAsync(
        `const [cmd, args, done] = arguments;
         const t0 = performance.now();
         window.webkit.messageHandlers.host.postMessage({ cmd, args }).then(
           (raw) => { const v = JSON.parse(raw); done({ ms: performance.now() - t0, count: Array.isArray(v.ok?.files) ? v.ok.files.length : null, err: v.err }); },
           (e) => done({ err: String(e) }));`,
        cmd,
        args,
      );

    // The first level of the tree: from the root change to the rows of the root's entries, next to
    // one listing of the root through the bridge.
    const firstLevel = await session.executeAsync(
      `const [path, done] = arguments;
       const built = window.__scribbetWindow;
       const t0 = performance.now();
       built.folders.workspace.setRoot(path).then(() => {
         const check = () => {
           const rows = document.querySelectorAll('.file-tree-root + .file-tree-group > .file-tree-item').length;
           if (rows > 0) done({ ms: performance.now() - t0, rows });
           else setTimeout(check, 1);
         };
         check();
       });`,
      folder,
    );
    const rootListing = [];
    for (let r = 0; r < rounds; r += 1) rootListing.push((await bridge('list_folder', { path: folder })).ms);

    const capped = [];
    const whole = [];
    const plain = [];
    let cappedCount = 0;
    for (let r = 0; r < rounds; r += 1) {
      const a = await bridge('list_files', { extensions: ['md', 'markdown'] });
      if (a.err) throw new Error(a.err);
      capped.push(a.ms);
      cappedCount = a.count;
      const b = await bridge('list_files', { extensions: ['nomatch'] });
      if (b.err) throw new Error(b.err);
      whole.push(b.ms);
      const t0 = performance.now();
      plainWalk(folder);
      plain.push(performance.now() - t0);
    }

    // Quick open: the dialog opens, the folder's files arrive, then each keystroke of a query ranks
    // all candidates and renders the results; the baseline filters the same paths by substring.
    const keys = await session.executeAsync(
      `const [done] = arguments;
       const built = window.__scribbetWindow;
       const dialog = built.folders.quickOpen;
       dialog.open().then(() => {
         const query = 'chap12note7';
         const perKey = [];
         const baseline = [];
         for (let i = 1; i <= query.length; i += 1) {
           dialog.input.value = query.slice(0, i);
           const t0 = performance.now();
           dialog.render();
           perKey.push(performance.now() - t0);
           const q = query.slice(0, i);
           const t1 = performance.now();
           const hits = dialog.items.filter((item) => item.relative.toLowerCase().includes(q));
           baseline.push(performance.now() - t1 + (hits.length < 0 ? 1 : 0));
         }
         const candidates = dialog.items.length;
         dialog.close(false);
         done({ perKey, baseline, candidates });
       });`,
    );

    const plainMs = median(plain);
    console.log('');
    console.log(`first level of the tree shown (${firstLevel.rows} rows): ${ms(firstLevel.ms)}; one root listing through the bridge: ${ms(median(rootListing))} (${ratio(firstLevel.ms, median(rootListing))})`);
    console.log(`list_files md (stops at ${cappedCount} files), median of ${rounds}: ${ms(median(capped))}; plain Node walk of all ${made.files} files: ${ms(plainMs)} (${ratio(median(capped), plainMs)})`);
    console.log(`list_files walking the whole tree (no match), median of ${rounds}: ${ms(median(whole))}; plain Node walk: ${ms(plainMs)} (${ratio(median(whole), plainMs)})`);
    const worst = Math.max(...keys.perKey);
    console.log(`quick open over ${keys.candidates} candidates, per keystroke: median ${ms(median(keys.perKey))}, worst ${ms(worst)}; substring filter: median ${ms(median(keys.baseline))} (${ratio(median(keys.perKey), median(keys.baseline))})`);
  } finally {
    await session.end();
    rmSync(folder, { recursive: true, force: true });
  }
}

await main();
