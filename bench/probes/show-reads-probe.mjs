// Probe, not a benchmark: which reads of the page's geometry a long file's load makes inside the
// view's updates, and what each costs. Opens a generated file of PROBE_KB (1024) KB through the open
// command; while it loads, every call of the DOM's geometry, focus and selection interfaces made
// inside `updateState` is timed (the first read after the update changed the DOM pays the layout of
// everything the change made dirty). Prints, for the shows past PROBE_FROM blocks (2,000), the reads
// by call site (the bundle's functions, named by the text around them in web/dist), and for each
// show its update, the reads' share of it, its dearest read and the layout still left after it.
// PROBE_MODES=kept,left,forced has the shows that append take turns at keeping the scroll position
// as the view does, leaving it (and the layout) to the web engine, and leaving it with the layout
// forced at once; it then prints each mode's shows, blocks and update time in all, and how long the
// page was held from each show on (up to the first on-time run of a timer: other work of the page
// counts in, so only the update times compare well).
// Run under e2e/run.sh:
//   bash e2e/run.sh $PWD/build/scribbet bench/probes/show-reads-probe.mjs
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { keys, Session, waitFor } from '../../e2e/driver.mjs';
import { scriptAnswers } from '../../e2e/scripted-dialogs.mjs';
import { largeDocument } from '../../e2e/large-document.mjs';

const SIZE = Number(process.env.PROBE_KB ?? 1024) * 1024;
const FROM = Number(process.env.PROBE_FROM ?? 2000);
const MODES = (process.env.PROBE_MODES ?? 'kept').split(',');
const folder = join(process.env.SCRIBBET_E2E_WORK, 'probe');
const dist = new URL('../../web/dist/assets/', import.meta.url).pathname;

