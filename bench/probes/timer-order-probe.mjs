// Whether the web engine runs a timer that is due before other work it has waiting, in the real
// program: long work cut into pieces of PIECE_MS, the page handed back between them, while a 5 ms
// timer (bench/busy-watch.mjs's) and an animation frame loop note when they run. The pieces follow
// one another through a zero-delay timer, through a message channel, through eight lanes at once
// (as a long save's), each with its own zero-delay or 1 ms timer or all waiting for one shared, and
// as the answers of four workers that answer at once. For each: the longest wait of the 5 ms timer,
// the most pieces run between two of its turns, and the longest gap between frames. Where the timer
// waits for many pieces while frames keep coming, a busy watch on that timer reports the page held
// where it was not.
// Usage: bash e2e/run.sh <path-to-scribbet> bench/probes/timer-order-probe.mjs
import { Session } from '../../e2e/driver.mjs';

const PIECES = 40;
const PIECE_MS = 30;

const session = await Session.startPage();
await session.call("POST", "/timeouts", { script: 120_000 });
try {
  const results = await session.executeAsync(
    `const [pieces, pieceMs, done] = arguments;
     const hold = (ms) => { const end = performance.now() + ms; while (performance.now() < end); };
     const channel = new MessageChannel();
     const viaChannel = () => new Promise((resolve) => { channel.port1.onmessage = () => resolve(); channel.port2.postMessage(0); });
     const viaTimeout = () => new Promise((resolve) => setTimeout(resolve, 0));
     const trial = async (name, run) => {
       const ticks = [];
       const frames = [];
       const work = [];
       let on = true;
       const tick = () => { ticks.push(performance.now()); if (on) setTimeout(tick, 5); };
       setTimeout(tick, 5);
       const frame = () => { frames.push(performance.now()); if (on) requestAnimationFrame(frame); };
       requestAnimationFrame(frame);
       await new Promise((resolve) => setTimeout(resolve, 50));
       const piece = () => { work.push(performance.now()); hold(pieceMs); };
       await run(piece);
       on = false;
       await new Promise((resolve) => setTimeout(resolve, 30));
       const gaps = (list) => list.slice(1).map((at, i) => at - list[i]);
       let most = 0;
       for (let i = 1; i < ticks.length; i++) most = Math.max(most, work.filter((at) => at > ticks[i - 1] && at < ticks[i]).length);
       return { name, timerWait: Math.max(...gaps(ticks)) - 5, piecesBetweenTurns: most, frameGap: Math.max(...gaps(frames)), pieces: work.length };
     };
     // The page may start only its own workers: the find panel's scan worker, which answers an empty query at once.
     const workerUrl = async () => {
       const scripts = [...document.querySelectorAll('script[src], link[href]')].map((one) => one.src || one.href).filter((name) => name.endsWith('.js'));
       for (const script of scripts) {
         const found = (await (await fetch(script)).text()).match(/scan-worker-[A-Za-z0-9_-]+[.]js/);
         if (found) return new URL('/assets/' + found[0], script).href;
       }
       throw new Error('no scan worker among the page scripts ' + scripts.join(', '));
     };
     const ask = (worker, id) => worker.postMessage({ id, query: { text: '', regex: false, caseSensitive: false, wholeWord: false }, pieces: [], options: {} });
     (async () => {
       const out = [];
       out.push(await trial('zero-delay timer', async (piece) => { for (let i = 0; i < pieces; i++) { await viaTimeout(); piece(); } }));
       out.push(await trial('message channel', async (piece) => { for (let i = 0; i < pieces; i++) { await viaChannel(); piece(); } }));
       // Eight lanes at once, as a long save's: each yields after a piece and goes on when its yield runs.
       const lanes = (yieldOnce) => async (piece) => {
         let left = pieces;
         const lane = async () => { while (left > 0) { left -= 1; await yieldOnce(); piece(); } };
         await Promise.all(Array.from({ length: 8 }, lane));
       };
       out.push(await trial('eight lanes, zero-delay timers', lanes(viaTimeout)));
       out.push(await trial('eight lanes, 1 ms timers', lanes(() => new Promise((resolve) => setTimeout(resolve, 1)))));
       // The same lanes waiting for one yield at a time, each checking again once it has run, as the page's slices do.
       let shared = null;
       const sharedYield = async () => {
         while (shared) await shared;
         shared = viaTimeout().then(() => { shared = null; });
         await shared;
       };
       out.push(await trial('eight lanes, one zero-delay timer shared', async (piece) => {
         let left = pieces;
         const lane = async () => { while (left > 0) { await sharedYield(); if (left <= 0) break; left -= 1; piece(); } };
         await Promise.all(Array.from({ length: 8 }, lane));
       }));
       let workers = [];
       try { const url = await workerUrl(); workers = [0, 1, 2, 3].map(() => new Worker(url, { type: 'module' })); } catch (error) { out.push({ name: 'workers', error: String(error) }); }
       if (workers.length) {
         out.push(await trial('worker answers', (piece) => new Promise((resolve) => {
           let left = pieces;
           for (const worker of workers) {
             worker.onmessage = () => {
               piece();
               left -= 1;
               if (left <= 0) resolve();
               else ask(worker, left);
             };
             ask(worker, 0);
           }
         })));
         out.push(await trial('worker answers, a zero-delay timer after each', (piece) => new Promise((resolve) => {
           let left = pieces;
           for (const worker of workers) {
             worker.onmessage = async () => {
               piece();
               await viaTimeout();
               piece();
               left -= 2;
               if (left <= 0) resolve();
               else ask(worker, left);
             };
             ask(worker, 0);
           }
         })));
         for (const worker of workers) worker.terminate();
       }
       done(out);
     })().catch((error) => done([{ name: 'probe', error: String(error) }]));`,
    PIECES,
    PIECE_MS,
  );
  console.log(`pieces of ${PIECE_MS} ms, ${PIECES} of them; the workers answer at once`);
  for (const one of results) {
    if (one.error) console.log(`  ${one.name}: ${one.error}`);
    else console.log(`  ${one.name.padEnd(48)} the 5 ms timer waited up to ${one.timerWait.toFixed(0).padStart(5)} ms, ${String(one.piecesBetweenTurns).padStart(3)} pieces at most between two of its turns; frames ${one.frameGap.toFixed(0).padStart(4)} ms apart at most (${one.pieces} pieces)`);
  }
} finally {
  await session.end();
}
