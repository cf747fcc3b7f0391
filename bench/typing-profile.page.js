// Page-side instrumentation: buckets of time per key.
(() => {
  if (window.__prof) return;
  const P = window.__prof = { keys: [], cur: null, stack: [], timers: [] };
  const now = () => performance.now();
  const add = (name, t) => { if (!P.cur) return; P.cur[name] = (P.cur[name] || 0) + t; };
  // Each key's own handling (until a task queued at the key runs) and the frame after it (until a
  // task queued in the frame runs: style, layout and paint included).
  document.addEventListener('keydown', () => {
    const key = P.cur = {};
    P.keys.push(key);
    const started = now();
    const handled = () => { key['key: handling'] = now() - started; };
    handled.__probe = true;
    setTimeout(handled, 0);
    const frame = () => {
      const at = now();
      const end = () => { key['key: frame'] = now() - at; };
      end.__probe = true;
      setTimeout(end, 0);
    };
    frame.__probe = true;
    requestAnimationFrame(frame);
  }, true);
  const timed = (name, fn) => function (...args) {
    const t0 = now(); P.stack.push(name);
    try { return fn.apply(this, args); } finally { P.stack.pop(); add(name, now() - t0); }
  };
  const built = window.__scribbetWindow;
  const view = built.editor.view();
  view.dispatch = timed('dispatch', view.dispatch.bind(view));
  view.updateState = timed('updateState', view.updateState.bind(view));
  // Inside the view's update: the document's view tree, the DOM observer and the DOM selection.
  const descProto = Object.getPrototypeOf(view.docView);
  for (const m of ['update', 'updateChildren', 'matchesNode', 'updateOuterDeco']) {
    if (descProto[m]) descProto[m] = timed('desc.' + m, descProto[m]);
  }
  for (const m of ['flush', 'stop', 'start', 'forceFlush', 'onSelectionChange']) {
    const o = view.domObserver;
    if (typeof o[m] === 'function') o[m] = timed('domObserver.' + m, o[m].bind(o));
  }
  if (view.domSel?.sync) view.domSel.sync = timed('domSel.sync', view.domSel.sync.bind(view.domSel));
  for (const m of ['scrollToSelection', 'updatePluginViews', 'coordsAtPos', 'domSelectionRange']) {
    const f = view[m];
    if (typeof f === 'function') view[m] = timed('view.' + m, f.bind(view));
  }
  const Proto = Object.getPrototypeOf(view.state);
  Proto.applyTransaction = timed('state.apply', Proto.applyTransaction);
  const keyOf = (p) => p.key || p.spec?.key?.key || '?';
  const views = view.pluginViews;
  let vi = 0;
  const owners = [...view.directPlugins, ...view.state.plugins].filter((p) => p.spec.view);
  for (const pv of views) {
    const name = 'pv:' + keyOf(owners[vi++] || {});
    if (pv.update) pv.update = timed(name, pv.update.bind(pv));
  }
  for (const p of view.state.plugins) {
    if (p.props.decorations) p.props.decorations = timed('deco:' + keyOf(p), p.props.decorations);
    for (const h of ['handleTextInput', 'handleKeyDown', 'handleKeyPress', 'handleDOMEvents']) {
      if (h === 'handleDOMEvents') continue;
      if (p.props[h]) p.props[h] = timed(h + ':' + keyOf(p), p.props[h]);
    }
    if (p.spec.appendTransaction) p.spec.appendTransaction = timed('append:' + keyOf(p), p.spec.appendTransaction);
    if (p.spec.filterTransaction) p.spec.filterTransaction = timed('filter:' + keyOf(p), p.spec.filterTransaction);
    if (p.spec.state && p.spec.state.apply) p.spec.state.apply = timed('field:' + keyOf(p), p.spec.state.apply);
  }
  // Geometry reads: forced style and layout.
  const geo = (obj, name, label) => {
    const orig = obj[name];
    if (typeof orig !== 'function') return;
    obj[name] = function (...args) {
      const t0 = now();
      try { return orig.apply(this, args); } finally { add('layout:' + label + ' in ' + (P.stack[P.stack.length - 1] || 'task'), now() - t0); }
    };
  };
  geo(Element.prototype, 'getBoundingClientRect', 'rect');
  geo(Element.prototype, 'getClientRects', 'rects');
  geo(Range.prototype, 'getBoundingClientRect', 'range-rect');
  geo(Range.prototype, 'getClientRects', 'range-rects');
  geo(Document.prototype, 'elementFromPoint', 'elementFromPoint');
  geo(Element.prototype, 'scrollIntoView', 'scrollIntoView');
  geo(window, 'getComputedStyle', 'computedStyle');
  for (const prop of ['offsetHeight', 'offsetWidth', 'offsetTop', 'offsetLeft', 'clientHeight', 'clientWidth']) {
    const d = Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop) || Object.getOwnPropertyDescriptor(Element.prototype, prop);
    if (!d || !d.get) continue;
    const owner = Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop) ? HTMLElement.prototype : Element.prototype;
    Object.defineProperty(owner, prop, { ...d, get() { const t0 = now(); try { return d.get.call(this); } finally { add('layout:' + prop + ' in ' + (P.stack[P.stack.length - 1] || 'task'), now() - t0); } } });
  }
  for (const prop of ['scrollTop']) {
    const d = Object.getOwnPropertyDescriptor(Element.prototype, prop);
    Object.defineProperty(Element.prototype, prop, { ...d, get() { const t0 = now(); try { return d.get.call(this); } finally { add('layout:' + prop + ' in ' + (P.stack[P.stack.length - 1] || 'task'), now() - t0); } } });
  }
  // Editor members the page's listeners call.
  for (const m of ['isModified', 'headings', 'plainText', 'activeHeading', 'revision', 'shownDocument', 'getMarkdown']) {
    if (built.editor[m]) built.editor[m] = timed('editor.' + m, built.editor[m]);
  }
  if (built.statusBar?.refresh) built.statusBar.refresh = timed('statusBar.refresh', built.statusBar.refresh.bind(built.statusBar));
  // Deferred work: timers, frames and idle callbacks that take long, labelled by their source text.
  const wrapSched = (name) => {
    const orig = window[name];
    if (!orig) return;
    window[name] = function (cb, ...rest) {
      if (typeof cb !== 'function' || cb.__probe) return orig.call(window, cb, ...rest);
      const label = name + ' ' + String(cb).slice(0, 140).replace(/\s+/g, ' ');
      const site = (new Error().stack || '').split('\n').slice(1, 4).map((l) => l.replace(/.*\//, '')).join(' < ');
      return orig.call(window, function (...a) {
        const t0 = now();
        P.stack.push(label);
        try { return cb.apply(this, a); } finally {
          P.stack.pop();
          const t = now() - t0;
          if (t > 3) P.timers.push({ label, site, t: Math.round(t * 10) / 10, key: P.keys.length });
          add('deferred:' + name, t);
        }
      }, ...rest);
    };
  };
  wrapSched('setTimeout'); wrapSched('requestAnimationFrame'); wrapSched('requestIdleCallback');
})();
