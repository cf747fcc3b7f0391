import type { Ctx } from '@milkdown/kit/ctx';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { configureMarkdown, editorPlugins } from '../assembly';
import { readInStretches, ReaderUnavailable, type ReaderReply, type ReadResult, type StretchReader } from '../read/background-read';
import { createHeadlessContext } from '../core/headless';
import { readBody } from '../read/read';
import { handedBlocks, readReplies } from '../read/reader-work';
import { buildSourceMap, flatSourceMap, type SourceMap } from './source-map';
import { defaultEditorSettings } from '../core/settings';
import { definableKeys, stretchStarts } from './stretches';
import { corpus } from '../test-trials';
import { stretchReaderStandIn } from '../test-reader';
import { waitFor } from '../../test-wait';

// A text read in stretches by several readers must come out as the whole text read by one: the
// same blocks and the same map (saves splice by it). Where the stretches cannot be read apart, the
// reading says so, and the text is read whole.

let ctx: Ctx;
let readStretch: StretchReader;
let stretchReads: Array<{ index: number; extra: string }>;
beforeAll(async () => {
  ctx = await createHeadlessContext((c) => configureMarkdown(c, { settings: defaultEditorSettings }), editorPlugins());
  ({ readStretch, reads: stretchReads } = await stretchReaderStandIn());
});

/** The whole text read by one reader: its blocks as JSON, and its map. */
function wholeRead(text: string): { blocks: unknown[]; map: unknown } {
  const { doc, tree } = readBody(ctx, text);
  const blocks: unknown[] = [];
  doc.forEach((child) => blocks.push(child.toJSON()));
  return { blocks, map: tree ? buildSourceMap(tree, doc, text) : flatSourceMap(text) };
}

/**
 * The text read in stretches by `readers` readers, `perReader` stretches each, at the cuts
 * `stretchStarts` allows with `min`; null when it is read whole instead.
 */
async function readApart(text: string, readers: number, min: number, perReader = 1): Promise<{ blocks: unknown[]; result: ReadResult } | null> {
  const blocks: unknown[] = [];
  const { result } = await readInStretches(text, 0, readers, readStretch, { first: () => undefined, blocks: (batch) => blocks.push(...(JSON.parse(batch) as unknown[])) }, { min, perReader });
  return result && { blocks, result };
}

const para = (words: string): string => `${words} ${'filler '.repeat(6).trim()}.`;

/** Texts that must read apart, each cut at every line that starts with a letter or "[" after a blank line. */
const APART: Array<[string, string]> = [
  ['a fence holding blank lines and letters', `${para('Before')}\n\n\`\`\`js\nconst a = 1;\n\nletters inside\n\`\`\`\n\n${para('After')}\n\n~~~~\n~~~\n\ninside still\n~~~~\n\nTail.\n`],
  ['a fence inside a list item', `- item\n\n  \`\`\`\n  code\n\n  more\n  \`\`\`\n\nNext paragraph.\n\nLast one.\n`],
  ['a math block with a blank line', `Intro.\n\n$$\nx = 1\n\ny = 2\n$$\n\nText after.\n`],
  ['lists with blank lines, loose and tight', `- a\n\n- b\n\n  b2\n\nText\n\n1. x\n\n3. y\n\nMore\n\n* tight\n* list\nlazy\n\nEnd.\n`],
  ['quotes with lazy continuation lines', `> quote\nlazy line\n\nNext\n\n> a\n>\n> b\n\nLast\n`],
  ['setext headings', `Title\n=====\n\nPara\n---\n\nText\nunder\n===\n\nEnd\n`],
  ['a table and an HTML block', `a | b\n--|--\n1 | 2\n\nText\n\n<div>\nx\n\nAfter div\n\n<!-- note -->\n\nTail\n`],
  ['indented code', `Para\n\n    code\n\n    more\n\nText\n`],
  ['definitions used across stretches', `See [foo] and [Bar][] and ![pic][Pic].\n\nMiddle text.\n\n[foo]: /url 'T'\n[bar]: <a b> "x\\"y&amp;"\n[pic]: /p.png\n\nMore [FOO] after.\n`],
  ['labels written with other case and spaces', `Use [Foo  Bar] and [ foo\nbar ].\n\nLater text.\n\n[foo bar]: /x\n`],
  ['the same definition in two stretches', `Use [x].\n\n[x]: /one\n\nLater [x].\n\n[x]: /one\n`],
  ['footnotes defined in another stretch', `Text[^n] and [^m].\n\nMore text.\n\n[^n]: Note\n    continued\n\nAfter.\n\n[^m]: Other.\n`],
  ['a run of definitions, cut between them', `Text[^a], [^b] and [x].\n\n[^a]: One.\n\n[^b]: Two\n\n    continued [x].\n\n[x]: /u\n\n[^c]: Three [^a].\n\n[y]:\n/v\n`],
  ['a bracket starting a paragraph, a list and a quote after them', `- item\n\n[a] text\n\n> quote\n\n[b]\n\n[a]: /a\n`],
  ['a bracket that is no reference', `Code \`[foo]\` and [foo].\n\nText.\n\n[foo]: /f\n`],
  ['escaped literals, math and a table of contents', `[toc]\n\nMath $a$ and \\$5.\n\nTerm ==mark== and H~2~O.\n\nLast :smile:\n`],
];

