// The background reader's workers in the real program, for bench/open-large.mjs
// (OPEN_LARGE_WORKERS=1): what a worker costs against the page for the same work, cold and warm,
// and what crosses between them.
//
// `installWorkerProbe` wraps the page's Worker before the first long open, so that every request the
// program sends its workers and every answer are noted: when sent, when answered, the size each
// way, and how long the page's own handler of the answer ran. `measureWorkers` then reads one
// stretch of the opened text on the page and in workers: a fresh worker (its start, its first read
// and the later ones), the program's own workers (warm from the open), and four fresh workers at
// once; and it times what the page does with an answer (a copy of it, as a message makes one).
import { BUSY_WATCH } from './busy-watch.mjs';
import { median } from './stats.mjs';

/** Installs the probe; call once, before the first long open. */
export async function installWorkerProbe(session) {
  await session.execute(
    `if (window.__workerProbe) return null;
     const Original = window.Worker;
     const probe = window.__workerProbe = { Original, workers: [], requests: [], handlers: [] };
     const sizeOf = (message) => {
       if (!message || typeof message !== 'object') return 0;
       let size = 0;
       for (const value of Object.values(message)) size += typeof value === 'string' ? value.length : value && typeof value === 'object' ? JSON.stringify(value).length : 8;
       return size;
     };
     probe.sizeOf = sizeOf;
     // The reader's workers start while the page is idle after start-up, before any script of the
     // benchmark runs: their requests are noted through the prototype, and their answers by a
     // listener after the program's own handler (the event's time stamp is when it was dispatched).
     const indexOf = new WeakMap();
     const post = Original.prototype.postMessage;
     Original.prototype.postMessage = function (message, ...rest) {
       let index = indexOf.get(this);
       if (index === undefined) {
         index = probe.workers.length;
         indexOf.set(this, index);
         probe.workers.push({ firstAnswer: 0 });
         const sent = this.__sent = new Map();
         this.addEventListener('message', (event) => {
           const now = performance.now();
           const worker = probe.workers[index];
           if (!worker.firstAnswer) worker.firstAnswer = event.timeStamp;
           const reply = event.data;
           const request = reply && sent.get(reply.id);
           if (request && reply.kind !== 'first' && reply.kind !== 'blocks') {
             sent.delete(reply.id);
             // A long save's stretch says where the worker's own time went.
             probe.requests.push({ ...request, answered: event.timeStamp, back: sizeOf(reply), times: reply.written?.times ?? null });
           }
           probe.handlers.push({ at: event.timeStamp, ms: now - event.timeStamp });
         });
       }
       if (message && message.kind === 'start') probe.start = message;
       if (!message || message.kind === 'start' || typeof message.id !== 'number' || message.id >= 1e9) return post.call(this, message, ...rest);
       const noted = { worker: index, kind: message.kind, sent: performance.now(), out: sizeOf(message), post: 0 };
       this.__sent.set(message.id, noted);
       // The page's own cost of the message (the copy of what it carries).
       const posting = performance.now();
       const answer = post.call(this, message, ...rest);
       noted.post = performance.now() - posting;
       return answer;
     };
     return null;`,
  );
}

/** Clears the notes of requests and handlers, so that what follows is noted alone. */
export async function resetWorkerNotes(session) {
  await session.execute('const p = window.__workerProbe; p.requests = []; p.handlers = []; return null;');
}

/** What the program's own requests cost while its workers were noted: by kind, in order. */
export async function workerNotes(session) {
  return session.execute(
    `const p = window.__workerProbe;
     return { workers: p.workers.map((w) => ({ created: w.created, firstAnswer: w.firstAnswer })),
              requests: p.requests.map((r) => ({ worker: r.worker, kind: r.kind, sent: r.sent, ms: r.answered - r.sent, out: r.out, back: r.back, post: r.post, times: r.times })),
              handlers: { count: p.handlers.length, total: p.handlers.reduce((s, h) => s + h.ms, 0), longest: Math.max(0, ...p.handlers.map((h) => h.ms)) } };`,
  );
}

