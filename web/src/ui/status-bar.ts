// The status bar at the foot of a document window: the word count of the document or of the
// selection, with a popup of further figures. Counting waits for a pause in typing and then for the
// page's idle time, so it never runs on every key stroke.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { pageSlices } from '../editor/core/next-frame';
import { plainTextOf } from '../editor/read/plain-text';
import { documentParts } from '../files/text-format';
import { countText, formatCount, joinedStats, readingTimeText, recountedStats, wordCountText, type CountedParts, type TextStats } from './count-text';

/** The figures of a counted text and whether it is a selection. */
export interface CountedStats {
  stats: TextStats;
  selection: boolean;
}

/** What the status bar counts and when the count may be stale. */
export interface StatusBarOptions {
  /** The page root the bar is appended to. */
  parent: HTMLElement;
  /** The figures of the text to count and whether it is a selection; a text read in the background comes later. */
  count: () => CountedStats | Promise<CountedStats>;
  /** True while the text changes without the editor's change events. */
  followsInput: () => boolean;
  /** Changes when the counted document is replaced. */
  version: () => string;
}

/** Pause after the last change before a count is asked for. */
const quietMs = 200;
/** Latest moment of the count after the pause, whether or not the page was idle. */
const idleTimeoutMs = 1000;

type IdleHandle = { cancel: () => void };

/** The page's next idle moment, at the latest after `timeout`; a short timer where the page has no idle callbacks. */
function whenIdle(win: Window, run: () => void, timeout: number): IdleHandle {
  if (typeof win.requestIdleCallback === 'function') {
    const id = win.requestIdleCallback(run, { timeout });
    return { cancel: () => win.cancelIdleCallback(id) };
  }
  const id = win.setTimeout(run, 1);
  return { cancel: () => win.clearTimeout(id) };
}

export class StatusBar {
  readonly element: HTMLElement;
  readonly button: HTMLButtonElement;
  readonly popup: HTMLElement;
  stats: TextStats | null = null;
  selection = false;
  version = '';
  timer: number | null = null;
  idle: IdleHandle | null = null;

  private readonly options: StatusBarOptions;
  private readonly win: Window;
  private readonly removers: (() => void)[] = [];
  private counts = 0;

  constructor(options: StatusBarOptions) {
    this.options = options;
    const doc = options.parent.ownerDocument;
    this.win = doc.defaultView ?? window;

    this.element = doc.createElement('footer');
    this.element.id = 'status-bar';
    this.popup = doc.createElement('div');
    this.popup.className = 'status-popup';
    this.popup.setAttribute('role', 'dialog');
    this.popup.setAttribute('aria-label', 'Word count');
    this.popup.hidden = true;
    this.button = doc.createElement('button');
    this.button.type = 'button';
    this.button.className = 'status-words';
    this.button.setAttribute('aria-haspopup', 'dialog');
    this.button.setAttribute('aria-expanded', 'false');
    this.button.title = 'Word count';
    this.element.append(this.popup, this.button);
    options.parent.append(this.element);

    this.button.addEventListener('mousedown', (event) => event.preventDefault());
    this.button.addEventListener('click', () => this.setPopupOpen(this.popup.hidden));

    const recountIfStale = () => {
      if (this.mayBeStale()) this.refresh();
    };
    this.listen(doc, 'selectionchange', recountIfStale);
    this.listen(doc, 'keyup', recountIfStale);
    this.listen(
      doc,
      'keydown',
      (event) => {
        if ((event as KeyboardEvent).key !== 'Escape' || this.popup.hidden) return;
        event.preventDefault();
        event.stopPropagation();
        this.setPopupOpen(false);
      },
      true,
    );
    this.listen(doc, 'mousedown', (event) => {
      if (!this.popup.hidden && !this.element.contains(event.target as Node)) this.setPopupOpen(false);
    });
  }

  /** Counts again after a pause and at the next idle moment. */
  refresh(): void {
    if (this.timer !== null) this.win.clearTimeout(this.timer);
    this.timer = this.win.setTimeout(() => {
      this.timer = null;
      if (this.idle !== null) return;
      this.idle = whenIdle(
        this.win,
        () => {
          this.idle = null;
          this.count();
        },
        idleTimeoutMs,
      );
    }, quietMs);
  }

  setVisible(visible: boolean): void {
    this.element.hidden = !visible;
    if (!visible) this.setPopupOpen(false);
  }

  isVisible(): boolean {
    return !this.element.hidden;
  }

  destroy(): void {
    if (this.timer !== null) this.win.clearTimeout(this.timer);
    this.timer = null;
    this.idle?.cancel();
    this.idle = null;
    for (const remove of this.removers.splice(0)) remove();
    this.element.remove();
  }

  private listen(target: EventTarget, type: string, listener: (event: Event) => void, capture = false): void {
    target.addEventListener(type, listener, capture);
    this.removers.push(() => target.removeEventListener(type, listener, capture));
  }

  private mayBeStale(): boolean {
    const selection = this.element.ownerDocument.getSelection();
    return (
      (selection !== null && !selection.isCollapsed) ||
      this.selection ||
      this.options.followsInput() ||
      this.options.version() !== this.version
    );
  }

  private count(): void {
    const counting = ++this.counts;
    const version = this.options.version();
    const take = ({ stats, selection }: CountedStats) => {
      // A count asked for later has the newer text.
      if (counting !== this.counts) return;
      this.stats = stats;
      this.selection = selection;
      this.version = version;
      this.render();
    };
    const counted = this.options.count();
    if (counted instanceof Promise) counted.then(take, (error: unknown) => console.error('Could not count the words', error));
    else take(counted);
  }

