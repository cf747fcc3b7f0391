// Pastes too long for one task of the page. A long table goes in by steps (staged-paste.ts): the
// first with its first rows and its last one, the rest a group of rows a frame. HTML that may hold
// one is parsed, cut short and read over tasks of its own before that, and long Markdown text is
// first read by the background reader. Meanwhile the view takes no edit (long-edit.ts), and
// whatever reads the document finishes the paste at once, reading what is left on the page.

import { rootCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import { Fragment, Slice, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import { CellSelection } from '@milkdown/kit/prose/tables';
import type { EditorView } from '@milkdown/kit/prose/view';
import { errorText } from '../../errors';
import { readInSlices, type BackgroundReader, type ReadResult } from '../read/background-read';
import { yieldToPage } from '../core/next-frame';
import { ProgressBar } from '../read/progress-bar';
import { cellDepth } from '../core/table-model';
import { cleanBody, cleanPastedHtml, cleanTakenRows, parsePastedHtml } from './clean-html';
import { historyStep } from './history';
import { linkifyPasted } from './linkify';
import { LaterRows, PiecesApart } from './later-rows';
import { cutLongTable, mayHoldLongTable, neutralAncestor, parseRows, tableOfSlice, takeMiddleRows, withRows, type TakenRows } from './long-table';
import { applied, buildPaste, lineEnds, markdownSlice, pasteMeta, pasteParser, type BuiltPaste } from './paste-insert';
import { stagePaste } from './paste-stage';
import { collapseAllRegions } from './regions';
import type { ClipboardContent } from './service';
import { pasteInSteps, type StagedTable } from './staged-paste';
import { PieceQueue } from './piece-queue';
import { joinedTable, pieceRows, tablePieces, type TablePiece } from './table-pieces';

/**
 * Markdown text at least this long is read by the background reader. Shorter than a long load's
 * limit, since a table's rows take the reader some ten times as long as as much prose.
 */
export const BACKGROUND_PASTE_CHARS = 16 * 1024;

const readers = new WeakMap<Ctx, () => BackgroundReader | null>();

/** Gives the editor's pastes its background reader: null where the page has none. */
export function setPasteReader(ctx: Ctx, reader: () => BackgroundReader | null): void {
  readers.set(ctx, reader);
}

/**
 * Pastes Markdown text at the selection; true when it was inserted, or is being read to be. Long
 * text is read by the background reader, and goes in where the paste was asked for once read;
 * should the reader fail, the page reads it.
 */
export function pasteMarkdown(ctx: Ctx, view: EditorView, content: ClipboardContent): boolean {
  const text = lineEnds(content.text);
  const reader = text.length >= BACKGROUND_PASTE_CHARS ? (readers.get(ctx)?.() ?? null) : null;
  if (!reader) return pasteRead(ctx, view, content, markdownSlice(ctx, text));

  const asked = view.state;
  const progress = readingBar(ctx, view);
  /** Ends the wait; false when it had ended already. */
  const stopWaiting = (): boolean => {
    if (!stage.stop()) return false;
    progress.end();
    return true;
  };
  const insert = (slice: Slice, later: LaterRows | null = null): void => {
    if (!backToAskedPlace(view, asked)) {
      later?.close();
      return;
    }
    if (!later) {
      pasteRead(ctx, view, content, slice);
      return;
    }
    const long = longMarkdownTablePaste(ctx, view, content, slice, later);
    // A first step the view refused pastes nothing: the later pieces are not wanted either.
    if (long === false) later.close();
    if (long !== null) return;
    // Not by steps: the table goes in whole once its pieces are read, the view taking no edit meanwhile.
    // Whatever reads the document has it go in at once, and the paste whole that a piece apart begins as well.
    const wait = stagePaste(view, () => whole());
    const whole = (): void => {
      if (!wait.stop()) return;
      if (backToAskedPlace(view, asked)) pasteRead(ctx, view, content, slice, later);
      else later.close();
    };
    later.read().then(whole, whole);
  };
  // Whatever reads the document has the text read on the page, and a long table's later rows put in as well.
  const stage = stagePaste(view, () => {
    if (stopWaiting()) insert(markdownSlice(ctx, text));
  });

  const inCells = ((selection) => selection instanceof CellSelection || cellDepth(selection.$from) >= 0)(collapseAllRegions(ctx, asked).tr.selection);
  const readOnPage = (piece: string): readonly ProseNode[] => markdownSlice(ctx, piece).content.content;
  readPastedText(reader, asked.schema, text, () => stage.running, !inCells, readOnPage)
    .then(
      ({ nodes, later }) => {
        if (stopWaiting()) insert(Slice.maxOpen(Fragment.from(nodes)), later);
        else later?.close();
      },
      (error: unknown) => {
        if (!stopWaiting()) return;
        console.warn(`The background read of the pasted text failed; reading it on the page: ${errorText(error)}`);
        insert(markdownSlice(ctx, text));
      },
    )
    .catch((error: unknown) => console.error('Pasting failed', error));
  return true;
}

/** Pasted Markdown read: its top-level blocks, and the rows of a long table's later pieces when they come later. */
interface PastedText {
  nodes: ProseNode[];
  later: LaterRows | null;
}

/** The bar over the editor that shows pasted text being read. */
function readingBar(ctx: Ctx, view: EditorView): ProgressBar {
  // The editor's root element; never the editable element itself, whose content the view owns.
  const root = ctx.get(rootCtx);
  return new ProgressBar(root instanceof HTMLElement ? root : (view.dom.parentElement ?? view.dom.ownerDocument.body), 'Reading the pasted text');
}

/**
 * Reads pasted Markdown with the background reader, into its top-level blocks; `wanted` false
 * stops it. A long table alone is read in pieces, the workers taking them in turn (table-pieces.ts); where
 * the pieces do not join, it is read whole after all. When `early`, a table whose first piece
 * reads as one of even rows is answered as soon as that piece is read, its other rows to come,
 * and should one of those not read as rows of the first, the same join (or whole read) later.
 * Workers not warm yet (started for this paste) would answer only after loading their code: the
 * page reads the first pieces itself while they start (readPieces).
 */
async function readPastedText(
  reader: BackgroundReader,
  schema: Schema,
  text: string,
  wanted: () => boolean,
  early: boolean,
  readOnPage: (piece: string) => readonly ProseNode[],
): Promise<PastedText> {
  const readOne = async (one: BackgroundReader, piece: string, still = wanted): Promise<ProseNode[]> => {
    const nodes: ProseNode[] = [];
    await readInSlices(one, schema, piece, { paste: true }, {
      take(read) {
        if (!still()) return false;
        nodes.push(...read);
        return true;
      },
    });
    return nodes;
  };
  // Once the paste has gone in with the first piece, the others are wanted while its steps take them.
  let later: LaterRows | null = null;
  const still = (): boolean => (later ? later.wanted() : wanted());
  const readWhole = (): Promise<ProseNode[]> => readOne(reader, text, still);
  const workers = reader.workerReaders?.() ?? [];
  const pieces = workers.length > 1 ? tablePieces(text) : null;
  if (!pieces) return { nodes: await readWhole(), later: null };
  const { reads, onPage } = readPieces(pieces, workers, reader.warm?.() !== false, still, readOnPage, (one, piece) => readOne(one, piece, still));
  for (const read of reads) read.catch(() => undefined);
  /** Once every piece is read: the table they make, else the text read whole. */
  const joined = async (): Promise<ProseNode[]> => {
    const all = await Promise.all(reads).catch(() => null);
    if (!still()) return [];
    const table = all ? joinedTable(pieces, all) : null;
    if (table) return [table];
    console.warn('The pasted table did not read as one in pieces; reading it whole');
    return readWhole();
  };
  const firstRead = await reads[0]!.catch(() => null);
  if (!wanted()) return { nodes: [], later: null };
  const firstRows = firstRead && early ? pieceRows(pieces[0]!, firstRead, null, true) : null;
  if (firstRows) {
    later = new LaterRows(pieces.slice(1), reads.slice(1), firstRead![0]!, readOnPage, joined, onPage);
    return { nodes: firstRead!, later };
  }
  const nodes = await joined();
  return { nodes: wanted() ? nodes : [], later: null };
}

/**
 * Reads the pieces of a long table, each once, on the page or a worker as `PieceQueue` hands them
 * out, and answers each piece's blocks in order of the pieces. The page reads the first piece at
 * once when the workers are cold, and another, in a task of its own, at each call of `onPage`
 * (the paste's steps wait for rows) while none is warm: the page's reading holds its steps back,
 * so it reads only while they would wait. Each worker takes pieces as it is free; one whose read
 * failed takes no more, the piece being read on the page when taken (LaterRows). The workers read
 * at once, but their blocks are turned into nodes on the page a piece after another, so that the
 * page runs one slice of that work at a time.
 */
function readPieces(
  pieces: readonly TablePiece[],
  workers: readonly BackgroundReader[],
  warm: boolean,
  still: () => boolean,
  readOnPage: (piece: string) => readonly ProseNode[],
  readOne: (one: BackgroundReader, piece: string) => Promise<ProseNode[]>,
): { reads: Array<Promise<ProseNode[]>>; onPage(): void } {
  const queue = new PieceQueue(pieces.length, warm);
  const settles: Array<{ resolve(nodes: ProseNode[]): void; reject(error: unknown): void }> = [];
  const reads = pieces.map(
    () =>
      new Promise<ProseNode[]>((resolve, reject) => {
        settles.push({ resolve, reject });
      }),
  );
  for (const read of reads) read.catch(() => undefined);
  /** Whether each piece's turn into nodes has come: every piece before it has its blocks. */
  const turns = reads.map((_, i) => (i === 0 ? Promise.resolve() : reads[i - 1]!.then(() => undefined, () => undefined)));
  /** Settles the pieces not taken yet: empty once the paste no longer wants them, else failed (read on the page when taken). */
  const drain = (error?: unknown): void => {
    for (let i = queue.forWorker(0, true); i !== null; i = queue.forWorker(0, true)) {
      if (error === undefined) settles[i]!.resolve([]);
      else settles[i]!.reject(error);
    }
  };

  let pageReading = false;
  const pageRead = async (): Promise<void> => {
    const i = pageReading ? null : queue.forPage();
    if (i === null) return;
    pageReading = true;
    await yieldToPage();
    const settle = settles[i]!;
    try {
      settle.resolve(still() ? [...readOnPage(pieces[i]!.text)] : []);
    } catch (error) {
      settle.reject(error);
    } finally {
      pageReading = false;
    }
    if (!still()) drain();
  };
  const held = workers.map(() => 0);
  const answered = workers.map(() => false);
  const failed = workers.map(() => false);
  const feed = (): void => {
    if (!still()) return drain();
    let sent = true;
    while (sent) {
      sent = false;
      workers.forEach((worker, w) => {
        const i = failed[w] ? null : queue.forWorker(held[w]!, answered[w]!);
        if (i === null) return;
        sent = true;
        held[w]! += 1;
        const settle = settles[i]!;
        const before = turns[i]!;
        // Its blocks are held until every piece before it has its own, then turned into nodes.
        const inTurn: BackgroundReader = {
          async read(pieceText, listener, options) {
            const kept: Array<[string, number]> = [];
            let result: ReadResult;
            try {
              result = await worker.read(pieceText, { first: () => undefined, blocks: (blocks, total) => kept.push([blocks, total]) }, options);
              answered[w] = true;
              queue.answered();
            } catch (error) {
              failed[w] = true;
              // With no worker left, the pieces nobody took are read on the page as they are wanted.
              if (failed.every(Boolean)) drain(error);
              throw error;
            } finally {
              held[w]! -= 1;
              feed();
            }
            await before;
            for (const [blocks, total] of kept) listener.blocks(blocks, total);
            return result;
          },
        };
        readOne(inTurn, pieces[i]!.text).then(settle.resolve, settle.reject);
      });
    }
  };
  void pageRead();
  feed();
  return { reads, onPage: () => void pageRead() };
}

/**
 * Pastes read Markdown: its longest table by steps when that is long, else all at once. With
 * `later`, the slice is a table's first piece, pasted at once with the other rows `later` gives
 * (those not read yet read on the page), or whole by `pasteApart` where those do not join it.
 */
function pasteRead(ctx: Ctx, view: EditorView, content: ClipboardContent, slice: Slice, later: LaterRows | null = null): boolean {
  const long = later ? null : longMarkdownTablePaste(ctx, view, content, slice, null);
  if (long !== null) return long;
  if (later) {
    // Not by steps after all: the table whole, its later pieces read on the page where not yet read.
    try {
      slice = new Slice(Fragment.from(withRows(slice.content.firstChild!, later.take(later.remaining()))), slice.openStart, slice.openEnd);
    } catch (error) {
      if (!(error instanceof PiecesApart)) throw error;
      pasteApart(ctx, view, content, later);
      return true;
    }
  }
  const built = buildPaste(ctx, view.state, 'markdown', content, null, slice);
  return built ? applied(view, pasteMeta(built.tr)) : false;
}

/**
 * Pastes read Markdown whose longest top-level table is long in steps, as long HTML tables are:
 * the table goes in with its first rows and its last one, the rest a group of rows a frame. Answers
 * null where the table would not go in as a table of its own (into cells) or not as it was read.
 */
function longMarkdownTablePaste(ctx: Ctx, view: EditorView, content: ClipboardContent, slice: Slice, later: LaterRows | null): boolean | null {
  const state = view.state;
  const { selection } = collapseAllRegions(ctx, state).tr;
  if (selection instanceof CellSelection || cellDepth(selection.$from) >= 0) return null;
  let longest: ProseNode | null = null;
  let at = -1;
  slice.content.forEach((node, _offset, i) => {
    if (node.type.spec['tableRole'] === 'table' && node.childCount > (longest?.childCount ?? 0)) {
      longest = node;
      at = i;
    }
  });
  const table = longest as ProseNode | null;
  const cut = table ? cutLongTable(table) : null;
  if (!table || !cut) return null;
  // Its place among the slice's tables, as tableOfSlice counts them.
  let index = -1;
  let seen = 0;
  slice.content.descendants((node) => {
    if (index >= 0) return false;
    if (node.type.spec['tableRole'] === 'table') {
      if (node === table) index = seen;
      seen++;
      return false;
    }
    return !node.isTextblock;
  });
  const short = new Slice(slice.content.replaceChild(at, cut.table), slice.openStart, slice.openEnd);
  const built = buildPaste(ctx, state, 'markdown', content, null, short);
  const pos = built ? placedTable(built, index) : null;
  if (!built || pos === null) return null;
  let next = 0;
  const own = (): number => cut.rows.length - next;
  const staged: StagedTable = {
    pos,
    remaining: () => own() + (later?.remaining() ?? 0),
    read(count: number): ProseNode[] {
      const group = cut.rows.slice(next, next + count);
      next += group.length;
      return later && group.length < count ? [...group, ...later.take(count - group.length)] : group;
    },
  };
  if (later) {
    staged.ready = () => own() + later.ready();
    staged.more = () => later.more();
    staged.whole = (error) => {
      if (!(error instanceof PiecesApart)) {
        later.close();
        return false;
      }
      pasteApart(ctx, view, content, later);
      return true;
    };
  }
  return pasteInSteps(view, pasteMeta(built.tr), staged, () => historyStep(ctx, view, 'undo'));
}

/**
 * Pastes the text whole where a later piece of its long table did not read as rows of the first
 * (`later.take` threw PiecesApart; the steps that put in the first rows were taken back): once
 * every piece is read, the table they make, or else the text read whole, both off the page, goes
 * in as a table read whole would (by steps where it is long and its rows as wide as its header).
 * Until then the view takes no edit, and whatever reads the document has the text read on the
 * page and pasted at once.
 */
function pasteApart(ctx: Ctx, view: EditorView, content: ClipboardContent, later: LaterRows): void {
  console.warn('A piece of the pasted table did not read as rows of the first; pasting it whole');
  const asked = view.state;
  const progress = readingBar(ctx, view);
  const onPage = (): Slice => markdownSlice(ctx, lineEnds(content.text));
  // Whatever reads the document has the text read on the page, and a long table's steps put in as well.
  const wait = stagePaste(view, () => land(onPage));
  const land = (slice: () => Slice): void => {
    if (!wait.stop()) return;
    progress.end();
    later.close();
    if (backToAskedPlace(view, asked)) pasteRead(ctx, view, content, slice());
  };
  later
    .whole()
    .then(
      (nodes) => land(() => Slice.maxOpen(Fragment.from(nodes))),
      (error: unknown) => {
        console.warn(`The background read of the pasted text failed; reading it on the page: ${errorText(error)}`);
        land(onPage);
      },
    )
    .catch((error: unknown) => console.error('Pasting failed', error));
}

/**
 * Puts the selection back where a paste read over later tasks was asked for, should the caret have
 * moved meanwhile; false (nothing to paste into) once the view is gone or holds another document.
 */
function backToAskedPlace(view: EditorView, asked: EditorState): boolean {
  if (view.isDestroyed) return false;
  if (view.state.doc !== asked.doc) {
    console.warn('The document was replaced while the pasted text was read; nothing was pasted');
    return false;
  }
  if (!view.state.selection.eq(asked.selection)) view.dispatch(view.state.tr.setSelection(asked.selection));
  return true;
}

/**
 * Pastes HTML whose longest table is long in steps, without holding the page: the paste event only
 * notes where the paste goes, and from then on the view takes no edit, as while the table's rows
 * come in. In tasks of their own, the HTML is parsed; its longest table cut down to its first rows
 * and its last one; the rest cleaned and read; then the table goes in with those rows, the others a
 * group of rows a frame (staged-paste.ts). Answers null, at once, where the paste would not be a
 * table of its own (into cells) or the HTML is too short to hold a long table; HTML whose table
 * turns out short, or whose rows might not read alone as in place, is pasted whole once that is
 * known.
 */
export function longTablePaste(ctx: Ctx, view: EditorView, content: ClipboardContent): boolean | null {
  const asked = view.state;
  const { selection } = collapseAllRegions(ctx, asked).tr;
  if (selection instanceof CellSelection || cellDepth(selection.$from) >= 0) return null;
  if (!mayHoldLongTable(content.html)) return null;

  // Whatever reads the document has every part done at once, and the table's later rows put in as well.
  const stage = stagePaste(view, () => {
    while (stage.running) nextPart();
  });
  /** The cleaned HTML pasted whole, as a short table is. */
  const atOnce = (body: HTMLElement): void => {
    stage.stop();
    if (!backToAskedPlace(view, asked)) return;
    const built = buildPaste(ctx, view.state, 'html', content, body);
    if (built) applied(view, pasteMeta(built.tr));
  };

  let body: HTMLElement;
  let taken: TakenRows | null = null;
  let first: { built: BuiltPaste; staged: StagedTable } | null = null;
  const parts: Array<() => void> = [
    () => {
      body = parsePastedHtml(content.html);
    },
    () => {
      taken = takeMiddleRows(body);
      if (!taken) {
        cleanBody(body);
        atOnce(body);
      }
    },
    () => {
      const table = cleanBody(body, taken);
      const parser = pasteParser(asked.schema);
      let neutral = table !== null;
      for (let parent = table?.parentElement; neutral && parent && parent !== body; parent = parent.parentElement) neutral = neutralAncestor(parser, parent);
      if (!backToAskedPlace(view, asked)) {
        stage.stop();
        return;
      }
      const built = neutral ? buildPaste(ctx, view.state, 'html', content, body) : null;
      const staged = built ? stagedTable(built, taken!, Array.from(body.querySelectorAll<Element>('table')).indexOf(table!), asked.schema) : null;
      if (built && staged) first = { built, staged };
      // Its rows were taken out: the HTML is read again, whole.
      else atOnce(cleanPastedHtml(content.html));
    },
    () => {
      // The step was built on this document; the selection it puts the table at is its own.
      stage.stop();
      if (backToAskedPlace(view, asked)) pasteInSteps(view, pasteMeta(first!.built.tr), first!.staged, () => historyStep(ctx, view, 'undo'));
    },
  ];
  let next = 0;
  const nextPart = (): void => {
    if (view.isDestroyed) {
      stage.stop();
      return;
    }
    parts[next++]!();
    if (next === parts.length) stage.stop();
  };
  const run = async (): Promise<void> => {
    while (stage.running) {
      await yieldToPage();
      if (!stage.running) return;
      nextPart();
    }
  };
  run().catch((error: unknown) => stage.fail(error));
  return true;
}

/** The range of `tr`'s document that its steps from `first` on wrote. */
function insertedRange(tr: Transaction, first: number): { from: number; to: number } | null {
  let from = Number.POSITIVE_INFINITY;
  let to = Number.NEGATIVE_INFINITY;
  for (let i = first; i < tr.mapping.maps.length; i++) {
    const map = tr.mapping.maps[i]!;
    if (from <= to) {
      from = map.map(from, -1);
      to = map.map(to, 1);
    }
    map.forEach((_oldFrom, _oldTo, newFrom, newTo) => {
      from = Math.min(from, newFrom);
      to = Math.max(to, newTo);
    });
  }
  return from <= to ? { from, to } : null;
}

/**
 * Where the paste put the cut-short table in the document: among the tables the paste wrote, the
 * one at the same place as in the slice, with as many rows, the same text in its last two. Null
 * when the paste did not write the slice's tables as they are.
 */
function placedTable(built: BuiltPaste, index: number): number | null {
  const parsed = index < 0 ? null : tableOfSlice(built.slice, index);
  const range = insertedRange(built.tr, built.firstStep);
  if (!parsed || !range || parsed.childCount < 2) return null;
  const tables: Array<{ node: ProseNode; pos: number }> = [];
  built.tr.doc.nodesBetween(range.from, range.to, (node, pos) => {
    if (node.type.spec['tableRole'] !== 'table') return !node.isTextblock;
    tables.push({ node, pos });
    return false;
  });
  let inSlice = 0;
  built.slice.content.descendants((node) => {
    if (node.type.spec['tableRole'] === 'table') inSlice++;
    return !node.isTextblock && node.type.spec['tableRole'] !== 'table';
  });
  const found = tables.length === inSlice ? tables[index] : undefined;
  const keep = parsed.childCount - 1;
  const same = (a: ProseNode, b: ProseNode): boolean => a.type === b.type && a.childCount === b.childCount && a.textContent === b.textContent;
  if (!found || found.node.childCount !== parsed.childCount || !same(found.node.child(keep - 1), parsed.child(keep - 1)) || !same(found.node.lastChild!, parsed.lastChild!)) {
    return null;
  }
  return found.pos;
}

/** The HTML paste's cut-short table as placed, with the taken rows read a group at a time. */
function stagedTable(built: BuiltPaste, taken: TakenRows, index: number, schema: Schema): StagedTable | null {
  const pos = placedTable(built, index);
  if (pos === null) return null;
  const parser = pasteParser(schema);
  const rows = taken.rows;
  let next = 0;
  return {
    pos,
    remaining: () => rows.length - next,
    read(count: number): ProseNode[] {
      const group = rows.slice(next, next + count);
      next += group.length;
      const parsedRows = parseRows(parser, cleanTakenRows(taken, group));
      return linkifyPasted(new Slice(Fragment.from(parsedRows), 0, 0), schema).content.content.slice();
    },
  };
}