/** Reads one stretch of about `size` characters of the opened text on the page and in workers. */
export async function measureWorkers(session, { size = 66 * 1024, rounds = 5 } = {}) {
  const result = await session.executeAsync(
    `${BUSY_WATCH}
     const [size, rounds, done] = arguments;
     (async () => {
       const { editor } = window.__scribbetWindow;
       const probe = window.__workerProbe;
       // The worker's script, as the page's own script names it.
       const main = document.querySelector('script[type=module][src]').src;
       const named = (await (await fetch(main)).text()).match(/["']([^"']*load-worker-[^"']*\\.js)["']/);
       if (!named) throw new Error('the reader worker script was not found in ' + main);
       const url = new URL(named[1], main).href;
       const own = { url, options: { type: 'module' }, start: probe.start ?? { kind: 'start', settings: window.__scribbetWindow.store.current() } };
       const body = editor.saveBaseText();
       // A stretch as the reader cuts them: before a line that starts with a letter after a blank line.
       const cut = body.slice(size).search(/\\n\\n[A-Za-z]/);
       const stretch = body.slice(0, cut < 0 ? body.length : size + cut + 1);
       const timed = (work) => { const started = performance.now(); work(); return performance.now() - started; };
       const page = [];
       for (let i = 0; i < rounds; i += 1) page.push(timed(() => editor.parse(stretch)));
       let id = 1e9;
       const start = (count) => Array.from({ length: count }, () => {
         const worker = new probe.Original(own.url, own.options);
         const waiting = new Map();
         worker.onmessage = (event) => { const reply = event.data; const answer = waiting.get(reply.id); if (answer && reply.kind !== 'first') { waiting.delete(reply.id); answer(reply); } };
         worker.postMessage(own.start);
         const ask = (text) => new Promise((resolve) => { const started = performance.now(); const ask = ++id; waiting.set(ask, (reply) => resolve({ ms: performance.now() - started, reply })); worker.postMessage({ kind: 'stretch', id: ask, text, extra: '', head: 0 }); });
         return { worker, ask };
       });
       // One fresh worker: its start (module and context, timed by an empty read), then the stretch again and again.
       const [fresh] = start(1);
       const startMs = (await fresh.ask('')).ms;
       const alone = [];
       let answer = null;
       for (let i = 0; i < rounds; i += 1) { const { ms, reply } = await fresh.ask(stretch); alone.push(ms); answer = reply; }
       if (answer.kind !== 'stretch') throw new Error('the worker answered ' + answer.kind + ': ' + (answer.message ?? ''));
       // An empty read on the warm worker: what a request and its answer cost without the work.
       const empty = [];
       for (let i = 0; i < rounds; i += 1) empty.push((await fresh.ask('')).ms);
       fresh.worker.terminate();
       // What the page does with an answer: the copy a message makes of it, and taking its blocks in.
       const back = probe.sizeOf(answer);
       const copy = timed(() => structuredClone(answer));
       const blocks = timed(() => { for (const batch of answer.read.batches) JSON.parse(batch); });
       // Its parts: the blocks' JSON texts, and the map of the stretch (objects, or their JSON text).
       const batchChars = answer.read.batches.reduce((sum, batch) => sum + batch.length, 0);
       const nodes = answer.read.nodes;
       const nodesText = typeof nodes === 'string' ? nodes : JSON.stringify(nodes);
       const nodesCopy = timed(() => structuredClone(nodes));
       const nodesParse = timed(() => JSON.parse(nodesText));
       // A fresh worker warmed first by a short text read a few times (its first 8 KB, at a blank line): the warming, then the stretch.
       const [warmed] = start(1);
       await warmed.ask('');
       const sample = stretch.slice(0, stretch.indexOf('\\n\\n', 8 * 1024) + 1);
       let warming = 0;
       for (let i = 0; i < 8; i += 1) warming += (await warmed.ask(sample)).ms;
       const afterWarming = [];
       for (let i = 0; i < 2; i += 1) afterWarming.push((await warmed.ask(stretch)).ms);
       warmed.worker.terminate();
       // Four fresh workers at once, as an open starts them: each reads the stretch, rounds times.
       // Meanwhile the page only waits: a busy watch notes the longest time it was held.
       const held = async (work) => {
         const watch = busyWatch();
         const value = await work();
         watch.stop();
         await new Promise((resolve) => setTimeout(resolve, 20));
         return { value, longest: watch.longest };
       };
       const quiet = (await held(() => new Promise((resolve) => setTimeout(resolve, 3000)))).longest;
       const four = start(4);
       await Promise.all(four.map((w) => w.ask('')));
       const together = [];
       const { longest: idleLongest } = await held(async () => {
         for (let i = 0; i < rounds; i += 1) together.push(await Promise.all(four.map(async (w) => (await w.ask(stretch)).ms)));
       });
       for (const w of four) w.worker.terminate();
       // Two warm workers at once, against one alone: what a second reader costs the first.
       const two = start(2);
       await Promise.all(two.map((w) => w.ask('')));
       for (const w of two) await w.ask(stretch);
       const pair = [];
       const { longest: pairHeld } = await held(async () => {
         for (let i = 0; i < 3; i += 1) pair.push(await Promise.all(two.map(async (w) => (await w.ask(stretch)).ms)));
       });
       const single = [];
       const { longest: singleHeld } = await held(async () => {
         for (let i = 0; i < 3; i += 1) single.push((await two[0].ask(stretch)).ms);
       });
       for (const w of two) w.worker.terminate();
       done({ chars: stretch.length, page, startMs, alone, empty, back, copy, blocks, batchChars, nodesChars: nodesText.length, nodesAsText: typeof nodes === 'string', nodesCopy, nodesParse, sampleChars: sample.length, warming, afterWarming, together, quiet, idleLongest, pair, pairHeld, single, singleHeld, cores: navigator.hardwareConcurrency });
     })().catch((error) => done({ error: String(error) }));`,
    size,
    rounds,
  );
  if (result.error) throw new Error(result.error);
  return result;
}

