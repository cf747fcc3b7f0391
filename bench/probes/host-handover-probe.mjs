// What handing a long text to the host costs the page, in the real program: a text of SIZE_KB
// (ASCII only, and with one character outside Latin-1, which the web engine keeps as 16-bit
// text) sent as the argument of a command through the host's message handler, as a save's
// `write_text_file` sends the file, and as the body of a request to the raw-byte route. For each:
// the page's own time in the call, the time to the host's answer, and the longest the page was held
// meanwhile (a 5 ms timer's longest wait). The command is `file_stat` of a path that does not
// exist, so that nothing is written and the host's own work is nil: the text only travels.
// Usage: bash e2e/run.sh <path-to-scribbet> bench/probes/host-handover-probe.mjs
import { Session } from '../../e2e/driver.mjs';

const SIZE = Number(process.env.SIZE_KB ?? 1024) * 1024;
const ROUNDS = Number(process.env.ROUNDS ?? 5);

const session = await Session.startPage();
await session.call('POST', '/timeouts', { script: 300_000 });
try {
  const results = await session.executeAsync(
    `const [size, rounds, done] = arguments;
     const line = 'A line of a long note, with *emphasis* and [a link](http://x.example/).\\n';
     const ascii = line.repeat(Math.ceil(size / line.length)).slice(0, size);
     const wide = ascii.slice(0, size - 1) + '\\u2014';
     const path = '/nonexistent-folder/handover-probe.md';
     const viaHandler = (text) => window.webkit.messageHandlers.host.postMessage({ cmd: 'file_stat', args: { path, contents: text } });
     const viaRaw = (text) => fetch('/__invoke/file_stat', { method: 'POST', headers: { 'X-Arg-path': encodeURIComponent(path) }, body: text }).then((response) => response.text());
     const trial = async (send, text) => {
       const ticks = [];
       let on = true;
       const tick = () => { ticks.push(performance.now()); if (on) setTimeout(tick, 5); };
       setTimeout(tick, 5);
       await new Promise((resolve) => setTimeout(resolve, 30));
       const start = performance.now();
       const answer = send(text);
       const call = performance.now() - start;
       await answer.catch(() => undefined);
       const answered = performance.now() - start;
       await new Promise((resolve) => setTimeout(resolve, 30));
       on = false;
       const waits = ticks.slice(1).map((at, i) => at - ticks[i] - 5);
       return { call, answered, held: Math.max(...waits) };
     };
     (async () => {
       const out = { handlerAscii: [], rawAscii: [], handlerWide: [], rawWide: [] };
       for (let round = 0; round < rounds; round++) {
         out.handlerAscii.push(await trial(viaHandler, ascii));
         out.rawAscii.push(await trial(viaRaw, ascii));
         out.handlerWide.push(await trial(viaHandler, wide));
         out.rawWide.push(await trial(viaRaw, wide));
       }
       done(out);
     })().catch((error) => done({ error: String(error) }));`,
    SIZE,
    ROUNDS,
  );
  if (results.error) throw new Error(results.error);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(`handing ${Math.round(SIZE / 1024)} KB to the host, ${ROUNDS} rounds (median, longest)`);
  for (const [name, list] of Object.entries(results)) {
    const part = (key) => `${ms(median(list.map((r) => r[key])))}, ${ms(Math.max(...list.map((r) => r[key])))}`;
    console.log(`  ${name.padEnd(13)} the call on the page ${part('call')}; to the answer ${part('answered')}; the page held ${part('held')}`);
  }
  for (const kind of ['Ascii', 'Wide']) {
    const call = (list) => median(list.map((r) => r.call));
    console.log(`  ${kind.toLowerCase()}: the raw route's call ${(call(results['raw' + kind]) / call(results['handler' + kind])).toFixed(2)} times the handler's, same run`);
  }
} finally {
  await session.end();
}
