import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { BackgroundReader } from '../read/background-read';
import type { Editor } from '../editor';
import { stagedEditRunning } from '../read/long-edit';
import { makeEditor, posOf } from '../test-editor';
import { readerStandIn, type ReaderStandIn } from '../test-reader';
import { yieldToPage } from '../core/next-frame';
import { BACKGROUND_PASTE_CHARS } from './long-paste';
import { MAX_PIECE_ROWS, MIN_PIECE_ROWS, tablePieces } from './table-pieces';
import { markdownTable, pasteEvent, places } from './test-paste';
import { waitFor } from '../../test-wait';

// Long Markdown text pasted is read by the background reader while the page stays free, then goes
// in as the page's own read of it would, where the paste was asked for. Meanwhile the editor takes
// no edit, and whatever reads the document to write it gets the paste whole.

const prose = Array.from({ length: 360 }, (_, i) => `Line ${i} cites [the note][d] and a footnote.[^n]`).join('\n\n');
const texts: Array<[string, string]> = [
  ['a long table between other blocks', `before *a* https://e.x\n\n${markdownTable(400)}\n\n- after\n`],
  // The reader evens out short rows of a document it opens, but a paste keeps them as written.
  ['a long table with rows short of cells', `${markdownTable(400, true)}\n`],
  // Definitions and footnotes reach across the whole text.
  ['prose with a definition and a footnote at its end', `${prose}\n\n[d]: https://e.x/d\n\n[^n]: The note.\n`],
];

let onPage: Editor;
let editor: Editor;
let standIn: ReaderStandIn;
beforeAll(async () => {
  standIn = await readerStandIn();
  onPage = await makeEditor({ reader: null });
  editor = await makeEditor({ reader: standIn.reader });
});
afterEach(() => vi.restoreAllMocks());

/** Loads `markdown`, selects the place and pastes `text` as Markdown; answers the document before the paste. */
async function pasteAt(target: Editor, markdown: string, place: (doc: ProseNode) => [number, number], text: string): Promise<ProseNode> {
  await target.setMarkdown(markdown);
  const view = target.view();
  const [from, to] = place(view.state.doc);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
  const before = view.state.doc;
  view.dom.dispatchEvent(pasteEvent(text, 'text/plain'));
  return before;
}

/** Waits until the paste is in whole, without asking for the document (which would finish it). */
async function pasted(target: Editor, before: ProseNode): Promise<void> {
  await waitFor(() => {
    expect(stagedEditRunning(target.view())).toBe(false);
    expect(target.view().state.doc).not.toBe(before);
  });
}

/** Resolves once each of `reads` has answered or failed, and the page has run the tasks waiting then. */
async function answered(reads: ReadonlyArray<Promise<unknown>>): Promise<void> {
  await Promise.allSettled(reads);
  await yieldToPage();
}

/** The document and the Markdown of the same paste read on the page. */
async function pastedOnPage(markdown: string, place: (doc: ProseNode) => [number, number], text: string): Promise<{ doc: unknown; written: string }> {
  await pasted(onPage, await pasteAt(onPage, markdown, place, text));
  return { doc: onPage.view().state.doc.toJSON(), written: onPage.getMarkdown() };
}

