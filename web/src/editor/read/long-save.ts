import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { readInSlices, ReaderUnavailable, type BackgroundReader } from './background-read';
import { stretchCheck, stretchPrelude, type StretchPrelude, type StretchWritten } from './save-work';
import { lostDefinitionOutside, mapSpans, sureLines, withDefinitions, type KeptDefinition } from '../save/definitions';
import { countMismatch, differentBlock, footnoteLabels, pendingReadBack, preludeBlockCount, withReadBack, writeStretchText, type MarkdownTools, type Placement, type PreparedSave } from '../save/plan';
import { pageSlices, yieldToPage } from '../core/next-frame';
import { noteStep } from '../core/step-timing';
import type { SourceMap, SourceNode } from '../save/source-map';

// A long document written whole (a full or fresh save) without holding the page: its text is
// written a group of top-level blocks at a time, the page free between groups, and read back in
// stretches by the background readers, several at once, while the rest is still being written.
// The page compares each stretch's blocks with the blocks it was written from.
//
// The text is cut only after a heading or a paragraph with content: the writer starts afresh after
// one (nothing it writes depends on the blocks before it), and a reader meets the next block as at
// the start of a document (no block stays open across the blank line that follows it). So each
// stretch reads as it does in the whole text, provided it knows the reference definitions and
// footnote labels of the whole: it is read after a prelude that holds them, as a splice's checked
// windows are.
//
// Where the background reader has workers of its own, the writing moves there as well
// (`writeInWorkers`): the page cuts the blocks into stretches and sends each stretch's blocks as
// JSON; a worker writes the stretch, reads it back after the prelude and compares the blocks itself
// (save-work.ts); the page only joins the texts in order and the map of the whole from theirs. A
// worker's prelude holds only the definitions its stretch refers to, where it can tell them: a
// long text's definitions would otherwise be read again with every stretch.

/** Work done between two yields to the page, in milliseconds. */
const SLICE_MS = 30;

/** Blocks the first group writes. */
const FIRST_GROUP = 32;

/** Blocks a group writes at least: each group costs the writer a little of its own. */
const MIN_GROUP = 8;

/** The least a stretch read by one reader holds, in characters. */
const MIN_STRETCH = 32 * 1024;

/** The least a stretch written by a worker holds, in the document's positions. */
const MIN_WRITTEN_STRETCH = 16 * 1024;

/** Stretches each worker writes in a long save: a few, so that the page's sending is spread and the workers end together. */
const STRETCHES_PER_WORKER = 4;

/** Blocks whose JSON a long save's page makes between two checks of its time. */
const JSON_BLOCKS = 64;

/** Stretches a worker holds at once in a long save: the one it writes and the next. */
const HELD_PER_WORKER = 2;

const now = (): number => performance.now();

/** Whether the text may be cut after this top-level block. */
function cutsAfter(block: ProseNode): boolean {
  const name = block.type.name;
  return name === 'heading' || (name === 'paragraph' && block.content.size > 0);
}

/** The end of the group that starts at `from` and holds at least `count` blocks: just after a block the text may be cut after. */
function groupEnd(blocks: readonly ProseNode[], from: number, count: number): number {
  let end = Math.min(blocks.length, from + Math.max(count, 1));
  while (end < blocks.length && !cutsAfter(blocks[end - 1]!)) end++;
  return end;
}

/**
 * Writes `blocks` as `write` writes them all at once (given the blocks of a group and the index of
 * its first), a group at a time, yielding to the page between groups; `stretch` is told each piece of the text that ends where it may be cut (its
 * place in the text, the blocks it holds) once it reaches `least` characters, and the last piece.
 */
async function writeInGroups(
  blocks: readonly ProseNode[],
  write: (group: readonly ProseNode[], first: number) => string,
  { least, group }: { least: number; group?: number | undefined },
  stretch: (from: number, to: number, firstBlock: number, endBlock: number, text: string) => void,
): Promise<string> {
  let text = '';
  let stretchFrom = 0;
  let stretchBlock = 0;
  let perGroup = group ?? FIRST_GROUP;
  let writtenBlocks = 0;
  let writingTime = 0;
  let at = 0;
  while (at < blocks.length) {
    const started = now();
    const end = groupEnd(blocks, at, perGroup);
    const written = write(blocks.slice(at, end), at);
    if (at === 0) text = written;
    else {
      text += '\n\n';
      if (stretchBlock === at) stretchFrom = text.length;
      text += written;
    }
    const spent = Math.max(now() - started, 1);
    // The cost of a block so far, rather than the last group's alone: the page's time is noisy.
    writtenBlocks += end - at;
    writingTime += spent;
    if (group === undefined) perGroup = Math.max(MIN_GROUP, Math.round((writtenBlocks * SLICE_MS) / writingTime));
    at = end;
    if (at === blocks.length || text.length - stretchFrom >= least) {
      stretch(stretchFrom, text.length, stretchBlock, at, text);
      stretchBlock = at;
    }
    if (at < blocks.length) await yieldToPage();
  }
  return text;
}

