// Where the page's time goes while a long file opens, for bench/shapes.mjs (SHAPES_DETAIL=1). From
// the start of the open on, the page notes each busy stretch over 200 ms (bench/busy-watch.mjs),
// each state the view is given (bench/view-updates.mjs: its update, the layout forced right after
// it, the blocks before and after), each JSON.parse of more than 100,000 characters and each frame;
// the report lists every long stretch with what began inside it, then the shows in all.
import { BUSY_WATCH } from './busy-watch.mjs';
import { VIEW_UPDATES } from './view-updates.mjs';

const LONG_STRETCH_MS = 200;
const LONG_PARSE_CHARS = 100_000;

/** Starts noting; call before the open. */
export function startOpenDetail(session) {
  return session.execute(
    `${BUSY_WATCH}
     ${VIEW_UPDATES}
     const [longStretch, longParse] = arguments;
     const view = window.__scribbetWindow.editor.view();
     const detail = window.__openDetail = { started: performance.now(), running: true, parses: [], frames: [] };
     const since = (at) => at - detail.started;
     detail.shows = noteViewUpdates(view, { origin: detail.started, layout: true });
     detail.restore = [() => detail.shows.restore()];
     const parse = JSON.parse;
     detail.restore.push(() => (JSON.parse = parse));
     JSON.parse = function (text, ...rest) {
       if (typeof text !== 'string' || text.length < longParse) return parse.call(this, text, ...rest);
       const at = performance.now();
       const value = parse.call(this, text, ...rest);
       detail.parses.push({ at: since(at), ms: performance.now() - at, chars: text.length });
       return value;
     };
     detail.watch = busyWatch({ origin: detail.started, over: longStretch });
     const frame = () => {
       detail.frames.push(since(performance.now()));
       if (detail.running) requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);
     return null;`,
    LONG_STRETCH_MS,
    LONG_PARSE_CHARS,
  );
}

/** Stops noting; answers what was noted. */
export function stopOpenDetail(session) {
  return session.execute(
    `const detail = window.__openDetail;
     detail.running = false;
     detail.watch.stop();
     for (const restore of detail.restore) restore();
     return { stretches: detail.watch.stretches, shows: detail.shows.updates, parses: detail.parses, frames: detail.frames.length };`,
  );
}

/** Prints the long stretches of an open of `ms` with what began in each, and the shows in all. */
export function printOpenDetail(name, detail, ms) {
  const within = (list, stretch) => list.filter((one) => one.at >= stretch.at && one.at <= stretch.at + stretch.ms);
  // The open's first update takes down the document shown before it; it is no show of blocks read.
  const replaces = (show) => show.blocks < show.before;
  const described = (show) =>
    replaces(show)
      ? `the ${show.before} blocks shown before replaced by ${show.blocks} (update ${show.ms.toFixed(0)} ms, layout ${show.layout.toFixed(0)} ms)`
      : `show of ${show.blocks - show.before} blocks after ${show.before} (update ${show.ms.toFixed(0)} ms, layout ${show.layout.toFixed(0)} ms)`;
  console.log(`  ${name}: open ${ms.toFixed(0)} ms, ${detail.frames} frames, ${detail.stretches.length} busy stretches over ${LONG_STRETCH_MS} ms`);
  for (const stretch of detail.stretches) {
    const shows = within(detail.shows, stretch).map(described);
    const parses = within(detail.parses, stretch).map((one) => `JSON.parse of ${(one.chars / 1e6).toFixed(2)} MB (${one.ms.toFixed(0)} ms)`);
    const after = stretch.at > ms ? ', after the load' : '';
    console.log(`    busy ${stretch.ms.toFixed(0)} ms from ${stretch.at.toFixed(0)} ms${after}: ${[...shows, ...parses].join(', ') || 'no show, no long parse'}`);
  }
  const sum = (values) => values.reduce((a, b) => a + b, 0);
  const shows = detail.shows.filter((show) => !replaces(show));
  const added = sum(shows.map((show) => show.blocks - show.before));
  const update = sum(shows.map((show) => show.ms));
  const layout = sum(shows.map((show) => show.layout));
  const longest = shows.reduce((a, b) => (b.ms + b.layout > a.ms + a.layout ? b : a), { ms: 0, layout: 0, blocks: 0, before: 0 });
  console.log(
    `    ${shows.length} shows of ${added} blocks: update ${update.toFixed(0)} ms, layout ${layout.toFixed(0)} ms (${((1000 * (update + layout)) / Math.max(added, 1)).toFixed(0)} us a block); ` +
      `longest ${(longest.ms + longest.layout).toFixed(0)} ms (${longest.blocks - longest.before} blocks after ${longest.before}); ` +
      `long parses ${detail.parses.length}, ${sum(detail.parses.map((one) => one.ms)).toFixed(0)} ms`,
  );
}