  private render(): void {
    const stats = this.stats;
    if (stats === null) return;
    const doc = this.element.ownerDocument;
    this.button.textContent = wordCountText(stats.words, this.selection);
    const title = doc.createElement('div');
    title.className = 'status-popup-title';
    title.textContent = this.selection ? 'Selection' : 'Document';
    const list = doc.createElement('dl');
    const rows: [string, string][] = [
      ['Words', formatCount(stats.words)],
      ['Characters', formatCount(stats.characters)],
      ['Characters (no spaces)', formatCount(stats.charactersWithoutSpaces)],
      ['Lines', formatCount(stats.lines)],
      ['Paragraphs', formatCount(stats.paragraphs)],
      ['Reading time', readingTimeText(stats.readingMinutes)],
    ];
    for (const [term, value] of rows) {
      const dt = doc.createElement('dt');
      dt.textContent = term;
      const dd = doc.createElement('dd');
      dd.textContent = value;
      list.append(dt, dd);
    }
    this.popup.replaceChildren(title, list);
  }

  private setPopupOpen(open: boolean): void {
    this.popup.hidden = !open;
    this.button.setAttribute('aria-expanded', String(open));
  }
}

/** The editor's side of the count: its plain text, its reading of a text, and change events. */
export interface CountedEditor {
  plainText(): { text: string; selection: boolean };
  /** The blocks of the plain text while nothing is selected, counted block by block. */
  plainTextBlocks?(): ProseNode[] | null;
  readDocument(markdown: string): Promise<ProseNode>;
  onChange(listener: () => void): void;
}

// A block's figures, kept while its node lives: an edit makes new nodes only for the blocks it
// touches, so a recount of a long document counts those alone. A long block that is no text block
// (a table, a list, a quote) is counted from its children's figures, kept alike, so that a key in
// one long block recounts the child it changed: in the plain text the children's texts stand
// between blank lines, across which no figure runs, so the figures add up.
const blockStats = new WeakMap<ProseNode, TextStats>();
const LONG_BLOCK = 4096;

/** The figures of a block's plain text (`plainTextOf`). */
export function statsOfBlock(block: ProseNode): TextStats {
  let stats = blockStats.get(block);
  if (!stats) {
    const long = !block.isTextblock && block.content.size > LONG_BLOCK;
    stats = long ? joinedStats(block.content.content.map(statsOfBlock)) : countText(plainTextOf(block));
    blockStats.set(block, stats);
  }
  return stats;
}

/** Counting new blocks (all of a long document just opened) yields to the page this often, in milliseconds. */
const COUNT_SLICE_MS = 30;

/**
 * Counts the blocks from `from` on that have no figures yet, yielding to the page between slices;
 * null when that took no yield.
 */
export function countedInSlices(blocks: readonly ProseNode[], from = 0, slices = pageSlices(COUNT_SLICE_MS)): Promise<void> | null {
  for (let i = from; i < blocks.length; i++) {
    if (blockStats.has(blocks[i]!)) continue;
    statsOfBlock(blocks[i]!);
    const turn = slices();
    if (turn) return turn.then(() => countedInSlices(blocks, i + 1, slices) ?? undefined);
  }
  return null;
}

/**
 * The figures of the editor's plain text and whether it is a selection; `last` keeps the blocks
 * counted last, whose figures the next count starts from.
 */
function editorCount(editor: CountedEditor, last: { counted: CountedParts<ProseNode> | null }): CountedStats | Promise<CountedStats> {
  const blocks = editor.plainTextBlocks?.() ?? null;
  if (blocks) {
    const sum = (): CountedStats => {
      const stats = recountedStats(last.counted, blocks, statsOfBlock);
      last.counted = { parts: blocks, stats };
      return { stats, selection: false };
    };
    const counting = countedInSlices(blocks);
    return counting ? counting.then(sum) : sum();
  }
  const { text, selection } = editor.plainText();
  return { stats: countText(text), selection };
}

/** The source view's side of the count. */
export interface CountedSourceMode {
  isActive(): boolean;
  text(): string;
  selectedText(): string;
}

/**
 * The window's status bar: counts the editor's plain text, or in source mode the source view's
 * selection or the plain text of the document its text reads as (so that both views count one
 * document alike), and recounts on every change of the editor.
 */
export function createStatusBar(
  parent: HTMLElement,
  editor: CountedEditor,
  sourceMode: () => CountedSourceMode | undefined,
  loadCount: () => number,
): StatusBar {
  const inSource = () => sourceMode()?.isActive() === true;
  // The source text last read and the figures of its plain text: moving the caret reads nothing again.
  let read: { source: string; plain: Promise<TextStats> } | null = null;
  const sourceStats = (source: string): Promise<TextStats> => {
    if (read?.source !== source) {
      const plain = editor.readDocument(documentParts(source).body).then((doc) => countText(plainTextOf(doc)));
      read = { source, plain };
      plain.catch(() => {
        if (read?.plain === plain) read = null;
      });
    }
    return read.plain;
  };
  const last: { counted: CountedParts<ProseNode> | null } = { counted: null };
  const bar = new StatusBar({
    parent,
    count: () => {
      const source = sourceMode();
      if (source === undefined || !source.isActive()) return editorCount(editor, last);
      const selected = source.selectedText();
      if (selected !== '') return { stats: countText(selected), selection: true };
      return sourceStats(source.text()).then((stats) => ({ stats, selection: false }));
    },
    followsInput: inSource,
    version: () => `${inSource() ? 'source' : 'editor'}:${loadCount()}`,
  });
  editor.onChange(() => bar.refresh());
  bar.refresh();
  return bar;
}