/**
 * The program's own warm-up (sent as the page sends it when idle) in `count` fresh workers at once:
 * the time of each of its readings as the worker sends them back, then one stretch of about
 * `size` characters of the opened text read by each, twice, against as many fresh workers that
 * were not warmed. Null where the build has no warm-up.
 */
export async function measureWarmUp(session, { size = 66 * 1024, count = 4 } = {}) {
  // One script for each case: a driver's request may not take longer than 90 s.
  const cold = await warmUpCase(session, size, count, false);
  return cold && { chars: cold.chars, cold, warmed: await warmUpCase(session, size, count, true) };
}

async function warmUpCase(session, size, count, warm) {
  return session.executeAsync(
    `const [size, count, warm, done] = arguments;
     (async () => {
       const { editor } = window.__scribbetWindow;
       const probe = window.__workerProbe;
       const main = document.querySelector('script[type=module][src]').src;
       const url = new URL((await (await fetch(main)).text()).match(/["']([^"']*load-worker-[^"']*\\.js)["']/)[1], main).href;
       if (!(await (await fetch(url)).text()).includes('warmed')) return null;
       const start = probe.start ?? { kind: 'start', settings: window.__scribbetWindow.store.current() };
       const body = editor.saveBaseText();
       const cut = body.slice(size).search(/\\n\\n[A-Za-z]/);
       const stretch = body.slice(0, cut < 0 ? body.length : size + cut + 1);
       let id = 2e9;
       const fresh = () => {
         const worker = new probe.Original(url, { type: 'module' });
         const waiting = new Map();
         let warmed = null;
         const warming = new Promise((resolve) => (warmed = resolve));
         worker.onmessage = (event) => { const reply = event.data; if (reply.kind === 'warmed') warmed(reply.ms); const answer = waiting.get(reply.id); if (answer && reply.kind !== 'first') { waiting.delete(reply.id); answer(reply); } };
         worker.postMessage(start);
         const ask = (text) => new Promise((resolve) => { const started = performance.now(); const ask = ++id; waiting.set(ask, () => resolve(performance.now() - started)); worker.postMessage({ kind: 'stretch', id: ask, text, extra: '', head: 0 }); });
         return { worker, ask, warming };
       };
       const round = async (workers) => Promise.all(workers.map((w) => w.ask(stretch)));
       const workers = Array.from({ length: count }, fresh);
       // The first request a worker gets calls its warm-up off: a warmed worker is asked nothing before it (its warming includes its start).
       const started = performance.now();
       if (!warm) await Promise.all(workers.map((w) => w.ask('')));
       if (warm) for (const w of workers) w.worker.postMessage({ kind: 'warm', rounds: 8 });
       const warming = warm ? await Promise.all(workers.map((w) => w.warming)) : null;
       const warmMs = performance.now() - started;
       const reads = [await round(workers), await round(workers)];
       for (const w of workers) w.worker.terminate();
       return { chars: stretch.length, warming, warmMs, reads };
     })().then(done, (error) => done({ error: String(error) }));`,
    size,
    count,
    warm,
  );
}

