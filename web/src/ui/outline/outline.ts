// The outline: the side bar's tree of the document's headings. Branches collapse and expand, the
// keyboard moves through the shown rows, a click jumps to the heading, and the heading at the top
// of the visible text is marked while the user scrolls. The headings come from the editor, or in
// source mode from the source text itself.

import { matchHeadingIndex, sameHeadings } from '../../editor/blocks/toc/headings';
import { scanHeadings } from './scan-headings';

export interface OutlineEntry {
  level: number;
  text: string;
  /** The heading's position in the rendered editor, or its offset in the source text. */
  target: number;
}

export interface OutlineEditor {
  headings(): Array<{ level: number; text: string; pos: number }>;
  revealHeading(pos: number): void;
  activeHeading(): number;
  onChange(listener: () => void): void;
}

export interface OutlineSourceMode {
  isActive(): boolean;
  text(): string;
  topVisibleOffset(): number;
  revealOffset(offset: number): void;
  onTextChange(listener: () => void): void;
  onToggle(listener: () => void): void;
}

export interface OutlineSession {
  onDocument(listener: (event: { kind: string }) => unknown): unknown;
}

export interface OutlineOptions {
  panel: HTMLElement;
  editor: OutlineEditor;
  sourceMode: OutlineSourceMode;
  session?: OutlineSession;
  focusEditor: () => void;
}

/** Each entry's parent: the nearest earlier entry of a lower level, or -1. */
export function headingParents(entries: readonly { level: number }[]): number[] {
  const stack: number[] = [];
  return entries.map((entry, i) => {
    while (stack.length > 0 && entries[stack[stack.length - 1]].level >= entry.level) stack.pop();
    const parent = stack.length > 0 ? stack[stack.length - 1] : -1;
    stack.push(i);
    return parent;
  });
}

/** Collapse keys: level, text and the number of earlier entries with both the same. */
export function headingKeys(entries: readonly { level: number; text: string }[]): string[] {
  const seen = new Map<string, number>();
  return entries.map((entry) => {
    const base = `${entry.level}\u0000${entry.text}`;
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    return `${base}\u0000${count}`;
  });
}

