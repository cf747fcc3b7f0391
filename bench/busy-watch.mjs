// How long the page's thread was held up, for the benchmarks that drive the real program. A timer in
// the page asks to run every 5 ms; a wait between two of its runs longer than that is a stretch in
// which the page was busy, as long as the wait less the 5 ms asked for. `busyWatch` runs in the page:
// a benchmark puts `BUSY_WATCH` at the head of a script it runs there and calls `busyWatch` in it.

/**
 * In the page: starts watching and answers the watch, whose figures grow as the page runs.
 * - `longest`, and `longestAt`, when it began: the longest stretch so far. Times are in ms, those
 *   of when something began from `origin` (the watch's start unless given).
 * - `stretches`: each stretch longer than `over` ms, as { at, ms, phase }.
 * - `phases`: { longest, at } of the stretches that began in each phase. The watch starts in the
 *   phase `phase`; `mark(name)` starts another, and a stretch under way at the mark stays in the
 *   phase it began in.
 * - `onTurn(busy, from, at)`, at each run of the timer, for what a benchmark notes itself: the
 *   stretch's length (0 or less when the page was free) and its start and end on the page's clock.
 * `stop()` ends the watch: the run still due notes the stretch under way (without `onTurn`), then
 * sets `ended`.
 */
export function busyWatch({ origin = performance.now(), over = Infinity, phase = '', onTurn = null } = {}) {
  const every = 5;
  const marks = [{ at: -Infinity, name: phase }];
  const watch = {
    origin,
    longest: 0,
    longestAt: 0,
    stretches: [],
    phases: {},
    running: true,
    ended: false,
    mark(name) {
      marks.push({ at: performance.now(), name });
    },
    stop() {
      watch.running = false;
      return watch;
    },
  };
  let last = performance.now();
  const tick = () => {
    const at = performance.now();
    const busy = at - last - every;
    let mark = marks.length - 1;
    while (marks[mark].at > last) mark -= 1;
    const name = marks[mark].name;
    const inPhase = (watch.phases[name] ??= { longest: 0, at: 0 });
    if (busy > watch.longest) {
      watch.longest = busy;
      watch.longestAt = last - origin;
    }
    if (busy > inPhase.longest) {
      inPhase.longest = busy;
      inPhase.at = last - origin;
    }
    if (busy > over) watch.stretches.push({ at: last - origin, ms: busy, phase: name });
    if (watch.running && onTurn) onTurn(busy, last, at);
    last = at;
    if (watch.running) setTimeout(tick, every);
    else watch.ended = true;
  };
  setTimeout(tick, every);
  return watch;
}

/** `busyWatch`'s source, to stand at the head of a script run in the page. */
export const BUSY_WATCH = busyWatch.toString();

/** Starts a watch in the page, for `stopBusyWatch`. */
export function startBusyWatch(session) {
  return session.execute(`${BUSY_WATCH}\nwindow.__busyWatch = busyWatch();\nreturn null;`);
}

/**
 * Stops the watch of `startBusyWatch`; answers the longest busy stretch in ms since it started. A
 * stretch under way is counted once the timer has run after it: wait a little before stopping.
 */
export function stopBusyWatch(session) {
  return session.execute('return window.__busyWatch.stop().longest;');
}