/** How one stretch read back, checked against the blocks it was written from. */
interface StretchRead {
  firstBlock: number;
  /** The blocks it was written from. */
  expected: number;
  /** The blocks it read as. */
  count: number;
  /** The first block of the stretch that reads back differently; null when none did (or the count differs). */
  differs: number | null;
  /** Its top-level source nodes placed in the whole text; null when it gave no map. */
  nodes: Array<SourceNode | null> | null;
  lost: string | null;
}

/**
 * Reads `text` (the prelude, then the whole text's stretch from `from`) with `reader` and compares
 * its blocks after the prelude's `preludeBlocks` with `doc`'s blocks from `firstBlock` to `endBlock`.
 */
async function readStretch(
  reader: BackgroundReader,
  doc: ProseNode,
  text: string,
  shift: number,
  preludeBlocks: number,
  firstBlock: number,
  endBlock: number,
  kept: readonly KeptDefinition[] | null,
): Promise<StretchRead> {
  const expected = endBlock - firstBlock;
  const check = stretchCheck(preludeBlocks, expected, (index) => doc.child(firstBlock + index));
  const read = await readInSlices(reader, doc.type.schema, text, { kept }, { take: (nodes, total) => check.take(nodes, total) });
  return { firstBlock, expected, ...check.result(), nodes: check.nodes(read.map?.root.children, shift), lost: read.lost };
}

/**
 * The plan finished from its stretches read back in order, as a read-back of the whole `text`
 * finishes it: the mismatch of the first that reads back otherwise (a count of the whole first),
 * and the map of the whole joined from theirs.
 */
function joinedReadBack(prepared: PreparedSave, text: string, stretches: readonly StretchRead[]): PreparedSave {
  const doc = prepared.doc;
  const { kept, placement } = pendingReadBack(prepared);
  const total = stretches.reduce((sum, read) => sum + read.count, 0);
  let mismatch: string | null = null;
  if (total !== doc.childCount) mismatch = countMismatch(total, doc.childCount);
  for (const read of stretches) {
    // A stretch of blocks more or less, made up for by another.
    if (read.count !== read.expected) mismatch ??= differentBlock(doc, read.firstBlock);
    else if (read.differs !== null) mismatch ??= differentBlock(doc, read.firstBlock + read.differs);
  }
  mismatch ??= stretches[0]?.lost ?? null;
  let map: SourceMap | null = null;
  if (mismatch === null) {
    const children = stretches.flatMap((read) => read.nodes ?? [null]);
    if (children.length === doc.childCount && children.every((node) => node !== null)) {
      map = { text, empty: false, root: { from: 0, to: text.length, children: children as SourceNode[], content: null, inline: null } };
    }
    // Definitions at their places lie in every stretch: they are looked for in the whole text.
    if (placement && map) mismatch = lostDefinitionOutside(text, mapSpans(map, doc), kept);
    if (mismatch !== null) map = null;
  }
  return withReadBack(prepared, text, mismatch, map);
}

/**
 * What a long save's stretches are read after: the footnote stubs and the definitions; the first
 * stretch after the stubs alone when the text opens with the definitions (none are placed).
 */
function stretchPreludes(doc: ProseNode, kept: readonly KeptDefinition[], placement: Placement | null): { first: StretchPrelude; rest: StretchPrelude } {
  const labels = footnoteLabels(doc);
  const definitions = sureLines(kept);
  return { first: { definitions: placement ? definitions : [], labels, opening: true }, rest: { definitions, labels, opening: false } };
}

/**
 * The definitions a stretch must be found to keep, read back alone: those the text opens with, for
 * the first stretch, when none are placed; placed ones are looked for once the text is joined.
 */
const stretchKept = (kept: readonly KeptDefinition[], placement: Placement | null, opening: boolean): readonly KeptDefinition[] | null =>
  opening && !placement ? kept : null;

/**
 * A long plan finished by `finish`; where its text with the links written as references does not
 * read back, finished again with them written in full, which is kept when that one does.
 */