/** Texts whose stretches cannot be read apart: the reading gives them back to one reader. */
const WHOLE: Array<[string, string]> = [
  ['an HTML comment over a blank line', `<!--\ncomment\n\nstill comment\n-->\n\nText.\n`],
  ['a script block over a blank line', `<script>\nlet a;\n\nletters\n</script>\n\nText.\n`],
  ['a label defined otherwise earlier', `Use [x].\n\n[x]: /one\n\nLater [x].\n\n[x]: /two\n`],
];

describe('reading in stretches', () => {
  it.each(APART)('%s: the same blocks and map as one reading', async (_name, text) => {
    expect(stretchStarts(text, 99, 1).length).toBeGreaterThan(1);
    const apart = await readApart(text, 99, 1);
    expect(apart).not.toBeNull();
    const whole = wholeRead(text);
    expect(apart!.blocks).toEqual(whole.blocks);
    expect(apart!.result.map).toEqual(whole.map);
  });

  it.each(WHOLE)('%s: is read whole', async (_name, text) => {
    expect(await readApart(text, 99, 1)).toBeNull();
  });

  it('cuts the first stretch shorter where asked, and the others as long as ever', () => {
    const text = Array.from({ length: 400 }, (_, i) => `Paragraph ${i} ${'word '.repeat(40)}`).join('\n\n');
    const size = Math.ceil(text.length / 4);
    const lengths = (starts: number[]): number[] => starts.map((start, i) => (starts[i + 1] ?? text.length) - start);
    const even = lengths(stretchStarts(text, 4, 1));
    expect(even.slice(0, -1).every((length) => length >= size && length < size + 300)).toBe(true);
    const short = lengths(stretchStarts(text, 4, 1, 2000));
    expect(short[0]).toBeGreaterThanOrEqual(2000);
    expect(short[0]).toBeLessThan(2300);
    expect(short.slice(1, -1).every((length) => length >= size && length < size + 300)).toBe(true);
    expect(short.length).toBe(even.length + 1);
  });

  it('reads only the stretches that use a label defined elsewhere again, with that definition', async () => {
    stretchReads.length = 0;
    const text = `See [foo].\n\nPlain text.\n\nOther [^n].\n\nDefinitions.\n\n[foo]: /url\n\n[^n]: Note.\n`;
    expect(await readApart(text, 99, 1)).not.toBeNull();
    const again = stretchReads.filter((read) => read.extra !== '');
    expect(again.map((read) => read.index)).toEqual([0, 2]);
    expect(again[0]!.extra).toContain('[foo]: <\\/url>');
    expect(again[1]!.extra).toContain('[^n]:');
  });

  it.each([1, 3])('reads the corpora repeated to 160 KB by four readers, %i stretches each, as one reading does', async (perReader) => {
    const folder = join(__dirname, '../../../../e2e/corpus');
    const files = [...corpus.map(([, file]) => file), ...readdirSync(folder).map((name) => readFileSync(join(folder, name), 'utf8'))];
    const joined = files.map((file) => file.replace(/\r\n/g, '\n')).join('\n\n');
    const text = joined.repeat(Math.ceil((160 * 1024) / joined.length));
    const apart = await readApart(text, 4, 16 * 1024, perReader);
    expect(apart).not.toBeNull();
    const whole = wholeRead(text);
    expect(apart!.blocks).toEqual(whole.blocks);
    expect(apart!.result.map).toEqual(whole.map);
  });

  it("answers a stretch with its blocks and its map as texts, not as objects the page rebuilds one by one", () => {
    // The answer is copied to the page as a message; every object in it is made anew there while
    // the page waits. Only the stretch's definitions stay objects.
    const text = `Intro [foo] with *emphasis* and \`code\`.\n\n- item one\n- item **two**\n\n> quote\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[foo]: /url\n\n[^n]: Note.\n`;
    const replies: ReaderReply[] = [];
    readReplies(ctx, { kind: 'stretch', id: 1, text, extra: '', head: 0 }, (reply) => replies.push(reply));
    const answer = replies.at(-1)!;
    if (answer.kind !== 'stretch') throw new Error(`answered ${answer.kind}`);
    const objects = (value: unknown): number =>
      value === null || typeof value !== 'object' ? 0 : (Array.isArray(value) ? 0 : 1) + Object.values(value).reduce<number>((sum, inner) => sum + objects(inner), 0);
    expect(objects(answer.read)).toBe(1 + answer.read.definitions.length);
    expect(answer.read.definitions).toHaveLength(2);
    // The text is the map of a whole reading of the same text.
    expect(JSON.parse(answer.read.nodes!)).toEqual((wholeRead(text).map as SourceMap).root.children);
  });

  it('reads the CommonMark examples in stretches as one reading does, or whole', async () => {
    const require = createRequire(import.meta.url);
    const examples = (require('commonmark-spec') as { tests: Array<{ markdown: string }> }).tests.map((example) => example.markdown.replace(/\u2192/g, '\t'));
    let apartCount = 0;
    for (let from = 0; from < examples.length; from += 25) {
      const text = examples.slice(from, from + 25).join('\n\n');
      const apart = await readApart(text, 99, 1);
      if (!apart) continue;
      apartCount++;
      const whole = wholeRead(text);
      expect(apart.blocks, `examples from ${from}`).toEqual(whole.blocks);
      expect(apart.result.map, `examples from ${from}`).toEqual(whole.map);
    }
    expect(apartCount).toBeGreaterThan(5);
  });
});