/** Prints what `measureWarmUp` found, as ratios to the unwarmed workers' second read. */
export function printWarmUp(label, found) {
  if (!found) return console.log(`\nwarm-up, ${label}: this build has none`);
  if (found.cold.error || found.warmed.error) throw new Error(found.cold.error ?? found.warmed.error);
  const base = median(found.cold.reads[1]);
  console.log(`\nwarm-up, ${label}: one stretch of ${Math.round(found.chars / 1024)} KB in ${found.cold.reads[0].length} fresh workers at once (ratios to their second read, ${ms(base)}, same run)`);
  console.log(`  not warmed: first read ${found.cold.reads[0].map((v) => `${ms(v)} (${ratio(v, base)})`).join(', ')}; second ${found.cold.reads[1].map(ms).join(', ')}`);
  console.log(`  not warmed, their start: ${ms(found.cold.warmMs)}`);
  console.log(`  warmed (${ms(found.warmed.warmMs)} from their start until all had warmed; each reading, as a worker sends them back: ${found.warmed.warming[0].map((v) => v.toFixed(0)).join(' ')} ms): first read ${found.warmed.reads[0].map((v) => `${ms(v)} (${ratio(v, base)})`).join(', ')}; second ${found.warmed.reads[1].map((v) => `${ms(v)} (${ratio(v, base)})`).join(', ')}`);
}

const ms = (value) => `${value.toFixed(0)} ms`;
const ratio = (value, base) => `${(value / base).toFixed(2)}x`;

/** Prints what `measureWorkers` found, each figure as a ratio to the page's warm read of the same stretch. */
export function printWorkers(label, found) {
  const base = median(found.page.slice(1));
  console.log(`\nworkers, ${label}: one stretch of ${Math.round(found.chars / 1024)} KB (ratios to the page's warm read, ${ms(base)}, same run; the engine reports ${found.cores} cores)`);
  console.log(`  page, read after read:          ${found.page.map((v) => `${ms(v)} (${ratio(v, base)})`).join(', ')}`);
  console.log(`  a fresh worker's start:         ${ms(found.startMs)} (${ratio(found.startMs, base)})`);
  console.log(`  the same worker, read after read: ${found.alone.map((v) => `${ms(v)} (${ratio(v, base)})`).join(', ')}`);
  console.log(`  an empty request, warm:         median ${ms(median(found.empty))}`);
  console.log(`  its answer: ${Math.round(found.back / 1024)} KB; copied as a message copies it ${ms(found.copy)} (${ratio(found.copy, base)}); its blocks' JSON parsed ${ms(found.blocks)} (${ratio(found.blocks, base)})`);
  console.log(`  of it: blocks ${Math.round(found.batchChars / 1024)} KB of JSON text; the map ${Math.round(found.nodesChars / 1024)} KB as JSON, sent as ${found.nodesAsText ? 'text' : 'objects'}; the map copied as a message copies it ${ms(found.nodesCopy)} (${ratio(found.nodesCopy, base)}), its JSON text parsed ${ms(found.nodesParse)} (${ratio(found.nodesParse, base)})`);
  console.log(`  a fresh worker warmed by reading ${Math.round(found.sampleChars / 1024)} KB eight times (${ms(found.warming)}, ${ratio(found.warming, base)}), then the stretch: ${found.afterWarming.map((v) => `${ms(v)} (${ratio(v, base)})`).join(', ')}`);
  found.together.forEach((round, i) => console.log(`  four fresh workers at once, read ${i + 1}: ${round.map((v) => `${ms(v)} (${ratio(v, base)})`).join(', ')}`));
  console.log(`  two warm workers at once: ${found.pair.map((round) => round.map(ms).join(' + ')).join('; ')}; one of them alone right after: ${found.single.map(ms).join(', ')} (${ratio(median(found.pair.flat()), median(found.single))} for two at once)`);
  console.log(`  the page only waiting, the longest it was held at a time: with no worker reading ${ms(found.quiet)} (3 s); one ${ms(found.singleHeld)}; two ${ms(found.pairHeld)}; four ${ms(found.idleLongest)}`);
}