// In the page: wraps the interfaces that read geometry, focus or the selection; each call made while
// an update runs is noted with its time, and its call site when it took a millisecond or more.
function installProbe(modeList) {
  const probe = (window.__readsProbe = { started: performance.now(), updates: [], current: null, done: false });
  const view = window.__scribbetWindow.editor.view();
  const note = (label, call) =>
    function (...args) {
      const update = probe.current;
      if (!update) return call.apply(this, args);
      const at = performance.now();
      const result = call.apply(this, args);
      const ms = performance.now() - at;
      const site = ms >= 1 ? String(new Error().stack).split('\n').slice(1, 5).join(' < ') : '';
      update.reads.push({ label, ms, at: at - update.at, site });
      return result;
    };
  const method = (proto, name, label) => {
    const own = proto[name];
    if (typeof own === 'function') proto[name] = note(label, own);
  };
  const getter = (proto, name, label) => {
    const descriptor = Object.getOwnPropertyDescriptor(proto, name);
    if (!descriptor?.get) return;
    Object.defineProperty(proto, name, { ...descriptor, get: note(label, descriptor.get) });
  };
  for (const name of ['getBoundingClientRect', 'getClientRects', 'scrollIntoView']) method(Element.prototype, name, `Element.${name}`);
  for (const name of ['getBoundingClientRect', 'getClientRects']) method(Range.prototype, name, `Range.${name}`);
  for (const name of ['elementFromPoint', 'elementsFromPoint', 'caretRangeFromPoint', 'getSelection', 'hasFocus']) method(Document.prototype, name, `Document.${name}`);
  for (const name of ['collapse', 'setBaseAndExtent', 'addRange', 'removeAllRanges', 'extend', 'getRangeAt', 'modify']) method(Selection.prototype, name, `Selection.${name}`);
  for (const name of ['anchorNode', 'anchorOffset', 'focusNode', 'focusOffset', 'rangeCount', 'isCollapsed']) getter(Selection.prototype, name, `Selection.${name}`);
  for (const name of ['offsetHeight', 'offsetWidth', 'offsetTop', 'offsetLeft', 'offsetParent']) getter(HTMLElement.prototype, name, `HTMLElement.${name}`);
  for (const name of ['clientHeight', 'clientWidth', 'scrollTop', 'scrollLeft', 'scrollHeight', 'scrollWidth']) getter(Element.prototype, name, `Element.${name}`);
  method(HTMLElement.prototype, 'focus', 'HTMLElement.focus');
  const computed = window.getComputedStyle;
  window.getComputedStyle = note('getComputedStyle', computed);
  // PROBE_MODES: the shows that append take turns at these ways of keeping the scroll position:
  // 'kept' as the view does it, 'left' with the view's keeping off (the layout left to the web
  // engine), 'forced' with it off and the layout forced at once, in the update's task.
  const modes = probe.modes = modeList;
  let turn = 0;
  // From each show's start, when the page was next free: a timer asks to run every millisecond.
  const ticks = (probe.ticks = []);
  const tick = () => {
    ticks.push(performance.now());
    if (!probe.done) setTimeout(tick, 1);
  };
  setTimeout(tick, 1);
  const update = view.updateState;
  const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight').get;
  view.updateState = function (state) {
    const before = this.state.doc.childCount;
    const appends = before > 1 && state.doc.childCount > before && state.plugins === this.state.plugins;
    const mode = appends ? modes[turn++ % modes.length] : 'kept';
    const at = performance.now();
    const noted = (probe.current = { at: at - probe.started, started: at, mode, before, blocks: state.doc.childCount, reads: [] });
    noted.at = at;
    try {
      if (mode === 'kept') update.call(this, state);
      else {
        this.dom.style.overflowAnchor = 'auto';
        try {
          update.call(this, state);
        } finally {
          delete this.dom.style.overflowAnchor;
        }
        if (mode === 'forced') void height.call(this.dom);
      }
    } finally {
      probe.current = null;
    }
    noted.ms = performance.now() - at;
    noted.layout = 0;
    if (modeList.length === 1 && mode === 'kept') {
      const shown = performance.now();
      void height.call(view.dom);
      noted.layout = performance.now() - shown;
    }
    noted.at -= probe.started;
    probe.updates.push(noted);
  };
  probe.restore = () => {
    view.updateState = update;
    probe.done = true;
  };
  return { anchorProperty: typeof view.dom.style.overflowAnchor, anchorSupported: CSS.supports('overflow-anchor', 'auto'), focused: view.hasFocus() };
}

// The text of the bundle around a call site "file.js:line:column", to name a minified function.
const bundles = new Map();
function around(site) {
  const found = /([^/\s()]+\.js):(\d+):(\d+)/.exec(site);
  if (!found) return site.trim();
  const [, file, line, column] = found;
  if (!bundles.has(file)) {
    try {
      bundles.set(file, readFileSync(join(dist, basename(file)), 'utf8').split('\n'));
    } catch {
      bundles.set(file, null);
    }
  }
  const text = bundles.get(file)?.[Number(line) - 1];
  if (!text) return `${file}:${line}:${column}`;
  const at = Number(column) - 1;
  return `${file}:${column} …${text.slice(Math.max(0, at - 70), at + 50)}…`;
}