describe('pasting long Markdown text', () => {
  it.each(texts)('gives the document of the paste read on the page: %s', async (_name, text) => {
    expect(text.length).toBeGreaterThanOrEqual(BACKGROUND_PASTE_CHARS);
    for (const [, markdown, place] of places) {
      const expected = await pastedOnPage(markdown, place, text);
      const reads = standIn.reads.length;
      const before = await pasteAt(editor, markdown, place, text);
      // Nothing goes in until the text is read.
      expect(editor.view().state.doc).toBe(before);
      expect(stagedEditRunning(editor.view())).toBe(true);
      await pasted(editor, before);
      expect(standIn.reads.slice(reads)).toEqual([{ text, paste: true }]);
      expect(editor.view().state.doc.toJSON()).toEqual(expected.doc);
      expect(editor.getMarkdown()).toBe(expected.written);
    }
  });

  it('takes no edit while the text is read, goes where it was asked, and is finished by a save', async () => {
    const text = texts[0]![1];
    const atKeep = (doc: ProseNode): [number, number] => [posOf(doc, 'keep', 4), posOf(doc, 'keep', 4)];
    const expected = await pastedOnPage('keep\n\nother\n', atKeep, text);

    const held = standIn.hold();
    const reading = vi.spyOn(standIn.reader, 'read');
    const before = await pasteAt(editor, 'keep\n\nother\n', atKeep, text);
    const view = editor.view();
    const bar = (): Element | null => document.querySelector('[role="progressbar"][aria-label="Reading the pasted text"]');
    await waitFor(() => expect(bar()).not.toBeNull());
    // Typing, another paste and undo change nothing; the caret still moves.
    view.dispatch(view.state.tr.insertText('typed', 1));
    view.dom.dispatchEvent(pasteEvent('other text', 'text/plain'));
    expect(editor.runCommand('edit.undo')).toBe(false);
    expect(view.state.doc).toBe(before);
    const other = posOf(view.state.doc, 'other');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, other)));
    expect(view.state.selection.from).toBe(other);

    // The paste on its way is a change, and asking so does not finish it.
    expect(editor.isModified()).toBe(true);
    expect(stagedEditRunning(view)).toBe(true);
    expect(view.state.doc).toBe(before);

    // A save reads the text on the page and writes the whole paste, at the caret it was asked at.
    expect(editor.getMarkdown()).toBe(expected.written);
    expect(stagedEditRunning(view)).toBe(false);
    expect(bar()).toBeNull();
    const whole = view.state.doc;
    // The reader's late answer changes nothing.
    held.release();
    expect(reading).toHaveBeenCalledTimes(1);
    await answered(reading.mock.results.map((result) => result.value as Promise<unknown>));
    expect(view.state.doc).toBe(whole);
    // One undo step takes the paste back.
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(editor.getMarkdown()).toBe('keep\n\nother\n');
  });

  it('is read on the page when the reader stops', async () => {
    const text = texts[2]![1];
    const place = places[1]![2];
    const expected = await pastedOnPage('abcd\n', place, text);
    const warnings = vi.spyOn(console, 'warn');
    const held = standIn.hold();
    const reads = standIn.reads.length;
    const before = await pasteAt(editor, 'abcd\n', place, text);
    expect(standIn.reads.length).toBe(reads + 1);
    held.release(true);
    await pasted(editor, before);
    expect(editor.view().state.doc.toJSON()).toEqual(expected.doc);
    // Once, with the cause: a user's report shows why the page read it.
    expect(warnings.mock.calls).toEqual([['The background read of the pasted text failed; reading it on the page: The background reader stopped.']]);
    warnings.mockRestore();
  });
});