/**
 * The stand-in reader with each stretch's first reading held back until the test lets it through;
 * readings again (with borrowed definitions) go through at once; the reader of stretch `stops`
 * stops once let through. `handed` counts the blocks handed on.
 */
function heldReading(
  text: string,
  stops?: number,
): {
  handed: () => number;
  blocks: unknown[];
  /** For each batch handed on, the task it was handed on in (a count of the page's tasks from the start). */
  tasks: number[];
  release(index: number): Promise<void>;
  done: ReturnType<typeof readInStretches>;
} {
  const gates = new Map<number, () => void>();
  const blocks: unknown[] = [];
  const tasks: number[] = [];
  let task = 0;
  const tick = (): void => {
    task += 1;
    if (!ended) setTimeout(tick, 0);
  };
  let ended = false;
  setTimeout(tick, 0);
  const held: StretchReader = async (reader, index, stretch, extra, head, listener) => {
    if (extra === '') await new Promise<void>((resolve) => gates.set(index, resolve));
    if (index === stops) throw new ReaderUnavailable('The background reader stopped.');
    return readStretch(reader, index, stretch, extra, head, listener);
  };
  const done = readInStretches(
    text,
    0,
    99,
    held,
    {
      first: () => undefined,
      blocks: (batch) => {
        tasks.push(task);
        blocks.push(...(JSON.parse(batch) as unknown[]));
      },
    },
    { min: 1, perReader: 1 },
  );
  void done.finally(() => (ended = true));
  return {
    handed: () => blocks.length,
    blocks,
    tasks,
    async release(index) {
      await waitFor(() => expect(gates.has(index)).toBe(true));
      gates.get(index)!();
      // The reading, a reading again and the hand-over (two turns a stretch) take a few turns of the event loop.
      for (let turn = 0; turn < 12; turn++) await new Promise((resolve) => setTimeout(resolve, 0));
    },
    done,
  };
}

const wholeBlockCount = (text: string): number => wholeRead(text).blocks.length;

