// Probe, not a benchmark: what one show of a long load costs whatever its size, and what in the
// page that cost belongs to. Opens a generated file of each size in PROBE_KB (256,1024) through the
// open command; once it has loaded, appends copies of blocks from its middle to the document shown,
// as a late show does (a state whose plugins' fields applied the append, given to the view the way
// the load's appendToView does, without the view's keeping of the scroll position), times
// the view's update, the layout forced right after it and the frame after that (from the frame's
// callback to the first task after it), then puts the document back. Each size of append
// (PROBE_BLOCKS: 1,300 blocks) runs under each condition in turn, one thing taken away at a time:
//   as-is          nothing taken away
//   blurred        the editor blurred and the page's selection emptied
//   no-spellcheck  spellcheck="false" on the editable element
//   not-editable   contenteditable="false" on it (the view still editable to the editor library)
//   no-observer    the editor library's DOM observer disconnected
//   no-plugin-views  the plugins' views not told of the update
//   invisible      visibility: hidden on the editable element (laid out, not painted)
//   block-parent   the editor's area laid out as a block instead of a flex column
//   own-layer      will-change: transform on the editable element (a compositing layer of its own)
//   fixed-height   the editable element held taller than its blocks, its height unchanged by an append
//   cv-auto        content-visibility: auto on every top-level block
//   bare-element   no editor at all: the same DOM, cloned into a plain editable element in the
//                  editor's place, the same nodes appended by hand
// Prints per condition the median of each part at each size and the fixed part (the median at the
// smallest size) beside its ratio to as-is; PROBE_ROUNDS (5) rounds, the conditions taking turns.
// Run under e2e/run.sh:
//   bash e2e/run.sh $PWD/build/scribbet bench/probes/show-cost-probe.mjs
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { keys, Session, waitFor } from '../../e2e/driver.mjs';
import { scriptAnswers } from '../../e2e/scripted-dialogs.mjs';
import { largeDocument } from '../../e2e/large-document.mjs';
import { median } from '../stats.mjs';

const SIZES = (process.env.PROBE_KB ?? '256,1024').split(',').map((kb) => Number(kb) * 1024);
const BLOCKS = (process.env.PROBE_BLOCKS ?? '1,300').split(',').map(Number);
const ROUNDS = Number(process.env.PROBE_ROUNDS ?? 5);
const CONDITIONS = (
  process.env.PROBE_CONDITIONS ?? 'as-is,blurred,no-spellcheck,not-editable,no-observer,no-plugin-views,block-parent,own-layer,invisible,fixed-height,cv-auto,bare-element'
).split(',');
const folder = join(process.env.SCRIBBET_E2E_WORK, 'show-cost');