const session = await Session.start();
try {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  await session.waitForPage(30_000);
  const path = join(folder, 'probe.md');
  writeFileSync(path, largeDocument(SIZE));
  scriptAnswers(path);
  const facts = await session.execute(`${installProbe.toString()}; return installProbe(arguments[0]);`, MODES);
  console.log(`overflowAnchor on the style: ${facts.anchorProperty}, overflow-anchor supported: ${facts.anchorSupported}, editor focused: ${facts.focused}`);
  await session.pressKeys(keys.CTRL, 'o');
  await waitFor(() => session.execute('return window.__scribbetWindow.editor.view().state.doc.childCount > 1000 && !document.querySelector(".md-load-progress")'), 'the load', 300_000);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const { updates, ticks } = await session.execute('const p = window.__readsProbe; p.restore(); return { updates: p.updates, ticks: p.ticks };');
  const gaps = ticks.slice(1).map((at, i) => at - ticks[i]).sort((a, b) => a - b);
  console.log(`${ticks.length} timer runs, gaps: median ${gaps[gaps.length >> 1]?.toFixed(1)} ms, tenth ${gaps[Math.floor(gaps.length / 10)]?.toFixed(1)} ms`);
  // How long the page was held from each show's start: up to the first run of the timer that came
  // within 8 ms of the one before it (nested timers wait 4 ms at least), after the show.
  for (const update of updates) {
    let i = ticks.findIndex((at) => at > update.started);
    while (i > 0 && i < ticks.length && ticks[i] - ticks[i - 1] > 8) i += 1;
    update.held = i > 0 && i < ticks.length ? ticks[i - 1] - update.started : NaN;
  }
  const shows = updates.filter((update) => update.before >= FROM && update.blocks > update.before);
  const bySite = new Map();
  for (const show of shows) {
    for (const read of show.reads) {
      const key = `${read.label} ${read.site ? around(read.site.split(' < ')[1] ?? '') : '(under 1 ms)'}`;
      const entry = bySite.get(key) ?? { calls: 0, ms: 0, max: 0 };
      entry.calls += 1;
      entry.ms += read.ms;
      entry.max = Math.max(entry.max, read.ms);
      bySite.set(key, entry);
    }
  }
  const sum = (list, of) => list.reduce((total, one) => total + of(one), 0);
  const updateMs = sum(shows, (show) => show.ms);
  console.log(`${shows.length} shows past ${FROM} blocks: updates ${updateMs.toFixed(0)} ms, reads inside them ${sum(shows, (show) => sum(show.reads, (r) => r.ms)).toFixed(0)} ms, layout left after them ${sum(shows, (show) => show.layout).toFixed(0)} ms`);
  console.log('reads inside those updates, by call site (calls, total ms, longest ms):');
  for (const [key, entry] of [...bySite].sort((a, b) => b[1].ms - a[1].ms)) {
    console.log(`  ${String(entry.calls).padStart(5)} ${entry.ms.toFixed(0).padStart(6)} ${entry.max.toFixed(0).padStart(5)}  ${key}`);
  }
  if (MODES.length > 1) {
    console.log('by mode: shows, blocks added, update ms, page held from the show on ms (median, longest), held per show and per 100 blocks added');
    for (const mode of MODES) {
      const mine = shows.filter((show) => show.mode === mode);
      const held = mine.map((show) => show.held).filter(Number.isFinite).sort((a, b) => a - b);
      const added = sum(mine, (show) => show.blocks - show.before);
      const total = sum(held, (ms) => ms);
      console.log(
        `  ${mode.padEnd(7)} ${String(mine.length).padStart(3)} ${String(added).padStart(6)} ${sum(mine, (show) => show.ms).toFixed(0).padStart(6)} ` +
          `${total.toFixed(0).padStart(6)} (${(held[held.length >> 1] ?? NaN).toFixed(0)}, ${(held.at(-1) ?? NaN).toFixed(0)}) ${(total / Math.max(1, held.length)).toFixed(0)} ${((100 * total) / Math.max(1, added)).toFixed(1)}`,
      );
    }
  }
  console.log('each show: blocks before and after, update ms, reads ms, dearest read, layout left after it');
  for (const show of shows) {
    const dearest = show.reads.reduce((a, b) => (b.ms > a.ms ? b : a), { ms: 0, label: '-', at: 0 });
    console.log(
      `  ${show.mode.padEnd(7)}${String(show.before).padStart(6)} -> ${String(show.blocks).padStart(6)}: held ${show.held.toFixed(0).padStart(4)}, update ${show.ms.toFixed(0).padStart(4)}, reads ${sum(show.reads, (r) => r.ms).toFixed(0).padStart(4)}, ` +
        `dearest ${dearest.label} ${dearest.ms.toFixed(0)} ms at +${dearest.at.toFixed(0)} ms, layout after ${show.layout.toFixed(0)}`,
    );
  }
} finally {
  await session.end();
}
