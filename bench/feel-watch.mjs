// What a user feels of the page while it works, for the benchmarks that drive the real program,
// beside bench/busy-watch.mjs's timer. The timer's figure is only the page's if the web engine runs a
// timer that is due as soon as the thread is free; an engine that runs other tasks first (its
// messages, other zero-delay timers) makes it report a page held where it was not. So this watch
// notes what a user sees and does instead: each animation frame the page draws, and each real key
// (sent by the benchmark through the driver) from its creation to the next frame after it.

/**
 * In the page: starts the watch and answers it, its figures growing as the page runs.
 * - `frames`: when each animation frame began, in ms from `origin`.
 * - `keys`: for each keydown, { at, queued, frame }: when the key was made (the event's time
 *   stamp), how long it waited before the page took it, and how long until the next frame began.
 * - `waits`: each wait of a 5 ms timer set afresh from a message task, { at, ms } (ms past the 5).
 * `stop()` ends it.
 */
export function feelWatch({ origin = performance.now() } = {}) {
  const watch = {
    origin,
    frames: [],
    keys: [],
    running: true,
    stop() {
      watch.running = false;
      document.removeEventListener('keydown', onKey, true);
      return watch;
    },
  };
  // A 5 ms timer as busy-watch.mjs's, but each set from a message task rather than from the timer
  // before it: the engine treats a long chain of timers, each set by the last, as one nested
  // timer, which it may defer.
  watch.waits = [];
  const channel = new MessageChannel();
  let last = performance.now();
  const turn = () => {
    const at = performance.now();
    watch.waits.push({ at: last - origin, ms: at - last - 5 });
    last = at;
    if (watch.running) channel.port2.postMessage(0);
  };
  // Each wait runs from the last turn, through the message, to the timer's run.
  channel.port1.onmessage = () => setTimeout(turn, 5);
  channel.port2.postMessage(0);
  const frame = () => {
    watch.frames.push(performance.now() - origin);
    if (watch.running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const onKey = (event) => {
    const taken = performance.now();
    const made = event.timeStamp;
    requestAnimationFrame(() => {
      watch.keys.push({ at: made - origin, queued: taken - made, frame: performance.now() - made });
    });
  };
  document.addEventListener('keydown', onKey, true);
  return watch;
}

/** `feelWatch`'s source, to stand at the head of a script run in the page. */
export const FEEL_WATCH = feelWatch.toString();

/**
 * The figures of a stopped watch over [from, to) of its clock: the longest wait of its timer, the
 * longest gap between frames and where it began, and the keys' longest and median time from the key
 * to its frame, where the slowest was made and the longest any waited before the page took it.
 */
export function feelFigures(watch, from = 0, to = Infinity) {
  const frames = watch.frames.filter((at) => at >= from && at < to);
  let longestGap = 0;
  let gapAt = NaN;
  for (let i = 1; i < frames.length; i += 1) {
    if (frames[i] - frames[i - 1] <= longestGap) continue;
    longestGap = frames[i] - frames[i - 1];
    gapAt = frames[i - 1];
  }
  const made = watch.keys.filter((key) => key.at >= from && key.at < to);
  const slowest = made.reduce((a, b) => (b.frame > (a?.frame ?? -1) ? b : a), null);
  const keys = made.map((key) => key.frame).sort((a, b) => a - b);
  // A wait counts where it overlaps the span.
  const waits = watch.waits.filter((wait) => wait.at < to && wait.at + wait.ms + 5 > from);
  return {
    unnestedLongest: Math.max(0, ...waits.map((wait) => wait.ms)),
    frames: frames.length,
    longestGap,
    gapAt,
    keys: keys.length,
    slowestAt: slowest?.at ?? NaN,
    queuedLongest: Math.max(0, ...made.map((key) => key.queued)),
    keyLongest: keys.at(-1) ?? NaN,
    keyMedian: keys.length ? keys[Math.floor(keys.length / 2)] : NaN,
  };
}

/**
 * Sends real keys that change nothing (Shift, pressed and released) one at a time, `paceMs` apart,
 * until `done()` answers true; answers how long the driver took for each key (it answers once the
 * page has taken the key).
 */
export async function keysUntil(session, shift, done, paceMs = 50) {
  const sent = [];
  for (;;) {
    const started = performance.now();
    await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: shift }, { type: 'keyUp', value: shift }] }] });
    sent.push(performance.now() - started);
    if (await done()) break;
    await new Promise((resolve) => setTimeout(resolve, paceMs));
  }
  await session.call('DELETE', '/actions');
  return sent;
}
