import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, type Plugin, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { readInSlices, type BackgroundReader, type ReadResult } from './background-read';
import { afterFrame } from './next-frame';
import { ProgressBar } from './progress-bar';
import { flatSourceMap, type SourceMap } from './save/source-map';

// Loading a long text without freezing the page: the background reader reads it, the page shows
// the opening blocks first and then builds the rest of the document a slice at a time, yielding
// between slices so that the window repaints and answers (readInSlices). The view takes no edit meanwhile
// (editGuard, long-edit.ts); the document is handed back whole, and only then becomes the editor's.

/** Texts at least this long are read in the background; shorter ones read faster on the page. */
export const BACKGROUND_READ_CHARS = 48 * 1024;

/** How much of the text the first screen is read from. */
const FIRST_SCREEN_CHARS = 12 * 1024;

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

/** Where the first screen's text is cut: at a blank line, so that it ends between blocks. */
export function firstScreenEnd(text: string, around = FIRST_SCREEN_CHARS): number {
  if (text.length <= around * 2) return 0;
  const blank = text.indexOf('\n\n', around);
  return blank < 0 || blank > around * 2 ? 0 : blank + 1;
}

export interface LoadTarget {
  view: EditorView;
  /** The editor's state plugins, kept by every state shown while loading. */
  plugins: readonly Plugin[];
  /** The element the progress bar goes into. */
  root: HTMLElement;
}

/**
 * Reads `text` in the background and shows it in the view as it arrives. Resolves with the body
 * document and the source map of the text; the view then shows that document's blocks, in a state
 * that is not yet the editor's. Rejects when the reader fails; the view is then left as it is.
 */
export async function loadInBackground(reader: BackgroundReader, text: string, target: LoadTarget): Promise<{ doc: ProseNode; map: SourceMap }> {
  const { view, plugins } = target;
  const schema = view.state.schema;
  const progress = new ProgressBar(target.root, 'Loading the document');
  // The document last shown, when its blocks are the first of those read (not the first screen's).
  let shownBlocks: ProseNode | null = null;
  const show = (nodes: ProseNode[]): void => {
    const doc = schema.topNodeType.create(null, nodes.length > 0 ? nodes : [schema.nodes['paragraph']!.create()]);
    view.updateState(EditorState.create({ schema, doc, plugins: [...plugins] }));
    shownBlocks = null;
  };
  // Shows blocks `from` to `to` of `list` (the first screen's or those read): appended to the
  // document shown when that holds the blocks before them, so that the plugins map their state over
  // the new blocks only (a state made anew would have every plugin go over the whole document so far,
  // at every show).
  const showUpTo = (list: ProseNode[], from: number, to: number): void => {
    const state = view.state;
    const appended =
      from === 0 || state.doc !== shownBlocks
        ? null
        : appendedState(state, state.tr.insert(state.doc.content.size, Fragment.fromArray(list.slice(from, to))).setMeta('addToHistory', false));
    if (appended) view.updateState(appended);
    else show(list.slice(0, to));
    if (to > 0) shownBlocks = view.state.doc;
  };

  const nodes: ProseNode[] = [];
  // The first screen, shown a few blocks at a time as well (its blocks are the first the view makes,
  // cold, at several times the cost of later ones); it stays until the whole document has as many
  // blocks to show.
  let opening: ProseNode[] = [];
  let openingShown = 0;
  let openingCount = 0;
  let shownCount = 0;
  let ended = false;
  let failed = false;
  let showFailure: unknown = null;
  const pace = new ShowPace();
  // The bar follows the blocks shown, not those read: the shows end the load.
  let blockTotal = 0;
  const showProgress = (): void => progress.show(blockTotal > 0 ? Math.min(1, shownCount / blockTotal) : null);
  const timedShow = (list: ProseNode[], from: number, to: number): void => {
    const started = performance.now();
    showUpTo(list, from, to);
    pace.shown(to - from, performance.now() - started);
  };
  const openingDue = (): boolean => !ended && openingShown < opening.length && nodes.length < openingCount;
  // The blocks read are shown in tasks of their own, between the slices of reading, each taking
  // about as many new blocks as the pace allows; once the read has ended, the rest likewise. A show
  // waits until the frame showing the last one is drawn, and runs apart from the next frame (whose
  // layout it does in part), so that neither holds the page for both.
  const showDue = (): boolean =>
    !failed && (openingDue() || (ended ? shownCount < nodes.length : nodes.length >= openingCount && pace.due(nodes.length - shownCount, shownCount)));
  let showing: Promise<void> | null = null;
  const showWaiting = (): Promise<void> =>
    (showing ??= (async () => {
      await afterFrame();
      while (showDue()) {
        if (openingDue()) {
          const count = Math.min(opening.length, openingShown + pace.size(openingShown));
          timedShow(opening, openingShown, count);
          openingShown = count;
        } else {
          const count = Math.min(nodes.length, Math.max(openingCount, shownCount + pace.size(shownCount)));
          timedShow(nodes, shownCount, count);
          shownCount = count;
          showProgress();
        }
        await afterFrame();
      }
    })()
      .catch((error: unknown) => {
        failed = true;
        showFailure ??= error;
      })
      .finally(() => (showing = null)));
  let read: ReadResult;
  try {
    read = await readInSlices(reader, schema, text, { head: firstScreenEnd(text) }, {
      first(blocks) {
        opening = blocks;
        openingCount = blocks.length;
        openingShown = Math.min(blocks.length, FIRST_SHOW_BLOCKS);
        timedShow(opening, 0, openingShown);
        if (showDue()) void showWaiting();
      },
      take(more, total) {
        nodes.push(...more);
        blockTotal = total;
        if (showDue()) void showWaiting();
        showProgress();
        return !failed;
      },
    });
    ended = true;
    while (showDue() || showing) await showWaiting();
    if (showFailure) throw showFailure;
    if (nodes.length === 0) show(nodes);
  } catch (error) {
    failed = true;
    throw error;
  } finally {
    progress.end();
  }
  const doc = schema.topNodeType.create(null, nodes.length > 0 ? nodes : [schema.nodes['paragraph']!.create()]);
  return { doc, map: read.map ?? flatSourceMap(text) };
}