/** Index of the last entry whose target is at or before `position` in a sorted list, or -1. */
function lastAtOrBefore(entries: readonly OutlineEntry[], position: number): number {
  let low = 0;
  let high = entries.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (entries[middle].target <= position) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

/** Frames pause in hidden web views: a wait for one never lasts longer than this. */
const FRAME_WAIT_MS = 50;

export class OutlinePanel {
  options: OutlineOptions;
  list: HTMLUListElement;
  empty: HTMLParagraphElement;
  entries: OutlineEntry[] = [];
  parents: number[] = [];
  rows: HTMLLIElement[] = [];
  collapsed = new Set<string>();
  source = false;
  sourceText = '';
  stale = true;
  active = -1;
  frame: number | null = null;
  hasChildren = new Set<number>();
  focusIndex = 0;
  private keys: string[] = [];
  private sourceEntries: OutlineEntry[] = [];

  constructor(options: OutlineOptions) {
    this.options = options;
    const doc = options.panel.ownerDocument;
    this.list = doc.createElement('ul');
    this.list.className = 'outline-list';
    this.list.setAttribute('aria-label', 'Outline');
    this.list.hidden = true;
    this.empty = doc.createElement('p');
    this.empty.className = 'sidebar-empty';
    this.empty.textContent = 'No headings';
    options.panel.replaceChildren(this.list, this.empty);

    this.list.addEventListener('click', (event) => {
      const target = event.target as HTMLElement;
      const row = target.closest<HTMLLIElement>('.outline-item');
      if (!row) return;
      const index = Number(row.dataset.index);
      if (target.closest('.outline-toggle')) this.toggle(index);
      else if (target.closest('.outline-entry')) this.jump(index);
    });
    this.list.addEventListener('keydown', (event) => this.key(event));
    this.list.addEventListener('focusin', (event) => {
      const row = (event.target as HTMLElement).closest<HTMLLIElement>('.outline-item');
      if (row && (event.target as HTMLElement).classList.contains('outline-entry')) this.setTabStop(Number(row.dataset.index), false);
    });
  }

  /** The document, its text or the mode changed. */
  changed(): void {
    this.stale = true;
    if (this.visible()) this.refresh();
  }

  /** The panel or one of its ancestors was shown or hidden. */
  shownChanged(): void {
    if (!this.visible()) return;
    if (this.stale) this.refresh();
    else this.updateActive();
  }

  refresh(): void {
    this.stale = false;
    const { source, entries } = this.read();
    if (source !== this.source || !sameHeadings(this.entries, entries)) this.render(entries, source);
    else this.entries = entries;
    this.updateActive();
  }

  /** The page scrolled: the active entry follows, once per frame. */
  scrolled(): void {
    if (this.frame !== null || !this.visible()) return;
    const win = this.options.panel.ownerDocument.defaultView;
    let done = false;
    const run = (): void => {
      if (done) return;
      done = true;
      if (timer !== null) clearTimeout(timer);
      this.frame = null;
      this.updateActive();
    };
    const timer: ReturnType<typeof setTimeout> | null = setTimeout(run, FRAME_WAIT_MS);
    this.frame = win?.requestAnimationFrame ? win.requestAnimationFrame(run) : 0;
  }

  toggle(index: number): void {
    const key = this.keys[index];
    if (key === undefined || !this.hasChildren.has(index)) return;
    if (this.collapsed.has(key)) this.collapsed.delete(key);
    else this.collapsed.add(key);
    this.applyCollapsed();
    const stop = this.rows[this.focusIndex];
    if (stop?.hidden) {
      const hadFocus = stop.contains(stop.ownerDocument.activeElement);
      this.setTabStop(this.shownAncestor(this.focusIndex), hadFocus);
    }
    this.mark(this.active);
  }

  jump(index: number): void {
    const shown = this.entries;
    const { source, entries } = this.read();
    const found = matchHeadingIndex(shown, index, entries);
    if (source !== this.source || !sameHeadings(shown, entries)) this.render(entries, source);
    else this.entries = entries;
    this.stale = false;
    if (found < 0) return;
    const target = entries[found].target;
    if (source) this.options.sourceMode.revealOffset(target);
    else this.options.editor.revealHeading(target);
    this.options.focusEditor();
    this.updateActive();
  }

  // ---- Internals ------------------------------------------------------------------------------

  /** Connected to the page, and neither it nor an ancestor hidden. */
  private visible(): boolean {
    const panel = this.options.panel;
    return panel.isConnected && panel.closest('[hidden]') === null;
  }

  private read(): { source: boolean; entries: OutlineEntry[] } {
    const mode = this.options.sourceMode;
    if (mode.isActive()) {
      const text = mode.text();
      if (text !== this.sourceText || !this.source) {
        this.sourceText = text;
        this.sourceEntries = scanHeadings(text).map((h) => ({ level: h.level, text: h.text, target: h.offset }));
      }
      return { source: true, entries: this.sourceEntries };
    }
    this.sourceText = '';
    return { source: false, entries: this.options.editor.headings().map((h) => ({ level: h.level, text: h.text, target: h.pos })) };
  }

  private render(entries: OutlineEntry[], source: boolean): void {
    const doc = this.list.ownerDocument;
    this.entries = entries;
    this.source = source;
    this.parents = headingParents(entries);
    this.keys = headingKeys(entries);
    const live = new Set(this.keys);
    for (const key of [...this.collapsed]) if (!live.has(key)) this.collapsed.delete(key);
    this.hasChildren = new Set(this.parents.filter((parent) => parent >= 0));
    const depth: number[] = [];
    this.rows = entries.map((entry, i) => {
      depth[i] = this.parents[i] < 0 ? 0 : depth[this.parents[i]] + 1;
      const row = doc.createElement('li');
      row.className = 'outline-item';
      row.dataset.index = String(i);
      row.dataset.level = String(entry.level);
      row.style.setProperty('--outline-depth', String(depth[i]));
      const toggle = doc.createElement('button');
      toggle.type = 'button';
      toggle.className = 'outline-toggle';
      toggle.tabIndex = -1;
      toggle.hidden = !this.hasChildren.has(i);
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = 'outline-entry';
      button.tabIndex = -1;
      button.textContent = entry.text;
      button.title = entry.text;
      row.append(toggle, button);
      return row;
    });
    const hadFocus = this.list.contains(doc.activeElement);
    this.list.replaceChildren(...this.rows);
    this.applyCollapsed();
    this.list.hidden = entries.length === 0;
    this.empty.hidden = entries.length > 0;
    this.active = -1;
    if (entries.length > 0) this.setTabStop(this.shownAncestor(Math.min(this.focusIndex, entries.length - 1)), hadFocus);
    else this.focusIndex = 0;
  }

  /** Hides the rows under a hidden or collapsed parent, and sets the toggles' state. */
  private applyCollapsed(): void {
    this.rows.forEach((row, i) => {
      const parent = this.parents[i];
      row.hidden = parent >= 0 && (this.rows[parent].hidden || this.collapsed.has(this.keys[parent]));
      const toggle = row.querySelector<HTMLButtonElement>('.outline-toggle')!;
      const expanded = !this.collapsed.has(this.keys[i]);
      toggle.setAttribute('aria-expanded', String(expanded));
      toggle.setAttribute('aria-label', expanded ? 'Collapse' : 'Expand');
    });
  }

  /** The index itself when its row is shown, else its nearest shown ancestor. */
  private shownAncestor(index: number): number {
    let at = index;
    while (at >= 0 && this.rows[at]?.hidden) at = this.parents[at];
    return at < 0 ? index : at;
  }

  private setTabStop(index: number, focus: boolean): void {
    this.focusIndex = index;
    this.rows.forEach((row, i) => {
      row.querySelector<HTMLButtonElement>('.outline-entry')!.tabIndex = i === index ? 0 : -1;
    });
    if (focus) this.rows[index]?.querySelector<HTMLButtonElement>('.outline-entry')?.focus();
  }

  private updateActive(): void {
    if (this.entries.length === 0) {
      this.mark(-1);
      return;
    }
    let index: number;
    if (this.source) {
      const mode = this.options.sourceMode;
      const text = mode.text();
      const top = mode.topVisibleOffset();
      const feed = text.indexOf('\n', top);
      index = lastAtOrBefore(this.entries, feed < 0 ? top : feed + 1);
    } else {
      index = this.options.editor.activeHeading();
    }
    this.mark(Math.min(index, this.entries.length - 1));
  }

  private mark(index: number): void {
    this.active = index;
    const shown = index >= 0 ? this.shownAncestor(index) : -1;
    this.rows.forEach((row, i) => {
      const button = row.querySelector<HTMLButtonElement>('.outline-entry')!;
      row.classList.toggle('active', i === shown);
      if (i === shown) button.setAttribute('aria-current', 'location');
      else button.removeAttribute('aria-current');
    });
    if (shown >= 0 && !this.list.contains(this.list.ownerDocument.activeElement)) this.setTabStop(shown, false);
  }

  private key(event: KeyboardEvent): void {
    if (event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
    const row = (event.target as HTMLElement).closest<HTMLLIElement>('.outline-item');
    if (!row) return;
    const index = Number(row.dataset.index);
    const shown = this.rows.map((r, i) => (r.hidden ? -1 : i)).filter((i) => i >= 0);
    const place = shown.indexOf(index);
    let target: number | null = null;
    switch (event.key) {
      case 'ArrowDown':
        target = shown[Math.min(place + 1, shown.length - 1)];
        break;
      case 'ArrowUp':
        target = shown[Math.max(place - 1, 0)];
        break;
      case 'Home':
        target = shown[0];
        break;
      case 'End':
        target = shown[shown.length - 1];
        break;
      case 'ArrowRight':
        if (this.hasChildren.has(index)) {
          if (this.collapsed.has(this.keys[index])) this.toggle(index);
          else target = index + 1;
        }
        break;
      case 'ArrowLeft':
        if (this.hasChildren.has(index) && !this.collapsed.has(this.keys[index])) this.toggle(index);
        else if (this.parents[index] >= 0) target = this.parents[index];
        break;
      default:
        return;
    }
    event.preventDefault();
    if (target !== null && target !== undefined) this.setTabStop(target, true);
  }
}

/** Builds the outline in its panel and wires it to the editor, source mode, session and page. */
export function createOutline(options: OutlineOptions): OutlinePanel {
  const outline = new OutlinePanel(options);
  const changed = () => outline.changed();
  options.editor.onChange(changed);
  options.sourceMode.onTextChange(changed);
  options.sourceMode.onToggle(changed);
  options.session?.onDocument((event) => {
    if (event.kind === 'loaded') changed();
  });
  const doc = options.panel.ownerDocument;
  const win = doc.defaultView;
  if (win && typeof win.MutationObserver === 'function') {
    const observer = new win.MutationObserver(() => outline.shownChanged());
    for (let node: HTMLElement | null = options.panel; node; node = node.parentElement) {
      observer.observe(node, { attributes: true, attributeFilter: ['hidden'] });
    }
  }
  doc.addEventListener(
    'scroll',
    (event) => {
      const within = options.panel.parentElement;
      if (within && event.target instanceof Node && within.contains(event.target)) return;
      outline.scrolled();
    },
    { capture: true, passive: true },
  );
  win?.addEventListener('resize', () => outline.scrolled());
  outline.changed();
  return outline;
}