// In the page: runs the trials and leaves the notes on window.__showCost.
function showCostProbe(conditions, sizes, rounds) {
  const view = window.__scribbetWindow.editor.view();
  const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight').get;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const base = view.state;
  const doc = base.doc;
  const middle = Math.floor(doc.childCount / 2);
  const copies = (count) => {
    const nodes = [];
    for (let i = 0; i < count; i++) {
      const node = doc.child((middle + i) % doc.childCount);
      nodes.push(node.type.create(node.attrs, node.content, node.marks));
    }
    return nodes;
  };
  const applied = (tr) => (typeof base.applyInner === 'function' ? base.applyInner(tr) : base.apply(tr));
  const states = new Map(sizes.map((count) => [count, applied(base.tr.insert(doc.content.size, copies(count)).setMeta('addToHistory', false))]));
  const domSizes = new Map(sizes.map((count) => [count, Array.from({ length: count }, (_, i) => view.dom.children[(middle + i) % view.dom.children.length])]));
  let style = null;
  let clone = null;
  let observerStart = null;
  let pluginViews = null;
  const spellcheck = view.dom.getAttribute('spellcheck');
  const toggles = {
    'as-is': [() => {}, () => {}],
    blurred: [
      () => {
        view.dom.blur();
        getSelection().removeAllRanges();
      },
      () => view.focus(),
    ],
    'no-spellcheck': [() => view.dom.setAttribute('spellcheck', 'false'), () => (spellcheck == null ? view.dom.removeAttribute('spellcheck') : view.dom.setAttribute('spellcheck', spellcheck))],
    'not-editable': [() => view.dom.setAttribute('contenteditable', 'false'), () => view.dom.setAttribute('contenteditable', 'true')],
    'no-observer': [
      () => {
        view.domObserver.stop();
        observerStart = view.domObserver.start;
        view.domObserver.start = () => {};
      },
      () => {
        view.domObserver.start = observerStart;
        view.domObserver.start();
      },
    ],
    'no-plugin-views': [
      () => {
        pluginViews = view.pluginViews;
        view.pluginViews = [];
      },
      () => (view.pluginViews = pluginViews),
    ],
    invisible: [() => (view.dom.style.visibility = 'hidden'), () => (view.dom.style.visibility = '')],
    'block-parent': [() => (view.dom.parentElement.style.display = 'block'), () => (view.dom.parentElement.style.display = '')],
    'own-layer': [() => (view.dom.style.willChange = 'transform'), () => (view.dom.style.willChange = '')],
    // The editable element taller than its blocks, so that an append below does not change its height.
    'fixed-height': [() => (view.dom.style.minHeight = `${view.dom.offsetHeight + 100000}px`), () => (view.dom.style.minHeight = '')],
    'cv-auto': [
      () => {
        style = document.createElement('style');
        style.textContent = '.ProseMirror > * { content-visibility: auto; contain-intrinsic-size: auto 1.5em; }';
        document.head.append(style);
      },
      () => style.remove(),
    ],
    'bare-element': [
      () => {
        clone = view.dom.cloneNode(true);
        view.dom.style.display = 'none';
        view.dom.after(clone);
        clone.focus();
      },
      () => {
        clone.remove();
        view.dom.style.display = '';
        view.focus();
      },
    ],
  };
  const notes = (window.__showCost = { trials: [], done: false, blocks: doc.childCount, error: null });
  const trial = async (condition, count) => {
    await frame();
    await frame();
    const started = performance.now();
    let added = null;
    if (condition === 'bare-element') {
      added = domSizes.get(count).map((node) => node.cloneNode(true));
      clone.append(...added);
    } else {
      // As the load's appendToView: the view's keeping of the scroll position left out.
      view.dom.style.overflowAnchor = 'auto';
      try {
        view.updateState(states.get(count));
      } finally {
        delete view.dom.style.overflowAnchor;
      }
    }
    const updated = performance.now();
    void height.call(condition === 'bare-element' ? clone : view.dom);
    const laidOut = performance.now();
    const drawn = await new Promise((resolve) =>
      requestAnimationFrame(() => {
        const drawing = performance.now();
        setTimeout(() => resolve(performance.now() - drawing), 0);
      }),
    );
    notes.trials.push({
      condition,
      count,
      update: updated - started,
      layout: laidOut - updated,
      frame: drawn,
      editable: (condition === 'bare-element' ? clone : view.dom).getAttribute('contenteditable'),
    });
    if (added) for (const node of added) node.remove();
    else view.updateState(base);
    void height.call(view.dom);
  };
  (async () => {
    for (let round = 0; round < rounds; round++) {
      for (let i = 0; i < conditions.length; i++) {
        const condition = conditions[(i + round) % conditions.length];
        const [on, off] = toggles[condition];
        on();
        await frame();
        await frame();
        try {
          for (const count of round % 2 ? [...sizes].reverse() : sizes) await trial(condition, count);
        } finally {
          off();
        }
      }
    }
  })()
    .catch((error) => (notes.error = String(error?.stack ?? error)))
    .finally(() => (notes.done = true));
  return { blocks: doc.childCount, focused: view.hasFocus(), spellcheck, editable: view.dom.getAttribute('contenteditable') };
}

// One program for each size: the trials leave the view's state apart from the editor's.
rmSync(folder, { recursive: true, force: true });
mkdirSync(folder, { recursive: true });
for (const size of SIZES) {
  const session = await Session.start();
  try {
    await session.waitForPage(30_000);
    const path = join(folder, `show-cost-${size / 1024}.md`);
    writeFileSync(path, largeDocument(size));
    scriptAnswers(path);
    await session.pressKeys(keys.CTRL, 'o');
    await waitFor(
      () => session.execute('return document.title.includes(arguments[0]) && window.__scribbetWindow.editor.view().state.doc.childCount > 100 && !document.querySelector(".md-load-progress")', `show-cost-${size / 1024}`),
      'the load',
      300_000,
    );
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const facts = await session.execute(`${showCostProbe.toString()}; return showCostProbe(...arguments);`, CONDITIONS, BLOCKS, ROUNDS);
    await waitFor(() => session.execute('return window.__showCost.done'), 'the trials', 600_000);
    const { trials, error } = await session.execute('return window.__showCost');
    if (error) throw new Error(error);
    console.log(`${size / 1024} KB: ${facts.blocks} blocks shown, editor focused ${facts.focused}, spellcheck ${facts.spellcheck}, contenteditable ${facts.editable}; ${ROUNDS} rounds`);
    console.log(`  condition         ${BLOCKS.map((count) => `${count} new: update layout frame`.padStart(32)).join('')}   fixed (layout+frame at ${BLOCKS[0]}) vs as-is`);
    const fixed = (condition) => {
      const mine = trials.filter((t) => t.condition === condition && t.count === BLOCKS[0]);
      return median(mine.map((t) => t.layout + t.frame));
    };
    const asIs = fixed('as-is');
    for (const condition of CONDITIONS) {
      const cells = BLOCKS.map((count) => {
        const mine = trials.filter((t) => t.condition === condition && t.count === count);
        const part = (name) => median(mine.map((t) => t[name])).toFixed(1).padStart(7);
        return `${part('update')}${part('layout')}${part('frame')}`.padStart(32);
      });
      const editable = [...new Set(trials.filter((t) => t.condition === condition).map((t) => t.editable))].join('/');
      console.log(`  ${condition.padEnd(17)} ${cells.join('')}   ${fixed(condition).toFixed(1).padStart(7)} ms ${(fixed(condition) / asIs).toFixed(2)}x  (contenteditable ${editable})`);
    }
  } finally {
    await session.end();
  }
}