/**
 * How requests of one kind spread over the workers: a worker answers its requests one at a time, so
 * each one's own time runs from when it was sent, or the worker's previous answer if later, to its
 * answer. Per worker: the requests, their own time in all, and when its last was answered (from the
 * first request sent); then how long the first worker done waited for the last.
 */
function spread(requests) {
  const origin = Math.min(...requests.map((r) => r.sent));
  const workers = new Map();
  for (const request of [...requests].sort((a, b) => a.sent + a.ms - (b.sent + b.ms))) {
    const worker = workers.get(request.worker) ?? { count: 0, work: 0, done: origin };
    const answered = request.sent + request.ms;
    worker.work += answered - Math.max(request.sent, worker.done);
    worker.done = answered;
    worker.count += 1;
    workers.set(request.worker, worker);
  }
  const list = [...workers.entries()].sort((a, b) => a[0] - b[0]);
  const done = list.map(([, worker]) => worker.done - origin);
  const each = list.map(([index, worker]) => `worker ${index}: ${worker.count}, ${ms(worker.work)} of work, done at ${ms(worker.done - origin)}`).join('; ');
  return `${each}; the first done waited ${ms(Math.max(...done) - Math.min(...done))} for the last`;
}

/**
 * The steps a worker timed for each stretch of a long save, summed over the stretches, with the
 * rest of each request's own time (its message each way, and waiting behind the stretch before it).
 */
function stepTimes(requests) {
  const steps = Object.keys(requests[0].times);
  const sums = Object.fromEntries(steps.map((step) => [step, requests.reduce((sum, r) => sum + r.times[step], 0)]));
  const own = requests.reduce((sum, r) => sum + Object.values(r.times).reduce((a, b) => a + b, 0), 0);
  const work = steps.map((step) => `${step} ${ms(sums[step])} (${((100 * sums[step]) / own).toFixed(1)} %)`).join(', ');
  const apart = own - sums.write - sums.read;
  return `${work}; apart from writing and reading ${ms(apart)} (${((100 * apart) / own).toFixed(1)} %, ${ms(apart / requests.length)} a stretch)`;
}

/** Prints the program's own requests noted since the last reset, with their page-side handling. */
export function printNotes(label, notes, base) {
  const byKind = new Map();
  for (const request of notes.requests) {
    const list = byKind.get(request.kind) ?? [];
    list.push(request);
    byKind.set(request.kind, list);
  }
  console.log(`\nthe program's requests to its workers, ${label} (ratios to the page's warm read of one stretch, ${ms(base)})`);
  for (const [kind, list] of byKind) {
    const first = new Map();
    for (const request of list) if (!first.has(request.worker)) first.set(request.worker, request);
    const cold = [...first.values()];
    const warm = list.filter((request) => !cold.includes(request));
    const per = (requests) => (requests.length === 0 ? '-' : `median ${ms(median(requests.map((r) => r.ms)))} (${ratio(median(requests.map((r) => r.ms)), base)}), sent ${Math.round(median(requests.map((r) => r.out)) / 1024)} KB, answered ${Math.round(median(requests.map((r) => r.back)) / 1024)} KB`);
    console.log(`  ${kind}: ${list.length} on ${first.size} workers; each worker's first: ${per(cold)}; the later ones: ${per(warm)}`);
    if (first.size > 1 && list.length > first.size) console.log(`    ${kind}, how the work spread: ${spread(list)}`);
    const timed = list.filter((request) => request.times);
    if (timed.length > 0) console.log(`    ${kind}, where the workers' time went (all stretches): ${stepTimes(timed)}`);
    if (timed.length > 0 && process.env.OPEN_LARGE_DETAIL === '1') {
      const origin = Math.min(...timed.map((r) => r.sent));
      for (const request of timed) {
        const when = `at ${ms(request.sent - origin)} (posting it ${ms(request.post)}), answered at ${ms(request.sent + request.ms - origin)}`;
        console.log(`      worker ${request.worker}, sent ${Math.round(request.out / 1024)} KB ${when}: ${Object.entries(request.times).map(([step, value]) => `${step} ${value.toFixed(0)}`).join(', ')} ms`);
      }
    }
  }
  console.log(`  the page's handlers of the answers: ${notes.handlers.count}, ${ms(notes.handlers.total)} in all, the longest ${ms(notes.handlers.longest)}`);
}
