import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { beforeAll, describe, expect, it } from 'vitest';
import { ReaderUnavailable, type BackgroundReader } from './background-read';
import { markdownToolsOf, type Editor } from '../editor';
import { withInlineFallback, writeAndReadBack, writeInWorkers } from './long-save';
import { stretchPrelude } from './save-work';
import { definitionLines, keptDefinitions, type KeptDefinition } from '../save/definitions';
import { commitPlan, placeDefinitions, READ_BACK_PENDING, readBackNow, type Placement, type PreparedSave } from '../save/plan';
import { body } from '../test-save';
import { makeEditor } from '../test-editor';
import { readerStandIn, type ReaderStandIn } from '../test-reader';

// A long text written whole, a group of blocks at a time, and read back stretch by stretch by the
// background readers, or written and read back by the readers themselves a stretch each (their own
// work run here on the test's thread, test-reader.ts): the text is the one written at once, it
// reads back with the mismatch a read-back of the whole text on the page gives, and the plan so
// finished commits to the same save base.

let editor: Editor;
let standIn: ReaderStandIn;
let reader: BackgroundReader;
beforeAll(async () => {
  editor = await makeEditor();
  standIn = await readerStandIn();
  reader = standIn.reader;
});

const read = (folder: string): Array<readonly [string, string]> =>
  readdirSync(folder)
    .filter((name) => name.endsWith('.md'))
    .map((name) => [name, readFileSync(join(folder, name), 'utf8').replace(/^\uFEFF/, '').replace(/\r\n/g, '\n').replace(/^(---|\+\+\+)\n[\s\S]*?\n\1\n/, '')] as const);
const texts = [...read(join(__dirname, '..', 'save', 'fixtures')), ...read(join(__dirname, '..', '..', '..', '..', 'e2e', 'corpus'))];