describe('handing stretches on early', () => {
  // Three stretches, each of one paragraph and what follows it; `early` is how many blocks are
  // handed on once the first stretch alone is read (the rest wait for a later stretch).
  const CASES: Array<[string, string, number]> = [
    ['a label defined nowhere, no later stretch able to define one', 'Use [a] here.\n\nMiddle text.\n\nLast text.\n', 1],
    ['a label defined only in a later stretch', 'Use [a] here.\n\nMiddle text.\n\nLast [a].\n\n[a]: /later\n', 0],
    ['a label defined in the stretch itself and again later', 'Use [a] here.\n\n[a]: /first\n\nMiddle text.\n\nLast.\n\n[a]: /first\n', 1],
    ['a footnote defined in a later stretch', 'Note[^n] here.\n\nMiddle text.\n\nLast text.\n\n[^n]: The note.\n', 0],
    ['a later stretch with a label over a line break', 'Use [a] here.\n\nMiddle text.\n\nLast text.\n\n> [b\n> c]: /x\n', 0],
    ['brackets of a task and an inline link', '- [x] done [link](/l) ![pic](/p.png)\n\nMiddle text.\n\nLast text.\n', 1],
  ];

  it.each(CASES)('%s', async (_name, text, early) => {
    expect(stretchStarts(text, 99, 1).length).toBe(3);
    const reading = heldReading(text);
    await reading.release(0);
    expect(reading.handed()).toBe(early);
    await reading.release(1);
    await reading.release(2);
    const { result } = await reading.done;
    expect(result).not.toBeNull();
    const whole = wholeRead(text);
    expect(reading.blocks).toEqual(whole.blocks);
    expect(result!.map).toEqual(whole.map);
  });

  it('hands nothing on before the stretches before it, read last to first', async () => {
    const text = 'First text.\n\nSecond text.\n\nThird text.\n';
    const reading = heldReading(text);
    await reading.release(2);
    await reading.release(1);
    expect(reading.handed()).toBe(0);
    await reading.release(0);
    expect(reading.handed()).toBe(3);
    expect((await reading.done).result).not.toBeNull();
    // Final all at once, the three stretches are handed on each in a task of its own.
    expect(new Set(reading.tasks).size).toBe(3);
  });

  // The fourth stretch uses and defines a label that the third defined otherwise: only a whole reading tells.
  const CONFLICT = 'First text.\n\nSecond text.\n\n- a list\n- of two\n\nUse [x].\n\n[x]: /one\n\nLater [x].\n\n[x]: /two\n';
  it.each<[string, number | undefined, string]>([
    ['a label defined otherwise', undefined, 'stretch 4 of 4 defines a label it uses otherwise than a stretch before it'],
    ['a reader that stops', 3, 'stretch 4 of 4 could not be read: The background reader stopped.'],
  ])('after %s in a later stretch, the whole reading gives only the blocks not handed on, and those of the whole reading', async (_name, stops, cause) => {
    expect(stretchStarts(CONFLICT, 99, 1).length).toBe(4);
    const reading = heldReading(CONFLICT, stops);
    await reading.release(0);
    await reading.release(1);
    await reading.release(2);
    expect(reading.handed()).toBe(4);
    await reading.release(3);
    const { result, handed, cause: said } = await reading.done;
    expect(result).toBeNull();
    expect(said).toBe(cause);
    const replies: ReaderReply[] = [];
    readReplies(ctx, { kind: 'read', id: 1, text: CONFLICT, head: 0, kept: null, paste: false, handed }, (reply) => replies.push(reply));
    for (const reply of replies) if (reply.kind === 'blocks') reading.blocks.push(...(JSON.parse(reply.blocks) as unknown[]));
    expect(replies.filter((reply) => reply.kind === 'blocks').every((reply) => reply.kind === 'blocks' && reply.total === wholeBlockCount(CONFLICT))).toBe(true);
    expect(replies.at(-1)!.kind).toBe('done');
    expect(reading.blocks).toEqual(wholeRead(CONFLICT).blocks);
  });

  it('refuses a whole reading whose first blocks are not those handed on', () => {
    const text = 'First text.\n\nSecond text.\n\nThird text.\n';
    const { doc } = readBody(ctx, text);
    const json = (index: number): string => JSON.stringify(doc.child(index).toJSON());
    expect(handedBlocks(doc, [])).toBe(0);
    expect(handedBlocks(doc, [`[${json(0)}]`, '[]', `[${json(1)}]`])).toBe(2);
    expect(handedBlocks(doc, [`[${json(0)},${json(1)},${json(2)}]`])).toBe(3);
    expect(() => handedBlocks(doc, [`[${json(1)}]`])).toThrow('at block 1');
    expect(() => handedBlocks(doc, [`[${json(0)},${json(2)}]`])).toThrow('at block 2');
    expect(() => handedBlocks(doc, [`[${json(0)},${json(1)},${json(2)},${json(0)}]`])).toThrow('at block 4');
    expect(() => handedBlocks(doc, [`[${json(0).slice(0, -1)}]`])).toThrow('at block 1');
  });

  it.each<[string, string, string[] | null]>([
    ['none', 'Text [a] and [b](/x).\n', []],
    ['definitions and footnotes, case and spaces folded', '[Foo  Bar]: /x\n\n[^n]: Note.\n\n> [q]: /q\n', ['FOO BAR', '^N', 'Q']],
    ['escaped brackets', '[a\\]]: /x\n\n\\[b]: /y\n\n[c\\]: /z\n', ['A\\]']],
    ['a label over a line break', 'Text.\n\n[a\nb]: /x\n', null],
  ])('the labels a stretch may define: %s', (_name, text, keys) => {
    const found = definableKeys(text);
    expect(found && [...found].sort()).toEqual(keys && [...keys].sort());
  });
});