describe('pasting a long Markdown table alone', () => {
  const WORKERS = 3;
  let pieces: ReaderStandIn;
  let inPieces: Editor;
  beforeAll(async () => {
    pieces = await readerStandIn({ workers: WORKERS });
    inPieces = await makeEditor({ reader: pieces.reader });
  });

  // Five pieces for three workers: a short first one, then four.
  const rows = MIN_PIECE_ROWS + 1 + 3 * MAX_PIECE_ROWS + 10;
  // Rows whose reading a cut could change: code and escapes holding pipes, inline HTML, marks,
  // references without definitions, rows short of cells and over.
  const tricky = (i: number): string =>
    [
      `| \`a|${i}\` | x \\| y | <b>${i}</b><br>z | [^${i}] |`,
      `| *e${i}* | [r][${i}] |`,
      `| ${i} | | | | extra |`,
      `|${i}|**b**|~~s~~|https://e.x/${i}|`,
    ][i % 4]!;
  const cases: Array<[string, string]> = [
    ['rows of marks, links and escaped pipes', `${markdownTable(rows)}\n`],
    ['rows short of cells, without a last line end', markdownTable(rows, true)],
    ['rows of code, HTML, references and extra cells', ['| a | b | c | d |', '| :- | -: | :-: | - |', ...Array.from({ length: rows }, (_, i) => tricky(i))].join('\n') + '\n'],
  ];

  it.each(cases)('is read in pieces, the workers taking them in turn, into the table read whole on the page: %s', async (_name, text) => {
    expect(text.length).toBeGreaterThanOrEqual(BACKGROUND_PASTE_CHARS);
    const place = places[1]![2];
    const expected = await pastedOnPage('abcd\n', place, text);
    const reads = pieces.reads.length;
    await pasted(inPieces, await pasteAt(inPieces, 'abcd\n', place, text));
    const asked = pieces.reads.slice(reads);
    expect(asked).toHaveLength(5);
    expect(asked.map((read) => read.text)).toEqual(tablePieces(text)!.map((piece) => piece.text));
    const head = text.split('\n').slice(0, 2).join('\n');
    for (const read of asked) expect(read.text.startsWith(`${head}\n`)).toBe(true);
    expect(inPieces.view().state.doc.toJSON()).toEqual(expected.doc);
    expect(inPieces.getMarkdown()).toBe(expected.written);
  });

  /**
   * An editor whose workers hold the pieces of `text` that `held` picks (by their index) until
   * released, and read the others at once; their read of piece `failing` fails.
   */
  async function heldPieces(text: string, held: (i: number) => boolean, failing = -1): Promise<{ held: Editor; release(): void; stepsHeld(): Promise<void>; answered(): Promise<void> }> {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const texts = tablePieces(text)!.map((piece) => piece.text);
    const heldCount = texts.filter((_, i) => held(i)).length;
    // The reads asked of the workers, those of pieces not held apart, and how many wait at the gate.
    const reads: Array<Promise<unknown>> = [];
    const free: Array<Promise<unknown>> = [];
    let waiting = 0;
    const reader: BackgroundReader = {
      ...pieces.reader,
      workerReaders: () =>
        pieces.reader.workerReaders!().map((one) => ({
          read(pieceText, listener, options) {
            const i = texts.indexOf(pieceText);
            const read = (async () => {
              if (held(i)) {
                waiting += 1;
                await gate;
              }
              if (i === failing) throw new Error('The worker stopped.');
              return one.read(pieceText, listener, options);
            })();
            reads.push(read);
            if (!held(i)) free.push(read);
            return read;
          },
        })),
    };
    return {
      held: await makeEditor({ reader }),
      release,
      // The paste has gone as far as it can before the held pieces: each is asked for, the others answered.
      async stepsHeld() {
        await waitFor(() => expect(waiting).toBe(heldCount));
        await answered(free);
      },
      // Every piece asked for has answered, those asked after others answered too.
      async answered() {
        for (let seen = -1; seen !== reads.length; ) {
          seen = reads.length;
          await answered(reads);
        }
      },
    };
  }

  /**
   * Pastes `text` at `place` of a document of `markdown` in an editor that holds the pieces
   * `held` picks, the later ones unless told (`heldPieces`), with the document the same paste
   * makes at once on the page.
   */
  async function pasteHeld(markdown: string, place: (doc: ProseNode) => [number, number], text: string, held = (i: number) => i > 0, failing = -1) {
    const expected = await pastedOnPage(markdown, place, text);
    const { held: editor, ...pieceReads } = await heldPieces(text, held, failing);
    const before = await pasteAt(editor, markdown, place, text);
    return { expected, held: editor, ...pieceReads, before, view: editor.view() };
  }

  /** The table rows of the document. */
  const tableRows = (doc: ProseNode): number => {
    let count = 0;
    doc.descendants((node) => {
      if (node.type.spec['tableRole'] === 'table') count += node.childCount;
      return !node.isTextblock;
    });
    return count;
  };

  it('goes in with its first rows while the later pieces are read, one undo step in all', async () => {
    const text = `${markdownTable(rows)}\n`;
    const place = places[0]![2];
    const { expected, held, release, stepsHeld, before, view } = await pasteHeld('\n', place, text);
    // The table shows its first rows and its last while the other pieces are still out.
    await waitFor(() => expect(tableRows(view.state.doc)).toBeGreaterThan(0));
    await stepsHeld();
    expect(stagedEditRunning(view)).toBe(true);
    expect(tableRows(view.state.doc)).toBeLessThanOrEqual(MIN_PIECE_ROWS + 2);
    view.dispatch(view.state.tr.insertText('typed', 1));
    expect(tableRows(view.state.doc)).toBeLessThanOrEqual(MIN_PIECE_ROWS + 2);
    release();
    await pasted(held, before);
    expect(view.state.doc.toJSON()).toEqual(expected.doc);
    expect(held.getMarkdown()).toBe(expected.written);
    expect(held.runCommand('edit.undo')).toBe(true);
    expect(held.view().state.doc.toJSON()).toEqual(before.toJSON());
  });

  it('goes in by steps in the middle of a paragraph, the text after the caret after the table', async () => {
    const text = `${markdownTable(rows)}\n`;
    const place = places[1]![2];
    const { expected, held, release, before, view } = await pasteHeld('abcd\n', place, text);
    expect(expected.written).toMatch(/^ab\n\n\|[^]*\|\n\ncd\n$/);
    await waitFor(() => expect(tableRows(view.state.doc)).toBeGreaterThan(0));
    expect(stagedEditRunning(view)).toBe(true);
    expect(tableRows(view.state.doc)).toBeLessThanOrEqual(MIN_PIECE_ROWS + 2);
    release();
    await pasted(held, before);
    expect(view.state.doc.toJSON()).toEqual(expected.doc);
    expect(held.getMarkdown()).toBe(expected.written);
  });

  it('is finished whole by a save while the later pieces are read', async () => {
    const text = `${markdownTable(rows)}\n`;
    const place = places[0]![2];
    const { expected, held, release, answered: allAnswered, view } = await pasteHeld('\n', place, text);
    await waitFor(() => expect(tableRows(view.state.doc)).toBeGreaterThan(0));
    // The pieces not read yet are read on the page.
    expect(held.getMarkdown()).toBe(expected.written);
    expect(stagedEditRunning(view)).toBe(false);
    const whole = view.state.doc;
    expect(whole.toJSON()).toEqual(expected.doc);
    release();
    await allAnswered();
    expect(view.state.doc).toBe(whole);
  });

  // Pieces of `rows` rows: the first 250 and the last, then 250-626, 627-1004, 1005-1381 and 1382-1759.
  interface Apart {
    /** Where the paste goes (`places`), and the row with two cells of four. */
    place: number;
    short: number;
    /** The pieces the workers hold until released, and the one whose read fails. */
    held(i: number): boolean;
    failing?: number;
    /** Whether the paste, taken back, waits for a held piece; whether a save comes meanwhile. */
    waits?: boolean;
    save?: boolean;
  }
  const apart: Array<[string, Apart]> = [
    ['in the last piece, met by the steps', { place: 0, short: rows - 300, held: (i) => i > 0 }],
    ['in the second piece, the last still read', { place: 0, short: 700, held: (i) => i === 4, waits: true }],
    // A failed read needs no wait for the others: the reader reads the text whole at once.
    ["in the second piece, a worker's read failed", { place: 0, short: 700, held: (i) => i === 4, failing: 1 }],
    ['in the second piece, pasted in the middle of a paragraph', { place: 1, short: 700, held: (i) => i > 0 }],
    ['in the second piece, saved while the last is still read', { place: 0, short: 700, held: (i) => i === 4, waits: true, save: true }],
    ['in the second piece, saved while the later pieces are read', { place: 0, short: 700, held: (i) => i > 0, save: true }],
  ];
  const apartWarning = ['A piece of the pasted table did not read as rows of the first; pasting it whole'];
  const wholeWarning = ['The pasted table did not read as one in pieces; reading it whole'];

  it.each(apart)('goes in whole, read off the page, where a later piece has rows short of cells: %s', async (_name, { place, short, held: heldPiece, failing = -1, waits = false, save = false }) => {
    // The first piece's rows are even, a later one's are not.
    const body = Array.from({ length: rows }, (_, i) => (i === short ? `| ${i} | short |` : `| ${i} | **b${i}** | c | d |`));
    const text = ['| a | b | c | d |', '| :- | -: | :-: | - |', ...body].join('\n') + '\n';
    const [, markdown, at] = places[place]!;
    const warnings = vi.spyOn(console, 'warn');
    const reads = pieces.reads.length;
    const { expected, held, release, stepsHeld, answered: allAnswered, before, view } = await pasteHeld(markdown, at, text, heldPiece, failing);
    if (waits) {
      // The steps met the piece and took the paste back; it waits for the piece still read, taking no edit.
      await waitFor(() => expect(warnings.mock.calls).toContainEqual(apartWarning));
      await stepsHeld();
      expect(stagedEditRunning(view)).toBe(true);
      expect(view.state.doc.toJSON()).toEqual(before.toJSON());
      view.dispatch(view.state.tr.insertText('typed', 1));
      expect(view.state.doc.toJSON()).toEqual(before.toJSON());
    } else if (place === 0) {
      await waitFor(() => expect(tableRows(view.state.doc)).toBeGreaterThan(0));
    }
    if (save) {
      // The pieces not read yet, or the whole text, read on the page.
      expect(held.getMarkdown()).toBe(expected.written);
      expect(stagedEditRunning(view)).toBe(false);
      const whole = view.state.doc;
      release();
      await allAnswered();
      expect(view.state.doc).toBe(whole);
    } else {
      release();
      await pasted(held, before);
    }
    expect(view.state.doc.toJSON()).toEqual(expected.doc);
    expect(held.getMarkdown()).toBe(expected.written);
    expect(warnings.mock.calls).toEqual(failing >= 0 ? [apartWarning, wholeWarning] : [apartWarning]);
    // The workers read the pieces; the reader reads the text whole only where a piece's read failed.
    expect(pieces.reads.slice(reads).filter((read) => read.text === text)).toHaveLength(failing >= 0 ? 1 : 0);
    expect(held.runCommand('edit.undo')).toBe(true);
    expect(view.state.doc.toJSON()).toEqual(before.toJSON());
  });

  it('is read whole where its pieces do not read as one table', async () => {
    // The delimiter row has fewer cells than the header: no table, in pieces or whole.
    const text = ['| a | b | c |', '| - | - |', ...Array.from({ length: rows }, (_, i) => `| ${i} | a cell of text ${i} |`)].join('\n');
    expect(text.length).toBeGreaterThanOrEqual(BACKGROUND_PASTE_CHARS);
    const place = places[0]![2];
    const expected = await pastedOnPage('\n', place, text);
    const warnings = vi.spyOn(console, 'warn');
    const reads = pieces.reads.length;
    await pasted(inPieces, await pasteAt(inPieces, '\n', place, text));
    expect(pieces.reads.slice(reads).map((read) => read.text === text)).toEqual([...Array(5).fill(false), true]);
    expect(inPieces.view().state.doc.toJSON()).toEqual(expected.doc);
    expect(warnings.mock.calls).toEqual([['The pasted table did not read as one in pieces; reading it whole']]);
  });
});
