// Where the busy stretches of a long table paste go, in the real program with xclip owning the
// clipboard: the page's timers, frames, dispatches, view updates and plug-in view updates are timed
// from the paste event until the frame after the whole table is in, and each stretch of the page of
// 100 ms or more is listed with what ran in it (timers of 30 ms or more, every dispatch, plug-in
// view updates of 2 ms or more, reads of geometry of 5 ms or more, where the web engine lays out
// what changed). Pastes the spreadsheet table as HTML, then as Markdown text.
// Usage: bash e2e/run.sh <path-to-scribbet> bench/probes/paste-end-probe.mjs (PASTE_TABLE_ROWS, PASTE_TABLE_ROUNDS)
import { join } from 'node:path';
import { keys, waitFor } from '../../e2e/driver.mjs';
import { offerClipboard as offer } from '../../e2e/x-clipboard.mjs';
import { BUSY_WATCH } from '../busy-watch.mjs';
import { markdownTable, measureInEmptyDocument, spreadsheet } from '../spreadsheet.mjs';

const ROWS = Number(process.env.PASTE_TABLE_ROWS ?? 5000);
const rounds = Number(process.env.PASTE_TABLE_ROUNDS ?? 2);
const folder = join(process.env.SCRIBBET_E2E_WORK, 'bench-paste-end');

// Installed once: wraps the page's timers, frames, the view's dispatch and update and every plug-in
// view's update, noting [start, ms, label] of each into window.__probe.events while it records.
const INSTALL = `
  const view = window.__scribbetWindow.editor.view();
  if (window.__probe) return null;
  const probe = (window.__probe = { on: false, start: 0, events: [] });
  const note = (label, from) => {
    if (!probe.on) return;
    const ms = performance.now() - from;
    probe.events.push([Math.round(from - probe.start), Math.round(ms * 10) / 10, label]);
  };
  const labelOf = (fn) => String(fn).replace(/\\s+/g, ' ').slice(0, 90);
  // \`fn\` timed: a call of \`least\` ms or more is noted under the label \`label\` gives for it.
  const timed = (fn, least, label) =>
    function (...args) {
      const from = performance.now();
      try {
        return fn.apply(this, args);
      } finally {
        if (performance.now() - from >= least) note(label.call(this, args), from);
      }
    };
  for (const name of ['setTimeout', 'requestAnimationFrame']) {
    const original = window[name].bind(window);
    window[name] = (fn, ...rest) => (typeof fn === 'function' ? original(timed(fn, 30, () => name + ': ' + labelOf(fn)), ...rest) : original(fn, ...rest));
  }
  // Reads of geometry, where the web engine lays out what changed.
  for (const name of ['getBoundingClientRect', 'getClientRects']) {
    Element.prototype[name] = timed(Element.prototype[name], 5, function () { return '      layout read: ' + name + ' of ' + this.nodeName; });
  }
  // Every plug-in's state update, appended transactions and decorations, timed from a state made
  // again with the same plug-ins (a state's fields take the update functions when it is made).
  const plugins = view.state.plugins;
  for (const plugin of plugins) {
    const name = plugin.key;
    const state = plugin.spec.state;
    if (state?.apply) state.apply = timed(state.apply, 2, () => '    state apply ' + name);
    if (plugin.spec.appendTransaction) plugin.spec.appendTransaction = timed(plugin.spec.appendTransaction, 2, () => '    appendTransaction ' + name);
    if (plugin.props.decorations) plugin.props.decorations = timed(plugin.props.decorations, 2, () => '    decorations ' + name);
  }
  view.updateState(view.state.reconfigure({ plugins }));
  view.dispatch = timed(view.dispatch.bind(view), 0, ([tr]) => 'dispatch (docChanged ' + tr.docChanged + ', steps ' + tr.steps.length + ', meta ' + Object.keys(tr.meta ?? {}).join(',') + ')');
  view.updateState = timed(view.updateState.bind(view), 0, () => '  updateState');
  const names = view.state.plugins.filter((p) => p.spec.view).map((p) => p.key);
  view.pluginViews.forEach((pluginView, i) => {
    if (pluginView.update) pluginView.update = timed(pluginView.update.bind(pluginView), 2, () => '    plugin view ' + (names[i] ?? i));
  });
  return null;`;

measureInEmptyDocument(folder, async (session) => {
  await session.execute(INSTALL);

  const pasteOnce = async () => {
    await session.execute(`${BUSY_WATCH}
      const view = window.__scribbetWindow.editor.view();
      view.dispatch(view.state.tr.delete(0, view.state.doc.content.size));
      view.focus();
      window.__paste = null;
      const [rows] = arguments;
      const probe = window.__probe;
      probe.events = [];
      const stretches = [];
      let start = null;
      const tableRows = () => {
        let count = 0;
        view.state.doc.forEach((child) => {
          if (child.type.name === 'table') count += child.childCount;
        });
        return count;
      };
      let whole = false;
      const watch = busyWatch({
        onTurn: (busy, from, at) => {
          if (start === null) return;
          if (busy >= 100) stretches.push([Math.round(from - start), Math.round(busy)]);
          if (!whole && tableRows() === rows && !document.querySelector('.md-table-filling-note')) {
            whole = true;
            // The unsaved-change check, which the change listeners run after a pause, timed at once.
            const checked = performance.now();
            window.__scribbetWindow.editor.isModified();
            probe.events.push([Math.round(checked - start), Math.round(performance.now() - checked), 'the unsaved-change check (timed by the probe)']);
            requestAnimationFrame(() => setTimeout(() => {
              watch.stop();
              probe.on = false;
              window.__paste = { whole: Math.round(at - start), stretches, events: probe.events };
            }, 300));
          }
        },
      });
      document.addEventListener('paste', () => {
        start = performance.now();
        probe.start = start;
        probe.on = true;
      }, { capture: true, once: true });
      return null;`, ROWS);
    await session.pressKeys(keys.CTRL, 'v');
    await waitFor(() => session.execute('return window.__paste'), 'the paste', 120_000);
    return session.execute('return window.__paste');
  };

  const report = (name, paste) => {
    console.log(`${name}: whole table in after ${paste.whole} ms; stretches of 100 ms or more, with what ran in them:`);
    for (const [at, ms] of paste.stretches) {
      console.log(`  at ${at} ms, ${ms} ms:`);
      for (const [from, took, label] of paste.events) {
        if (from + took >= at - 1 && from <= at + ms + 1 && (took >= 30 || label.startsWith('dispatch') || label.startsWith(' '))) {
          console.log(`    ${String(from).padStart(6)} +${String(took).padStart(6)}  ${label}`);
        }
      }
    }
    const late = paste.events.filter(([from]) => from >= paste.whole - 400);
    console.log(`  events in the last 400 ms before the whole table and after:`);
    for (const [from, took, label] of late) console.log(`    ${String(from).padStart(6)} +${String(took).padStart(6)}  ${label}`);
  };

  await offer('text/html', spreadsheet(ROWS));
  for (let i = 0; i < rounds; i += 1) report(`HTML paste ${i + 1}`, await pasteOnce());
  await offer('UTF8_STRING', markdownTable(ROWS - 1));
  for (let i = 0; i < rounds; i += 1) report(`Markdown paste ${i + 1}`, await pasteOnce());
});