export async function withInlineFallback(prepared: PreparedSave, finish: (inline: boolean) => Promise<PreparedSave>): Promise<PreparedSave> {
  const done = await finish(false);
  if (done.plan.kind === 'spliced' || done.plan.mismatch === null || !pendingReadBack(prepared).placement) return done;
  const inline = await finish(true);
  return inline.plan.mismatch === null ? inline : done;
}

/**
 * Writes the text of a full or fresh plan whose writing and read-back were left pending, reads it
 * back with `readers`, and answers the plan finished, as `readBackNow` finishes it on the page.
 * Without readers the text is only written, as `writePending` writes it. Rejects as a reader does.
 */
export async function writeAndReadBack(
  tools: MarkdownTools,
  readers: readonly BackgroundReader[],
  prepared: PreparedSave,
  /** Fixed sizes instead of timed ones: blocks a group writes at least, characters a stretch holds at least. */
  sizes: { group?: number; stretch?: number } = {},
  /** Links written in full rather than as the references they were read from. */
  inline = false,
): Promise<PreparedSave> {
  const { plan, kept, placement } = pendingReadBack(prepared);
  const doc = prepared.doc;
  const blocks: ProseNode[] = [];
  doc.forEach((block) => blocks.push(block));
  const write = (group: readonly ProseNode[], first: number): string => writeStretchText(tools, group, first, kept, placement, inline);
  if (readers.length === 0) {
    const text = await writeInGroups(blocks, write, { least: Number.POSITIVE_INFINITY, group: sizes.group }, () => undefined);
    return { ...prepared, plan: { ...plan, markdown: text } };
  }
  const parts = stretchPreludes(doc, kept, placement);
  const texts = { first: stretchPrelude(parts.first), rest: stretchPrelude(parts.rest) };
  const preludes = { first: { text: texts.first, blocks: preludeBlockCount(tools, texts.first) }, rest: { text: texts.rest, blocks: preludeBlockCount(tools, texts.rest) } };

  const least = sizes.stretch ?? Math.max(MIN_STRETCH, Math.round(doc.content.size / (2 * readers.length)));
  const reads: Array<Promise<StretchRead>> = [];
  const text = await writeInGroups(blocks, write, { least, group: sizes.group }, (from, to, firstBlock, endBlock, written) => {
    const first = reads.length === 0;
    const reader = readers[reads.length % readers.length]!;
    const prelude = first ? preludes.first : preludes.rest;
    const read = readStretch(reader, doc, prelude.text + written.slice(from, to), from - prelude.text.length, prelude.blocks, firstBlock, endBlock, stretchKept(kept, placement, first));
    // Awaited below; a failure meanwhile is not one left unheard.
    read.catch(() => undefined);
    reads.push(read);
  });
  return joinedReadBack(prepared, text, await Promise.all(reads));
}

/**
 * The stretches of `blocks` as [first, end) pairs: each holds at least `least` of the document's
 * size and ends where the text may be cut; the first holds `opening` besides, the text's head.
 * Those that start within the last `tail` of the size hold half as much, so that the workers
 * writing the last ones end closer together.
 */
function stretchesOf(blocks: readonly ProseNode[], least: number, opening = 0, tail = 0): Array<[number, number]> {
  const stretches: Array<[number, number]> = [];
  let left = blocks.reduce((sum, block) => sum + block.nodeSize, opening);
  let from = 0;
  let size = opening;
  let wanted = left <= tail ? least / 2 : least;
  for (let i = 0; i < blocks.length; i++) {
    size += blocks[i]!.nodeSize;
    if (i + 1 === blocks.length || (size >= wanted && cutsAfter(blocks[i]!))) {
      stretches.push([from, i + 1]);
      from = i + 1;
      left -= size;
      size = 0;
      wanted = left <= tail ? least / 2 : least;
    }
  }
  return stretches;
}

/**
 * Writes and reads back the text of a full or fresh plan whose writing and read-back were left
 * pending in `reader`'s workers, a stretch of blocks each, and answers the plan finished as
 * `readBackNow` finishes it on the page. The page sends the stretches a slice of its time at a
 * time, each to the next worker that is free. Rejects with `ReaderUnavailable` where the reader cannot write or a worker stops.
 */
