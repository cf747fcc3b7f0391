import { Fragment, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import { redoDepth, undoDepth } from '@milkdown/kit/prose/history';
import { EditorState, NodeSelection, Selection, TextSelection, type Plugin, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { readInSlices, type BackgroundReader, type SliceListener } from './background-read';
import { setFilling, type Filling } from './filling-table';
import { readFromText } from '../core/html-reread';
import { afterFrame } from '../core/next-frame';
import { Hold } from '../core/hold';
import { noteStep } from '../core/step-timing';
import { ProgressBar } from './progress-bar';
import { dropTrailingSoftBreaks } from '../regions/shown-document';
import { flatSourceMap, type SourceMap } from '../save/source-map';

// Loading a long text without freezing the page: the background reader reads it, the page shows
// the opening blocks first and then builds the rest of the document a slice at a time, yielding
// between slices so that the window repaints and answers (readInSlices). The view takes no edit meanwhile
// (editGuard, long-edit.ts); the document is handed back whole, and only then becomes the editor's.

/** Texts at least this long are read in the background; shorter ones read faster on the page. */
export const BACKGROUND_READ_CHARS = 48 * 1024;

/** How much of the text the first screen is read from. */
const FIRST_SCREEN_CHARS = 12 * 1024;

/**
 * How much of the text the page reads itself for the first screen while the reader's workers start:
 * about a tall window's screenful. The page reads several times slower than a worker that has
 * read before, and holds its thread meanwhile; the rest of the opening comes with the first stretch.
 */
const PAGE_HEAD_CHARS = 4 * 1024;

/** Where the opening the page reads itself ends (see `PAGE_HEAD_CHARS`); 0 for none. */
export function pageHeadEnd(text: string): number {
  return firstScreenEnd(text, PAGE_HEAD_CHARS);
}

/**
 * How long one show of newly read blocks may keep the page, in milliseconds. A show costs what its
 * new blocks cost (the view leaves the blocks already shown alone), so the document is shown again
 * once the blocks read since the last show would take about this long, at the pace of the shows so far.
 */
const SHOW_MS = 150;
/** The fewest new blocks worth a show, and the cost of a block assumed before the first show. */
const MIN_SHOW_BLOCKS = 32;
const FIRST_BLOCK_MS = 1;
/** The blocks of the first show: the first the view makes, cold, at several times the cost of later ones. */
const FIRST_SHOW_BLOCKS = 8;
/**
 * A show adds at least this share of the blocks already shown. Whatever it adds, a show costs the
 * web engine a walk over every block shown (their layout and the paint after it), so shows of a
 * bounded size would make a long document's load grow with the square of its length; growing by a
 * share, those walks cost in all a bounded multiple of one walk per block, and the load grows with
 * the length.
 */
const MIN_GROWTH = 1 / 40;

/** When to show the blocks read so far, from what the earlier shows cost. */
export class ShowPace {
  private blockMs = FIRST_BLOCK_MS;

  /** How many new blocks one show takes, with `shown` blocks shown already. */
  size(shown: number): number {
    return Math.max(MIN_SHOW_BLOCKS, Math.floor(SHOW_MS / this.blockMs), Math.ceil(shown * MIN_GROWTH));
  }

  /** Whether `waiting` blocks not yet shown are worth a show after the `shown` ones. */
  due(waiting: number, shown: number): boolean {
    return waiting >= this.size(shown);
  }

  /** Notes that a show of `blocks` new blocks took `ms`; the estimate follows it halfway, so one slow show does not halve the next. */
  shown(blocks: number, ms: number): void {
    if (blocks > 0) this.blockMs = (this.blockMs + Math.max(ms, 1) / blocks) / 2;
  }
}

/**
 * The state after `tr`, with every plugin's state field applying it, but without the plugins'
 * filters and appended transactions: the blocks shown while loading are exactly those read, the
 * edit guard refuses every other change meanwhile, and no plugin may change them on the way in.
 */
function appendedState(state: EditorState, tr: Transaction): EditorState | null {
  // The state's own step behind `apply` (prosemirror-state keeps it on the prototype); without it
  // the caller makes a state anew.
  const inner = (state as unknown as { applyInner?: (tr: Transaction) => EditorState }).applyInner;
  return typeof inner === 'function' ? inner.call(state, tr) : null;
}

/**
 * Gives `view` a state whose document is the one shown with blocks (or a block's children) added at
 * its end, so that nothing shown moves. The editor library keeps the scroll position across an
 * update where the web engine has no scroll anchoring of its own (it asks `style.overflowAnchor` of
 * the editable element): it reads an element's box before the update, which lays out whatever
 * changed since the last frame, hit-tests the top of the viewport, and reads the box again after
 * the update, which lays out every block shown; it finds nothing moved. For such an update the
 * property stands on the style object, as an engine with scroll anchoring has it, and the new
 * blocks are laid out once, here. Not left to the web engine: it lays them out in a task right
 * after this one, at no less cost, which the pace of the shows would not see.
 */
function appendToView(view: EditorView, state: EditorState): void {
  const style = view.dom.style as unknown as { overflowAnchor?: string };
  if (style.overflowAnchor != null) {
    view.updateState(state);
    return;
  }
  style.overflowAnchor = 'auto';
  try {
    view.updateState(state);
  } finally {
    delete style.overflowAnchor;
  }
  void view.dom.offsetHeight;
}

/**
 * The selection `selection` (of a document shown while loading) stands for in `doc`, a document
 * that holds the same blocks from `offset` on, as far as they were shown: the user may move the
 * caret, or select, before the load ends, and the caret stays where they put it while the document
 * is shown anew. A selection at the start stays at the start (of `doc`, front matter included).
 */
export function carriedSelection(selection: Selection, doc: ProseNode, offset = 0): Selection {
  if (selection.eq(Selection.atStart(selection.$head.doc))) return Selection.atStart(doc);
  const at = (pos: number) => doc.resolve(Math.min(pos + offset, doc.content.size));
  if (selection instanceof NodeSelection) {
    const node = doc.nodeAt(selection.from + offset);
    if (node?.eq(selection.node) && NodeSelection.isSelectable(node)) return NodeSelection.create(doc, selection.from + offset);
  }
  if (selection instanceof TextSelection) return TextSelection.between(at(selection.anchor), at(selection.head));
  return Selection.near(at(selection.head));
}

/**
 * The state that makes a finished load the editor's: `shown`, the state the load ended on, when it
 * shows exactly `body` and nothing else happened in it but moves of the selection, with
 * `frontmatter` put first and the selection where the user left it (at the start of the document
 * when it was at the start of the body, as in a state made anew). Its plugins applied every show as
 * it came, so they hold what a state made anew would (`load.test.ts` compares them), and the view
 * has nothing to do but draw the front matter; a state made anew would have every plugin go over
 * the whole document once more, and the view compare every block with the new plugins'
 * decorations. Null where `shown` will not do; the caller then makes a state anew.
 */
export function loadedState(shown: EditorState, body: ProseNode, frontmatter: ProseNode | null, plugins: readonly Plugin[]): EditorState | null {
  if (shown.plugins.length !== plugins.length || shown.plugins.some((plugin, i) => plugin !== plugins[i])) return null;
  if (shown.storedMarks || undoDepth(shown) > 0 || redoDepth(shown) > 0 || !shown.doc.eq(body)) return null;
  const tr = shown.tr;
  if (frontmatter) tr.insert(0, frontmatter);
  tr.setSelection(carriedSelection(shown.selection, tr.doc, frontmatter?.nodeSize ?? 0));
  return appendedState(shown, readFromText(tr).setMeta('addToHistory', false));
}

/**
 * A top-level block of more children than this (a long list, a long table) is shown a group of its
 * children at a time, as the document is shown a group of blocks at a time: its first show holds it
 * with its first children, and later shows append children to it. Whole, it could keep the page
 * for seconds, as the view builds and the web engine lays out every child in one task.
 */
const SPLIT_CHILDREN = 64;

/** Whether `block` is shown a group of its children at a time rather than whole. */
function shownInGroups(block: ProseNode): boolean {
  return !block.isTextblock && !block.isAtom && block.childCount > SPLIT_CHILDREN;
}

/** How many parts `block` is shown in, each counted by the pace as one block: a child each, or the block whole. */
function partsOf(block: ProseNode): number {
  return shownInGroups(block) ? block.childCount : 1;
}

function childrenOf(block: ProseNode, from: number, to: number): ProseNode[] {
  const list: ProseNode[] = [];
  for (let i = from; i < to; i++) list.push(block.child(i));
  return list;
}

/** A kind of node as the view makes it: its type, and a code block's language. */
function kindOf(node: ProseNode): string {
  return node.type.name === 'code_block' ? `code_block ${String(node.attrs['language'] ?? '')}` : node.type.name;
}

/**
 * The kinds of node the view has made so far in one load. The first node of a kind is made cold (its
 * node view's code run for the first time, a code language or the math fonts set up) at many times
 * what later ones cost, so a show ends before a part that holds a kind not made yet: that part
 * opens the next show, with fewer parts beside it to share the cost with.
 */
export class MadeKinds {
  private readonly made = new Set<string>();

  /** Whether `node` itself is of a kind not made yet. */
  isNew(node: ProseNode): boolean {
    return !this.made.has(kindOf(node));
  }

  /** Notes `node` itself, not what it holds, as made. */
  noteOwn(node: ProseNode): void {
    this.made.add(kindOf(node));
  }

  /** Whether `part` holds a kind of node not made yet. */
  holdsNew(part: ProseNode): boolean {
    if (this.isNew(part)) return true;
    let found = false;
    part.descendants((node) => {
      if (found || node.isText) return false;
      if (!this.made.has(kindOf(node))) found = true;
      return !found;
    });
    return found;
  }

  /** Notes every kind of node `part` holds as made. */
  note(part: ProseNode): void {
    this.made.add(kindOf(part));
    part.descendants((node) => {
      if (node.isText) return false;
      this.made.add(kindOf(node));
      return true;
    });
  }
}

/**
 * How far the shows have come through a list of blocks: `block` blocks whole, then `child` children
 * of the next (a block shown in groups, begun but not whole). `parts` counts what was shown, each
 * part a block or a child of a block shown in groups.
 */
class ShowCursor {
  block = 0;
  child = 0;
  parts = 0;

  constructor(
    readonly list: readonly ProseNode[],
    private readonly kinds = new MadeKinds(),
  ) {}

  /** Whether every block of the list is shown, as far as it has been read. */
  get done(): boolean {
    return this.block >= this.list.length;
  }

  /** The parts of the list's first `blocks` blocks. */
  partsBefore(blocks: number): number {
    let parts = 0;
    for (let i = 0; i < Math.min(blocks, this.list.length); i++) parts += partsOf(this.list[i]!);
    return parts;
  }

  /**
   * Moves on by `count` parts, or to the end of the list, or up to a part that holds a kind of node
   * not made yet once `atLeast` parts are taken. Answers the children to append to the last block
   * shown (the one begun before) and the blocks to append after it, the last of them cut short when
   * it is shown in groups and not whole yet.
   */
  take(count: number, atLeast = 1): { inner: ProseNode[]; blocks: ProseNode[] } {
    const inner: ProseNode[] = [];
    const blocks: ProseNode[] = [];
    let left = count;
    // Whether enough parts are taken for a part of a new kind to end the show.
    const enough = (): boolean => count - left >= atLeast;
    while (left > 0 && !this.done) {
      const node = this.list[this.block]!;
      if (!shownInGroups(node)) {
        if (enough() && this.kinds.holdsNew(node)) break;
        this.kinds.note(node);
        blocks.push(node);
        this.block += 1;
        this.parts += 1;
        left -= 1;
        continue;
      }
      // The block begins with its first child, the two made together.
      if (enough() && ((this.child === 0 && this.kinds.isNew(node)) || this.kinds.holdsNew(node.child(this.child)))) break;
      this.kinds.noteOwn(node);
      let to = this.child;
      while (to < node.childCount && to - this.child < left) {
        const child = node.child(to);
        if (to > this.child && count - left + (to - this.child) >= atLeast && this.kinds.holdsNew(child)) break;
        this.kinds.note(child);
        to += 1;
      }
      if (this.child > 0) inner.push(...childrenOf(node, this.child, to));
      else blocks.push(cutShort(node, to));
      left -= to - this.child;
      this.parts += to - this.child;
      if (to === node.childCount) {
        this.block += 1;
        this.child = 0;
      } else {
        this.child = to;
      }
    }
    return { inner, blocks };
  }

  /**
   * Takes over what `shown` (the cursor of the blocks on screen) has shown, where `list` starts with
   * those very blocks: equal ones are replaced by the nodes shown, so that the view finds them
   * unchanged and the shows go on after them. Answers whether it did; where the blocks differ (a
   * block cut by the end of the first screen's text, say), nothing is taken over.
   */
  adopt(shown: ShowCursor, list: ProseNode[]): boolean {
    if (this.parts > 0 || list !== this.list || shown.block === 0 || shown.block > list.length) return false;
    const begun = shown.child > 0 ? shown.list[shown.block]! : null;
    if (begun && (shown.block >= list.length || !list[shown.block]!.eq(begun))) return false;
    for (let i = 0; i < shown.block; i++) if (list[i] !== shown.list[i] && !list[i]!.eq(shown.list[i]!)) return false;
    for (let i = 0; i < shown.block; i++) list[i] = shown.list[i]!;
    if (begun) list[shown.block] = begun;
    this.block = shown.block;
    this.child = shown.child;
    this.parts = shown.parts;
    return true;
  }

  /** The blocks shown so far, the last cut short when it is not whole yet. */
  shown(): ProseNode[] {
    const list = this.list.slice(0, this.block);
    if (this.child > 0) list.push(cutShort(this.list[this.block]!, this.child));
    return list;
  }

  /** The blocks shown, counting the one begun by the share of its children shown. */
  blocksShown(): number {
    return this.block + (this.child > 0 ? this.child / this.list[this.block]!.childCount : 0);
  }

  /** The table begun and not yet whole, at the end of `doc` (the document shown), kept out of sight until it is whole. */
  filling(doc: ProseNode): Filling | null {
    const node = this.child > 0 ? this.list[this.block]! : null;
    if (!node || node.type.spec['tableRole'] !== 'table' || !doc.lastChild) return null;
    return { pos: doc.content.size - doc.lastChild.nodeSize, rows: this.child, total: node.childCount, by: 'load' };
  }
}

/** `block` with only its first `count` children. */
function cutShort(block: ProseNode, count: number): ProseNode {
  return count >= block.childCount ? block : block.copy(Fragment.fromArray(childrenOf(block, 0, count)));
}

/** Where the first screen's text is cut: at a blank line, so that it ends between blocks. */
export function firstScreenEnd(text: string, around = FIRST_SCREEN_CHARS): number {
  if (text.length <= around * 2) return 0;
  const blank = text.indexOf('\n\n', around);
  return blank < 0 || blank > around * 2 ? 0 : blank + 1;
}

/** The blocks of the first screen read on the page; null when the opening cannot be read alone (the whole read then says why). */
function headOnPage(readHead: (head: string) => ProseNode, head: string): ProseNode[] | null {
  try {
    const blocks: ProseNode[] = [];
    readHead(head).forEach((block) => blocks.push(block));
    return blocks;
  } catch {
    return null;
  }
}

export interface LoadTarget {
  view: EditorView;
  /** The editor's state plugins, kept by every state shown while loading. */
  plugins: readonly Plugin[];
  /** The element the progress bar goes into. */
  root: HTMLElement;
  /** The pace of the shows; by default one learnt from this load's own shows. */
  pace?: ShowPace;
  /**
   * Reads the opening of the text (`pageHeadEnd`) into a body document on the page, for the first
   * screen, while the reader's workers start. Absent, the reader reads the first screen first.
   */
  readHead?: (head: string) => ProseNode;
}

/**
 * Where a background load stands: the text is being read; it is read to its end and the blocks
 * left are being shown; or the load failed (the reader, or a show), and shows no more.
 */
type LoadPhase = 'reading' | 'read' | 'failed';

/**
 * One load's shows, fed by the reader as a listener of `readInSlices`. The first screen's blocks
 * are shown a few at a time first (they are the first the view makes, cold, at several times the
 * cost of later ones), and stay until the blocks read have as many to show; then the blocks read
 * are shown in tasks of their own between the slices of reading, each taking about as many new
 * parts as the pace allows; once the read has ended, the rest likewise. A show waits until the
 * frame showing the last one is drawn, and runs apart from the next frame (whose layout it does in
 * part), so that neither holds the page for both.
 */
class BackgroundLoad implements SliceListener {
  private phase: LoadPhase = 'reading';
  /** The first failure of a show, raised once the read ends. */
  private showFailure: unknown = null;
  private readonly schema: Schema;
  private readonly pace: ShowPace;
  /** The blocks read so far. */
  private readonly nodes: ProseNode[] = [];
  /** The kinds of node made so far, by the first screen's shows and those of the blocks read. */
  private readonly kinds = new MadeKinds();
  private readonly shownCursor = new ShowCursor(this.nodes, this.kinds);
  /** The parts of the blocks read (a block, or a child of a block shown in groups). */
  private readParts = 0;
  /** The first screen's blocks, and how many it holds. */
  private opening = new ShowCursor([]);
  private openingCount = 0;
  /** The blocks of the whole text; the bar follows the blocks shown, not those read: the shows end the load. */
  private blockTotal = 0;
  /** The document last shown, when its blocks are the first of those read (not the first screen's). */
  private shownBlocks: ProseNode | null = null;
  /** The run of shows under way. */
  private showing: Promise<void> | null = null;
  /** Whether the view shows this load's blocks yet (until then it shows the document before). */
  private showedAny = false;

  constructor(
    private readonly target: LoadTarget,
    private readonly progress: ProgressBar,
  ) {
    this.schema = target.view.state.schema;
    this.pace = target.pace ?? new ShowPace();
  }

  /** The first screen's blocks, read ahead of the rest. */
  first(blocks: ProseNode[]): void {
    this.opening = new ShowCursor(blocks, this.kinds);
    this.openingCount = blocks.length;
    const started = performance.now();
    this.showMore(this.opening, FIRST_SHOW_BLOCKS);
    this.pace.shown(this.opening.parts, performance.now() - started);
    if (this.showDue()) void this.showWaiting();
  }

  /** More blocks read, of `total` in all; answers whether the reader goes on. */
  take(more: ProseNode[], total: number): boolean {
    this.nodes.push(...more);
    for (const node of more) {
      this.readParts += partsOf(node);
      // What the shown document of each block is, worked out as it arrives, so that the first
      // shown document of the whole (the save base) does not walk every block at once.
      dropTrailingSoftBreaks(node);
    }
    this.blockTotal = total;
    if (this.showDue()) void this.showWaiting();
    this.showProgress();
    return this.phase !== 'failed';
  }

  /** Once the read has ended: shows what is left, and answers the document read; rejects as a show failed. */
  async finish(): Promise<ProseNode> {
    if (this.phase === 'reading') this.phase = 'read';
    while (this.showDue() || this.showing) await this.showWaiting();
    if (this.showFailure) throw this.showFailure;
    if (this.nodes.length === 0) this.show(this.nodes);
    return this.documentOf(this.nodes);
  }

  /** The read failed: no show follows. */
  fail(): void {
    this.phase = 'failed';
  }

  private documentOf(nodes: ProseNode[]): ProseNode {
    return this.schema.topNodeType.create(null, nodes.length > 0 ? nodes : [this.schema.nodes['paragraph']!.create()]);
  }

  private show(nodes: ProseNode[], filling: Filling | null = null): void {
    const doc = this.documentOf(nodes);
    // Once this load shows its own blocks, the user may have moved the caret in them.
    const selection = this.showedAny ? carriedSelection(this.target.view.state.selection, doc) : undefined;
    const state = EditorState.create({ schema: this.schema, doc, selection, plugins: [...this.target.plugins] });
    this.target.view.updateState(filling ? (appendedState(state, setFilling(state.tr, filling)) ?? state) : state);
    this.shownBlocks = null;
    this.showedAny = true;
  }

  /**
   * Shows the next `count` parts of `cursor`'s blocks (the first screen's or those read): appended
   * to the document shown when that holds the parts before them, so that the plugins map their state
   * over the new parts only (a state made anew would have every plugin go over the whole document so
   * far, at every show). Children of a block begun before go at the end of that block, the last block shown.
   */
  private showMore(cursor: ShowCursor, count: number, atLeast = 1): void {
    const view = this.target.view;
    const state = view.state;
    const anew = cursor.parts === 0 || state.doc !== this.shownBlocks;
    const { inner, blocks } = cursor.take(count, atLeast);
    let appended: EditorState | null = null;
    if (!anew) {
      const tr = state.tr;
      if (inner.length > 0) tr.insert(tr.doc.content.size - 1, Fragment.fromArray(inner));
      if (blocks.length > 0) tr.insert(tr.doc.content.size, Fragment.fromArray(blocks));
      appended = appendedState(state, readFromText(setFilling(tr, cursor.filling(tr.doc))).setMeta('addToHistory', false));
    }
    if (appended) appendToView(view, appended);
    else {
      const nodes = cursor.shown();
      this.show(nodes, cursor.filling(this.schema.topNodeType.create(null, nodes)));
    }
    if (cursor.parts > 0) this.shownBlocks = view.state.doc;
  }

  private showProgress(): void {
    this.progress.show(this.blockTotal > 0 ? Math.min(1, this.shownCursor.blocksShown() / this.blockTotal) : null);
  }

  /** Whether the first screen has blocks left to show that those read do not have yet. */
  private openingDue(): boolean {
    return this.phase === 'reading' && !this.opening.done && this.nodes.length < this.openingCount;
  }

  private showDue(): boolean {
    if (this.phase === 'failed') return false;
    if (this.openingDue()) return true;
    const waiting = this.readParts - this.shownCursor.parts;
    if (this.phase === 'read') return waiting > 0;
    return this.nodes.length >= this.openingCount && this.pace.due(waiting, this.shownCursor.parts);
  }

  /** Shows while a show is due, a frame apart; one run at a time. */
  private showWaiting(): Promise<void> {
    this.showing ??= this.showRun()
      .catch((error: unknown) => {
        this.phase = 'failed';
        this.showFailure ??= error;
      })
      .finally(() => (this.showing = null));
    return this.showing;
  }

  private async showRun(): Promise<void> {
    await afterFrame();
    while (this.showDue()) {
      const cursor = this.openingDue() ? this.opening : this.shownCursor;
      const before = cursor.parts;
      const started = performance.now();
      if (cursor === this.opening) this.showMore(this.opening, this.pace.size(this.opening.parts));
      else this.showRead();
      this.pace.shown(cursor.parts - before, performance.now() - started);
      await afterFrame();
    }
  }

  /**
   * Shows more of the blocks read. They begin with those of the first screen: the view keeps those
   * it shows, and the shows go on after them. Where they differ, the first show of the blocks read
   * replaces the first screen, with at least as many blocks, the last of them at least begun.
   */
  private showRead(): void {
    const cursor = this.shownCursor;
    if (cursor.parts === 0 && this.target.view.state.doc === this.shownBlocks && cursor.adopt(this.opening, this.nodes)) {
      this.opening = new ShowCursor([], this.kinds);
      // Their shown documents worked out, as those of the blocks read were as they came.
      for (let i = 0; i <= Math.min(cursor.block, this.nodes.length - 1); i++) dropTrailingSoftBreaks(this.nodes[i]!);
    }
    const first = cursor.parts === 0 ? cursor.partsBefore(this.openingCount - 1) + 1 : 1;
    this.showMore(cursor, Math.max(first, this.pace.size(cursor.parts)), first);
    this.showProgress();
  }
}

/** While closed, the blocks read after the first screen of every load started meanwhile wait at it. */
const readsHold = new Hold();

/**
 * Holds the blocks read after the first screen, of the loads under way and to come, until the
 * answer is called, so that an end-to-end test sees the first screen of a load while the rest is
 * still to come for as long as it needs, whatever the machine's speed.
 */
export function holdReadBlocks(): () => void {
  return readsHold.close();
}

/** `reader`, or while reads are held, one whose reads hand on their blocks once they are released. */
function heldBack(reader: BackgroundReader): BackgroundReader {
  const held = readsHold.wait;
  if (!held) return reader;
  return {
    async read(text, listener, options) {
      const later: Array<[string, number]> = [];
      const result = await reader.read(text, { first: (blocks) => listener.first(blocks), blocks: (blocks, total) => later.push([blocks, total]) }, options);
      await held;
      for (const [blocks, total] of later) listener.blocks(blocks, total);
      return result;
    },
  };
}

/**
 * Reads `text` in the background and shows it in the view as it arrives. Resolves with the body
 * document and the source map of the text; the view then shows that document's blocks, in a state
 * that is not yet the editor's. Rejects when the reader fails; the view is then left as it is.
 */
export async function loadInBackground(reader: BackgroundReader, text: string, target: LoadTarget): Promise<{ doc: ProseNode; map: SourceMap }> {
  const progress = new ProgressBar(target.root, 'Loading the document');
  const load = new BackgroundLoad(target, progress);
  try {
    const onPage = target.readHead !== undefined && pageHeadEnd(text) > 0;
    const head = onPage ? pageHeadEnd(text) : firstScreenEnd(text);
    if (onPage) {
      // The workers are still starting: the page shows the opening first, and cuts the text for
      // them once that is drawn, each in a task of its own.
      const heading = performance.now();
      const opening = headOnPage(target.readHead!, text.slice(0, head));
      noteStep('load: first screen read on the page', heading);
      if (opening) load.first(opening);
      await afterFrame();
    }
    const asking = performance.now();
    const reading = readInSlices(heldBack(reader), target.view.state.schema, text, { head: onPage ? 0 : head, opening: head > 0 }, onPage ? { take: (nodes, total) => load.take(nodes, total) } : load);
    noteStep('load: reader asked', asking);
    const read = await reading;
    const doc = await load.finish();
    return { doc, map: read.map ?? flatSourceMap(text) };
  } catch (error) {
    load.fail();
    throw error;
  } finally {
    progress.end();
  }
}