const definition: KeptDefinition = { line: '[d]: http://d.example', nested: false, sure: true };
const references = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} uses [d][] and a note.[^n${i % 3}]`).join('\n\n') + '\n\n' + [0, 1, 2].map((i) => `[^n${i}]: Note ${i}.`).join('\n\n') + '\n';

/** The record the editor keeps for a full plan of `doc` asked to be read back later. */
function pending(doc: ProseNode, kept: readonly KeptDefinition[] = [], placement?: Placement): PreparedSave {
  const readBack = placement ? { kept, placement } : { kept };
  return { plan: { kind: 'full', markdown: '', reason: 'asked', mismatch: READ_BACK_PENDING }, doc, text: null, map: null, parsed: null, readBack };
}

/**
 * The plan finished on the page, by the readers (a stretch at every place the text may be cut, and
 * one stretch), and written by the readers (a stretch at every such place, and the sizes worked
 * out), with their commits.
 */
async function everyWay(doc: ProseNode, kept: readonly KeptDefinition[] = [], placement?: Placement) {
  const tools = markdownToolsOf(editor);
  const made = (): PreparedSave => pending(doc, kept, placement);
  const onPage = readBackNow(tools, made());
  const commit = (done: PreparedSave) => JSON.parse(JSON.stringify(commitPlan(tools, done, done.plan.kind === 'spliced' ? '' : done.plan.markdown))) as unknown;
  const cut = await withInlineFallback(made(), (inline) => writeAndReadBack(tools, [reader, reader, reader], made(), { group: 1, stretch: 1 }, inline));
  const whole = await withInlineFallback(made(), (inline) => writeAndReadBack(tools, [reader], made(), {}, inline));
  const inWorkers = await withInlineFallback(made(), (inline) => writeInWorkers(tools, reader, made(), { stretch: 1 }, inline));
  const inWorkersSized = await withInlineFallback(made(), (inline) => writeInWorkers(tools, reader, made(), {}, inline));
  return { onPage, cut, whole, inWorkers, inWorkersSized, commit };
}

describe('a long text written in groups and read back in stretches', () => {
  it.each(texts)('%s: the text written at once, read back and committed as on the page', async (_name, text) => {
    const doc = editor.parse(text);
    const { onPage, cut, whole, inWorkers, inWorkersSized, commit } = await everyWay(doc);
    expect(onPage.plan).toMatchObject({ mismatch: null });
    expect(cut.plan).toEqual(onPage.plan);
    expect(whole.plan).toEqual(onPage.plan);
    expect(inWorkers.plan).toEqual(onPage.plan);
    expect(inWorkersSized.plan).toEqual(onPage.plan);
    expect(commit(cut)).toEqual(commit(onPage));
    expect(commit(inWorkers)).toEqual(commit(onPage));
    // The map of the stretches joined is a whole one, not the reading again that a missing map asks for.
    expect(inWorkers.parsed?.map).toBeDefined();

    // Its definitions kept and put first, as a save of the text keeps them: the workers read each
    // stretch after those it needs, the page after all.
    const kept = definitionLines(text).map((line): KeptDefinition => ({ line, nested: false, sure: true }));
    if (kept.length === 0) return;
    const withKept = await everyWay(doc, kept);
    expect(withKept.inWorkers.plan).toEqual(withKept.onPage.plan);
    expect(withKept.inWorkersSized.plan).toEqual(withKept.onPage.plan);
    expect(commit(withKept.inWorkers)).toEqual(commit(withKept.onPage));
  });

  it('knows the kept definitions and the footnote labels of the whole text in every stretch', async () => {
    await editor.setMarkdown(`${references}\n${definition.line}\n`);
    const { onPage, cut, inWorkers, commit } = await everyWay(body(editor), [definition]);
    expect(onPage.plan).toMatchObject({ mismatch: null });
    expect(onPage.plan.kind !== 'spliced' && onPage.plan.markdown.startsWith(definition.line)).toBe(true);
    expect(cut.plan).toEqual(onPage.plan);
    expect(commit(cut)).toEqual(commit(onPage));
    expect(inWorkers.plan).toEqual(onPage.plan);
    expect(commit(inWorkers)).toEqual(commit(onPage));
  });

  // References all through the text, their definitions between blocks, in a quote and at the end.
  const placed =
    Array.from({ length: 24 }, (_, i) => `Paragraph ${i} uses [the guide][g], [API] and [x][].`).join('\n\n') +
    '\n\n[g]: https://example.com/guide\n\n\n[API]: https://example.com/api "API"\n\n' +
    Array.from({ length: 24 }, (_, i) => `Later ${i} uses [x][] and [quoted][].`).join('\n\n') +
    '\n\n> A quote.\n>\n> [quoted]: http://quoted.example\n\nLast uses [API].\n\n[x]: <https://example.com/x>\n';

  // A full write rewrites the quote: the definition that stood in it follows it.
  const written = placed.replace('>\n> [quoted]', '\n[quoted]').trimEnd();

  it.each([
    ['where they stood', (doc: ProseNode): ProseNode => doc, written],
    [
      'where the deleted blocks before them stood',
      (doc: ProseNode): ProseNode => {
        const at = (index: number): number => doc.content.content.slice(0, index).reduce((sum, block) => sum + block.nodeSize, 0);
        return doc.copy(doc.content.cut(0, at(22)).append(doc.content.cut(at(24))));
      },
      written.replace(/Paragraph 22 [^\n]*\n\nParagraph 23 [^\n]*\n\n/, ''),
    ],
  ])('keeps references as references and their definitions %s, every stretch as the text at once', async (_name, edit, expected) => {
    await editor.setMarkdown(placed);
    const tools = markdownToolsOf(editor);
    const base = editor.saveBase();
    const doc = edit(body(editor));
    const kept = keptDefinitions(tools, base, doc);
    const placement = placeDefinitions(base.map!, base.doc!, doc, kept)!;
    const { onPage, cut, whole, inWorkers, inWorkersSized, commit } = await everyWay(doc, kept, placement);
    expect(onPage.plan).toMatchObject({ markdown: expected, mismatch: null });
    for (const way of [cut, whole, inWorkers, inWorkersSized]) {
      expect(way.plan).toEqual(onPage.plan);
      expect(commit(way)).toEqual(commit(onPage));
    }
  });

  it('writes links in full where the text keeps no definition of theirs', async () => {
    await editor.setMarkdown(placed);
    const doc = body(editor);
    const { onPage, cut, inWorkers } = await everyWay(doc, [], { head: [], after: doc.content.content.map(() => []) });
    expect(onPage.plan).toMatchObject({ mismatch: null });
    expect(onPage.plan.kind !== 'spliced' && onPage.plan.markdown).toContain('[the guide](https://example.com/guide)');
    expect(cut.plan).toEqual(onPage.plan);
    expect(inWorkers.plan).toEqual(onPage.plan);
  });

  it.each([
    // An HTML block with a blank line in it, in a stretch of its own far down.
    ['a block more', 'html', '<div>\n\nx', 'the file reads back as 34 blocks instead of 33'],
    // A paragraph whose text holds a blank line.
    ['a block read as another', 'paragraph', 'x\n\ny', 'block 21 (paragraph) reads back differently'],
  ])('%s: the mismatch the page gives', async (_name, type, value, mismatch) => {
    const doc = editor.parse(references);
    const schema = doc.type.schema;
    // Block 21 made as no reading of a text makes it.
    const block = type === 'html' ? schema.nodes['html']!.create({ value }) : schema.nodes['paragraph']!.create(null, schema.text(value));
    const edited = doc.copy(doc.content.replaceChild(20, block));
    const tools = markdownToolsOf(editor);
    const onPage = readBackNow(tools, pending(edited));
    expect(onPage.plan).toMatchObject({ mismatch });
    const cut = await writeAndReadBack(tools, [reader, reader], pending(edited), { group: 1, stretch: 1 });
    expect(cut.plan).toEqual(onPage.plan);
    expect(cut.parsed).toBeNull();
    for (const stretch of [1, undefined]) {
      const inWorkers = await writeInWorkers(tools, reader, pending(edited), { stretch });
      expect(inWorkers.plan).toEqual(onPage.plan);
      expect(inWorkers.parsed).toBeNull();
    }
  });

  it('hands each stretch to the next worker free, so that a slow one writes fewer', async () => {
    const doc = editor.parse(references);
    const tools = markdownToolsOf(editor);
    const before = standIn.writes.length;
    const expected = await writeInWorkers(tools, reader, pending(doc), { stretch: 1 });
    const stretches = standIn.writes.length - before;
    const given: number[] = [];
    // The first worker answers only once every stretch was handed out (or once it was handed a
    // third while it holds two, which it should not be): the others write all the rest.
    let answer: () => void = () => undefined;
    const answered = new Promise<void>((resolve) => (answer = resolve));
    const uneven: BackgroundReader = {
      read: reader.read.bind(reader),
      writers: () => 3,
      async writeStretch(worker, request) {
        given.push(worker);
        if (given.length === stretches || given.filter((at) => at === 0).length > 2) answer();
        if (worker === 0) await answered;
        return reader.writeStretch!(worker, request);
      },
    };
    const written = await writeInWorkers(tools, uneven, pending(doc), { stretch: 1 });
    expect(written.plan).toEqual(expected.plan);
    const count = (worker: number): number => given.filter((at) => at === worker).length;
    expect(stretches).toBeGreaterThan(2 * 3);
    expect(given).toHaveLength(stretches);
    // The two it held from the start.
    expect(count(0)).toBe(2);
    expect(count(0)).toBeLessThan(Math.min(count(1), count(2)));
  });

  it('hands the last stretches only to workers that are free, none held behind another', async () => {
    const busy = new Map<number, number>();
    // Whether the worker was still writing when each stretch was handed to it.
    const handed: boolean[] = [];
    // No worker answers before each was handed the two it holds at first.
    let start: () => void = () => undefined;
    const started = new Promise<void>((resolve) => (start = resolve));
    const timed: BackgroundReader = {
      read: reader.read.bind(reader),
      writers: () => 3,
      async writeStretch(worker, request) {
        handed.push((busy.get(worker) ?? 0) > 0);
        busy.set(worker, (busy.get(worker) ?? 0) + 1);
        if (handed.length === 6) start();
        try {
          await started;
          // The first worker slower than the others, so that near the end one of them is busy.
          await new Promise((resolve) => setTimeout(resolve, worker === 0 ? 40 : 10));
          return await reader.writeStretch!(worker, request);
        } finally {
          busy.set(worker, busy.get(worker)! - 1);
        }
      },
    };
    const doc = editor.parse(references);
    const tools = markdownToolsOf(editor);
    const written = await writeInWorkers(tools, timed, pending(doc), { stretch: 1 });
    expect(written.plan).toEqual(readBackNow(tools, pending(doc)).plan);
    expect(handed.length).toBeGreaterThan(2 * 3);
    // Each worker holds a second stretch while many are left.
    expect(handed.slice(0, 6)).toEqual([false, false, false, true, true, true]);
    expect(handed.slice(-3)).toEqual([false, false, false]);
  });

  it('cuts the last round of stretches half as long, so that the workers end closer together', async () => {
    const doc = editor.parse(Array.from({ length: 1200 }, (_, i) => `Paragraph ${1000 + i} of the same length.`).join('\n\n') + '\n');
    const tools = markdownToolsOf(editor);
    const asked = standIn.writes.length;
    // Three workers, a stretch a twelfth of the text: nine stretches, then the last quarter in halves.
    const written = await writeInWorkers(tools, reader, pending(doc), { stretch: Math.ceil(doc.content.size / 12) });
    expect(written.plan).toEqual(readBackNow(tools, pending(doc)).plan);
    const sizes = standIn.writes.slice(asked);
    const whole = Math.min(...sizes.slice(0, 9));
    expect(sizes.length).toBeGreaterThanOrEqual(14);
    expect(Math.max(...sizes.slice(0, 9))).toBeLessThan(1.05 * whole);
    for (const size of sizes.slice(9)) expect(size / whole).toBeCloseTo(0.5, 1);
  });

  it('fails as a reader fails', async () => {
    const failing: BackgroundReader = { read: () => Promise.reject(new ReaderUnavailable('stopped')) };
    await expect(writeAndReadBack(markdownToolsOf(editor), [reader, failing], pending(editor.parse(references)), { group: 1, stretch: 1 })).rejects.toThrow(ReaderUnavailable);
    // A reader without workers of its own, and one whose worker stops while it writes.
    await expect(writeInWorkers(markdownToolsOf(editor), failing, pending(editor.parse(references)))).rejects.toThrow(ReaderUnavailable);
    const held = standIn.hold();
    const writing = writeInWorkers(markdownToolsOf(editor), reader, pending(editor.parse(references)), { stretch: 1 });
    await held.asked;
    held.release(true);
    await expect(writing).rejects.toThrow(ReaderUnavailable);
  });
});

describe("a stretch's prelude", () => {
  // Paragraphs that refer to labels defined in the prelude's lines; each is read after the
  // prelude a worker makes for it, and after all the lines, as the whole text reads it.
  const paragraphs = ['Uses [Foo] and [bar][].', 'Uses [foo  bar][] and ![img][Bar].', 'Uses [baz] only.', '> Quoted [foo\n> bar][] over a break.', 'Uses [^n] and [none].'];
  const simple = ['[foo]: /first', '[FOO ]: /second "Second"', '[bar]: <  /b r > \'Bar\'', '   [foo bar]: /fb (x)', '[Foo Bar]: /fb', '[unused]: /u', '[bar]: /again'];

  it.each([
    // A label over a line break, where quote markers may stand inside it, keeps the first of every label.
    ['one definition a line: the first of each label used', simple.filter((line) => !line.endsWith('(x)')), { 0: ['[foo]: /first', '[bar]: <  /b r > \'Bar\''], 1: ['[bar]: <  /b r > \'Bar\'', '[Foo Bar]: /fb'], 2: [], 3: ['[foo]: /first', '[bar]: <  /b r > \'Bar\'', '[Foo Bar]: /fb', '[unused]: /u'], 4: [] }],
    ['a title in parentheses: all lines', simple, { 0: simple, 2: simple }],
    ['a title on the next line: all lines', ['[foo]: /first', '"Title"', '[baz]: /z'], { 0: 'all', 2: 'all' }],
    ['parentheses in the address: all lines', ['[foo]: /a(1)', '[baz]: /z'], { 0: 'all', 2: 'all' }],
    ['a line that defines nothing: all lines', ['[foo]:', '[baz]: /z'], { 0: 'all', 2: 'all' }],
    ['a footnote among them: all lines', ['[^n]: note', '[baz]: /z'], { 0: 'all', 2: 'all' }],
    ['a label too long to define: all lines', [`[${'a'.repeat(1000)}]: /long`, '[baz]: /z'], { 0: 'all', 2: 'all' }],
  ] as const)('%s', (_name, lines, expected) => {
    const tools = markdownToolsOf(editor);
    // The stubs of the footnotes it cites, and of no others.
    const labels = ['n', 'never'];
    const all = stretchPrelude({ definitions: lines, labels, opening: false });
    paragraphs.forEach((text, index) => {
      const prelude = stretchPrelude({ definitions: lines, labels, opening: false }, text);
      const own = tools.parse(prelude + text).doc;
      const whole = tools.parse(all + text).doc;
      expect(own.lastChild!.toJSON()).toEqual(whole.lastChild!.toJSON());
      const wanted = (expected as Record<number, readonly string[] | 'all'>)[index];
      const cited = text.includes('[^n]') ? ['n'] : [];
      if (wanted !== undefined) expect(prelude).toBe(stretchPrelude({ definitions: wanted === 'all' ? lines : wanted, labels: cited, opening: false }));
      expect(prelude.includes('[^never]')).toBe(false);
    });
  });
});

describe('a plan whose writing and read-back were left for later', () => {
  const loaded = 'Use [d][].\n\nSecond.\n\n[d]: http://d.example\n';

  it('says it was not read back until it is, and is then the plan written and read back at once', async () => {
    await editor.setMarkdown(loaded);
    const later = editor.prepareSave({ fullReason: 'asked', readBackLater: true });
    expect(later).toMatchObject({ kind: 'full', markdown: '', mismatch: READ_BACK_PENDING });
    const now = editor.prepareSave({ fullReason: 'asked' });
    expect(await editor.readBack(later)).toEqual(now);
    // A plan with nothing left to read back is answered as it is.
    expect(await editor.readBack(now)).toBe(now);
  });
});

describe('a long save in the editor', () => {
  const long = Array.from({ length: 1200 }, (_, i) => (i % 40 === 0 ? `## Part ${i}\n\n- one *${i}*\n- two [d][]` : `Paragraph ${i} with *emphasis*, \`code\` and [a link](http://x.example/${i}).`)).join('\n\n') + `\n\n${definition.line}\n`;

  it('is written by the readers a stretch each, and on the page as before once a reader stops', async () => {
    const own = await readerStandIn();
    const withReader = await makeEditor({ reader: own.reader });
    await withReader.setMarkdown(long);
    const now = withReader.prepareSave({ fullReason: 'asked' });
    // Its references kept as references, its definition at the end where it stood.
    expect(now).toMatchObject({ kind: 'full', markdown: long.replace(/^- /gm, '* ').trimEnd(), mismatch: null });
    // The load's own read.
    const loadReads = own.reads.length;

    expect(await withReader.readBack(withReader.prepareSave({ fullReason: 'asked', readBackLater: true }))).toEqual(now);
    expect(own.writes.length).toBeGreaterThan(1);
    expect(own.reads).toHaveLength(loadReads);

    // The reader stops while it writes the first stretch.
    const held = own.hold();
    const writes = own.writes.length;
    const reading = withReader.readBack(withReader.prepareSave({ fullReason: 'asked', readBackLater: true }));
    await held.asked;
    expect(own.writes.length).toBeGreaterThan(writes);
    expect(own.reads).toHaveLength(loadReads);
    held.release(true);
    expect(await reading).toEqual(now);
    // Written on the page and read back by the reader in stretches.
    expect(own.reads.length).toBeGreaterThan(loadReads);
  });
});