export async function writeInWorkers(
  tools: MarkdownTools,
  reader: BackgroundReader,
  prepared: PreparedSave,
  /** A fixed size instead of the one worked out: the least a stretch holds, in the document's positions. */
  sizes: { stretch?: number } = {},
  /** Links written in full rather than as the references they were read from. */
  inline = false,
): Promise<PreparedSave> {
  const write = reader.writeStretch?.bind(reader);
  const workers = reader.writers?.() ?? 0;
  if (!write || workers === 0) throw new ReaderUnavailable('The background reader has no workers to write with.');
  const started = now();
  const { kept, placement } = pendingReadBack(prepared);
  const doc = prepared.doc;
  const blocks: ProseNode[] = [];
  doc.forEach((block) => blocks.push(block));
  // Each worker makes a stretch's prelude of the definitions its text needs, and counts the
  // prelude's blocks itself: a read on the page costs it some 50 ms however short the text.
  const preludes = stretchPreludes(doc, kept, placement);
  const least = sizes.stretch ?? Math.max(MIN_WRITTEN_STRETCH, Math.round(doc.content.size / (STRETCHES_PER_WORKER * workers)));
  // The opening stretch is read with the definitions the text opens with, as part of its text.
  const stretches = stretchesOf(blocks, least, placement ? placement.head.join('\n\n').length : withDefinitions('', kept).length, workers * least);
  noteStep('long save: stretches cut', started);

  const results: Array<Omit<StretchWritten, 'nodes'> & { nodes: Array<SourceNode | null> | null }> = [];
  let next = 0;
  let failed = false;
  const slices = pageSlices(SLICE_MS);
  // A worker is handed the next stretch as it answers one, so that one the machine gives less time
  // writes fewer, and holds one more meanwhile, so that it never waits for the page.
  // Near the end a worker takes a stretch only once it is free: one held behind another worker's
  // stretch kept that worker busy up to a stretch longer than the others (0.3 to 1 s of a save).
  const writing = new Array<number>(workers).fill(0);
  const lane = async (worker: number): Promise<void> => {
    while (!failed && next < stretches.length) {
      if (writing[worker]! > 0 && stretches.length - next <= workers) return;
      const turn = slices();
      if (turn) {
        await turn;
        continue;
      }
      const index = next++;
      const [first, end] = stretches[index]!;
      const opening = index === 0;
      // The stretch's JSON is made a few blocks at a time, the page free between (a stretch's
      // 900 blocks took it 20 to 150 ms at once).
      const parts: string[] = [];
      for (let at = first; at < end; at += JSON_BLOCKS) {
        for (let pause = slices(); pause; pause = slices()) await pause;
        if (failed) return;
        const making = now();
        for (const block of blocks.slice(at, Math.min(end, at + JSON_BLOCKS))) parts.push(JSON.stringify(block.toJSON()));
        noteStep('long save: stretch made', making);
      }
      const sending = now();
      const json = `[${parts.join(',')}]`;
      try {
        const placed = placement && { head: opening ? placement.head : [], after: placement.after.slice(first, end) };
        const answer = write(worker, { blocks: json, prelude: opening ? preludes.first : preludes.rest, kept: stretchKept(kept, placement, opening), placement: placed, inline });
        noteStep('long save: stretch sent', sending);
        writing[worker]! += 1;
        const result = await answer.finally(() => (writing[worker]! -= 1));
        const taking = now();
        // Its map is taken in as it arrives, each in a task of its own, not all at the end.
        results[index] = { ...result, nodes: result.nodes === null ? null : (JSON.parse(result.nodes) as Array<SourceNode | null>) };
        noteStep('long save: answer taken in', taking);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };
  const lanes: Array<Promise<void>> = [];
  for (let held = 0; held < HELD_PER_WORKER; held++) for (let worker = 0; worker < workers; worker++) lanes.push(lane(worker));
  await Promise.all(lanes);
  // The last answer was taken in a task of its own; the join has one as well.
  await yieldToPage();

  // Each stretch's text follows the ones before it and a blank line; the stretches' maps are moved
  // there a slice of the page's time at a time.
  let at = 0;
  const reads: StretchRead[] = [];
  for (const [index, result] of results.entries()) {
    for (let pause = slices(); pause; pause = slices()) await pause;
    const placing = now();
    const [first, end] = stretches[index]!;
    const shift = at;
    at += result.text.length + 2;
    const nodes = result.nodes && result.nodes.map((node) => node && { ...node, from: node.from + shift, to: node.to + shift });
    reads.push({ firstBlock: first, expected: end - first, count: result.count, differs: result.differs, nodes, lost: result.lost });
    noteStep('long save: stretch placed', placing);
  }
  await yieldToPage();
  const joining = now();
  const joined = joinedReadBack(prepared, results.map((result) => result.text).join('\n\n'), reads);
  noteStep('long save: joined', joining);
  return joined;
}
