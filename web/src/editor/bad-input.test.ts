import { parse, postprocess, preprocess } from 'micromark';
import { attention, labelEnd } from 'micromark-core-commonmark';
import { gfmFootnote } from 'micromark-extension-gfm-footnote';
import type { Construct, Extension, Resolver, TokenizeContext } from 'micromark-util-types';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { nodesEqual } from './core/equality';
import { checkNesting, lineNesting, MAX_NESTING_DEPTH, NESTING_ERROR } from './syntax/nesting';
import { checkTableSize, delimiterColumns, MAX_TABLE_CELLS, MAX_TABLE_COLUMNS, TABLE_SIZE_ERROR } from './syntax/table-size';
import { seededRandom } from './test-trials';
import { makeEditor } from './test-editor';

// Any text loads without a crash or a hang, or fails with a clear error and leaves the document
// that was shown in place.

const ALL_ON = { inlineMath: true, highlight: true, superscript: true, subscript: true, emoji: true, toc: true };
const DEEP = 100000;
/** Loading large texts takes a few seconds in the test environment; nothing here measures time. */
const SLOW = 60000;

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: ALL_ON });
});

/** Bytes of the seeded generator, so that every run sees the same junk. */
function randomBytes(seed: number, size: number): Uint8Array {
  const next = seededRandom(seed);
  return Uint8Array.from({ length: size }, () => Math.floor(next() * 256));
}

async function expectRefusedKeepingDocument(text: string, reason = NESTING_ERROR): Promise<void> {
  await editor.setMarkdown('kept\n');
  const doc = editor.view().state.doc;
  const base = editor.saveBase();
  await expect(editor.setMarkdown(text)).rejects.toThrow(reason);
  expect(editor.view().state.doc).toBe(doc);
  expect(editor.saveBase()).toBe(base);
  expect(editor.getMarkdown()).toBe('kept\n');
}

describe('binary junk', () => {
  it.each([1, 2, 3])(
    'loads 64 KB of random bytes (seed %i) and writes text that loads again',
    async (seed) => {
      const text = new TextDecoder().decode(randomBytes(seed, 65536));
      await editor.setMarkdown(text);
      const written = editor.getMarkdown();
      expect(written.length).toBeGreaterThan(0);
      expect(editor.parse(written).childCount).toBeGreaterThan(0);
    },
    SLOW,
  );
});

describe('unclosed constructs', () => {
  // Each loads, and what is written reads back as the same document.
  it.each([
    ['a code fence', '```js\nlet a = 1;\n'],
    ['a tilde fence in a quote', '> ~~~\n> code\n'],
    ['display math', '$$\nx^2\n'],
    ['an HTML block', '<div>\n\ntext\n'],
    ['an HTML comment', '<!-- never closed\n\ntext\n'],
    ['emphasis and strong', '*a **b c\n'],
    ['a link', '[text](https://example.com\n'],
    ['an image', '![alt](a.png "title\n'],
    ['inline code', 'a `code b\n'],
    ['inline math', 'a $x b\n'],
    ['highlight, superscript and subscript', '==a ^b ~c\n'],
    ['an emoji short code', 'a :smile b\n'],
    ['underline and other tags', '<u>a <span class="x">b\n'],
    ['a table row', '| a | b |\n| - | - |\n| 1\n'],
    ['a footnote definition', '[^1]:\n'],
    ['front matter fences in the body', '---\ntitle: x\n'],
  ])('%s', async (_name, text) => {
    await editor.setMarkdown(text);
    const doc = editor.view().state.doc;
    const written = editor.getMarkdown();
    expect(nodesEqual(editor.parse(written), doc), `written as ${JSON.stringify(written)}`).toBe(true);
  });
});

describe('deep nesting', () => {
  it.each([
    ['block quotes on one line', () => '>'.repeat(DEEP) + ' x\n'],
    ['spaced block quotes on one line', () => '> '.repeat(DEEP) + 'x\n'],
    ['list markers on one line', () => '- '.repeat(DEEP) + 'x\n'],
    ['ordered list markers on one line', () => '1. '.repeat(DEEP) + 'x\n'],
    ['1,500 spaced block quotes, within the line length the editor lets through', () => '> '.repeat(1500) + 'x\n'],
    ['quotes and lists mixed', () => '> - '.repeat(DEEP / 2) + 'x\n'],
    ['quote markers repeated on every line', () => `${'> '.repeat(DEEP)}a\n`.repeat(3)],
    ['a list indented ever deeper', () => ['- a', ...Array.from({ length: 20 }, (_, i) => `${' '.repeat(2 * DEEP + i)}- b`)].join('\n')],
    ['a list nested a level a line, 1,000 deep', () => Array.from({ length: 1_000 }, (_, i) => `${'  '.repeat(i)}- level ${i}`).join('\n')],
  ])('refuses %s and keeps the document', async (_name, make) => {
    await expectRefusedKeepingDocument(make());
  }, SLOW);

  it.each([
    ['a thematic break of 1 MB of "-"', () => '-'.repeat(1 << 20) + '\n'],
    ['1 MB of ">" inside fenced code', () => '```\n' + '>'.repeat(1 << 20) + '\n```\n'],
    ['1 MB of "- " inside fenced code in a quote', () => '> ~~~\n> ' + '- '.repeat(1 << 19) + '\n> ~~~\n'],
    ['a text after a closed fence', () => '```\ncode\n```\n\n' + '> '.repeat(10) + 'x\n'],
  ])('reads %s without refusing it', (_name, make) => {
    expect(() => checkNesting(make())).not.toThrow();
  });

  it('loads a long run of ">" inside fenced code through the editor', async () => {
    const text = '```\n' + '>'.repeat(20000) + '\n```\n';
    await editor.setMarkdown(text);
    expect(editor.getMarkdown()).toBe(text);
  }, SLOW);

  it('refuses deep nesting after a closed fence', () => {
    expect(() => checkNesting('```\ncode\n```\n' + '>'.repeat(MAX_NESTING_DEPTH + 1) + '\n')).toThrow(NESTING_ERROR);
  });

  it.each([
    ['> > > x', 4],
    ['>>> x', 3],
    ['- - x', 3],
    ['1. 2) x', 3],
    ['      - x', 4],
    ['      text', 0],
    ['-----', 0],
    ['*emphasis*', 0],
    ['2024. was a year', 1],
  ])('bounds the nesting of %j by %i', (line, depth) => {
    expect(lineNesting(line).depth).toBe(depth);
  });

  it('loads nesting below the limit', async () => {
    const text = '> '.repeat(200) + 'x\n';
    await editor.setMarkdown(text);
    expect(nodesEqual(editor.parse(editor.getMarkdown()), editor.view().state.doc)).toBe(true);
  }, SLOW);
});

describe('a 1 MB single line', () => {
  it('loads and writes back as the same text', async () => {
    const line = 'word '.repeat(1 << 18).trimEnd();
    await editor.setMarkdown(line + '\n');
    expect(editor.getMarkdown()).toBe(line + '\n');
  }, SLOW);
});

describe('nested and long brackets', () => {
  /** The links of a read text, each with its text, and the labels of its footnote references. */
  function linksOf(text: string): { links: string[]; footnotes: string[] } {
    const links: string[] = [];
    const footnotes: string[] = [];
    editor.parse(text).descendants((node) => {
      if (node.type.name === 'footnote_reference') footnotes.push(String(node.attrs['label']));
      const link = node.marks.find((mark) => mark.type.name === 'link');
      if (node.isText && link) links.push(`${node.text} -> ${String(link.attrs['href'])}`);
    });
    return { links, footnotes };
  }

  it('loads 20 KB of nested brackets as text and writes it back', async () => {
    const text = '['.repeat(10240) + ']'.repeat(10240) + '\n';
    await editor.setMarkdown(text);
    expect(editor.view().state.doc.textContent).toBe(text.trimEnd());
    expect(nodesEqual(editor.parse(editor.getMarkdown()), editor.view().state.doc)).toBe(true);
  }, SLOW);

  /**
   * The events the closing-bracket constructs (a link's or image's end, a footnote call's) look at,
   * and the characters of the labels they take out, while micromark reads `text`: through copies of
   * them, in their place, that read the tokenizer's events through a counting proxy.
   */
  function bracketWork(text: string): number {
    let work = 0;
    const counted = (construct: Construct): Construct => ({
      ...construct,
      // Named otherwise than the construct it stands for, which is switched off.
      name: `${construct.name!} counted`,
      tokenize(effects, ok, nok) {
        const events = new Proxy(this.events, {
          get(target, key, receiver) {
            if (typeof key === 'string' && /^\d+$/.test(key)) work++;
            return Reflect.get(target, key, receiver) as unknown;
          },
        });
        const self = new Proxy(this, {
          get(target, key, receiver) {
            if (key === 'events') return events;
            if (key === 'sliceSerialize') {
              return (...args: Parameters<TokenizeContext['sliceSerialize']>) => {
                const serialized = target.sliceSerialize(...args);
                work += serialized.length;
                return serialized;
              };
            }
            return Reflect.get(target, key, receiver) as unknown;
          },
        });
        return construct.tokenize.call(self, effects, ok, nok);
      },
    });
    const footnote = gfmFootnote();
    const call = (footnote.text as Record<number, Construct>)[93]!;
    const extensions: Extension[] = [
      { disable: { null: [labelEnd.name!, call.name!] } },
      { ...footnote, text: { ...footnote.text, 93: counted(call) } },
      { text: { 93: counted(labelEnd) } },
    ];
    postprocess(parse({ extensions }).document().write(preprocess()(text, undefined, true)));
    return work;
  }

  // Each closing bracket used to look back over every bracket before it and take out the whole
  // text since its opening bracket as a label: work growing with the square of the nesting
  // (over a minute for 100 KB of nested brackets).
  it.each([
    ['nested brackets', (n: number) => '['.repeat(n) + ']'.repeat(n) + '\n'],
    ['nested footnote-like brackets', (n: number) => '[^'.repeat(n) + ']'.repeat(n) + '\n'],
    ['nested images', (n: number) => '!['.repeat(n) + ']'.repeat(n) + '\n'],
    ['closing brackets after text brackets', (n: number) => '[a] '.repeat(n) + ']'.repeat(n) + '\n'],
  ])('reads %s in work growing with their number', (_name, make) => {
    // A label holds at most 999 characters: past that nesting, each bracket more costs the same.
    const work = bracketWork(make(2000));
    expect((bracketWork(make(4000)) - work) / 2000).toBeLessThan(100);
  }, SLOW);

  /** The elements moved by every `splice` while micromark reads `text`: those after its cut. */
  function splicedWhileReading(text: string): number {
    let moved = 0;
    const splice = Array.prototype.splice;
    Array.prototype.splice = function (this: unknown[], ...args: Parameters<typeof splice>) {
      moved += Math.max(0, this.length - (args[0] < 0 ? this.length + args[0] : args[0]));
      return splice.apply(this, args);
    };
    try {
      postprocess(parse().document().write(preprocess()(text, undefined, true)));
    } finally {
      Array.prototype.splice = splice;
    }
    return moved;
  }

  // The runs of plain text a line of brackets that stay text is cut into used to be joined each
  // with a splice of the line's events: work growing with the square of the runs.
  it('joins the text runs of a long line of brackets in work growing with its length', () => {
    const work = splicedWhileReading('[a] '.repeat(20000));
    expect(splicedWhileReading('[a] '.repeat(40000))).toBeLessThan(2.2 * work);
  }, SLOW);

  it.each([
    ['a link around balanced brackets', '[a [b] c](/u)\n', ['a [b] c -> /u'], []],
    ['a link after nested brackets that are text', '[[[x]]] [y](/u)\n', ['y -> /u'], []],
    ['a link holding nested brackets', '[[[x]] y](/u)\n', ['[[x]] y -> /u'], []],
    ['a full reference after brackets that are text', '[x [y]] [z][ref]\n\n[ref]: /r\n', ['z -> /r'], []],
    ['a shortcut reference of 999 characters', `[${'a'.repeat(999)}]\n\n[${'a'.repeat(999)}]: /long\n`, [`${'a'.repeat(999)} -> /long`], []],
    ['a footnote reference after brackets that are text', '[[x]] a[^n] b![^n]\n\n[^n]: note\n', [], ['n', 'n']],
    ['a footnote reference inside brackets', '[a[^n]]\n\n[^n]: note\n', [], ['n']],
    ['footnote references in any case, defined before, after or twice, or not at all', '[^B] [^a] [^c] [^d]\n\n[^A]: one\n\n[^b]: two\n\n[^D]: three\n\n[^d]: four\n', [], ['B', 'a', 'd']],
  ])('reads %s as before', (_name, text, links, footnotes) => {
    expect(linksOf(text)).toEqual({ links, footnotes });
  });
});

describe('many footnotes', () => {
  /** The elements of every array that is searched with `includes` while `text` is read. */
  function searchedWhileReading(text: string): number {
    let searched = 0;
    const includes = Array.prototype.includes;
    Array.prototype.includes = function (this: unknown[], ...args: Parameters<typeof includes>) {
      searched += this.length;
      return includes.apply(this, args);
    };
    try {
      editor.parse(text);
    } finally {
      Array.prototype.includes = includes;
    }
    return searched;
  }

  const footnotes = (count: number): string =>
    `${Array.from({ length: count }, (_, i) => `Note[^n${i}].`).join('\n\n')}\n\n${Array.from({ length: count }, (_, i) => `[^n${i}]: Text ${i}.`).join('\n\n')}\n`;

  it('reads each footnote definition and reference without going over those read before', () => {
    const once = searchedWhileReading(footnotes(1_000));
    const twice = searchedWhileReading(footnotes(2_000));
    // Twice the footnotes, about twice the work (four times when each looks at every one before it).
    expect(twice / once).toBeLessThan(2.5);
  }, SLOW);
});

describe('long lines of emphasis markers', () => {
  /** The text runs of the first block of a read text, each as its marks and text ("emphasis+strong:b"). */
  function runsOf(text: string): string[] {
    const runs: string[] = [];
    editor.parse(text).firstChild!.forEach((node) => runs.push(`${node.marks.map((mark) => mark.type.name).join('+')}:${node.text ?? ''}`));
    return runs;
  }

  /**
   * Every read and write of an event that the emphasis resolver makes while micromark reads `text`
   * (through a copy of the resolver, tried first, over the events seen through a counting proxy).
   */
  function resolverWork(text: string): number {
    let work = 0;
    const resolve = attention.resolveAll!;
    const isIndex = (key: string | symbol): boolean => typeof key === 'string' && /^\d+$/.test(key);
    const counting: Resolver = (events, context) =>
      resolve(
        new Proxy(events, {
          get(target, key, receiver) {
            if (isIndex(key)) work++;
            return Reflect.get(target, key, receiver) as unknown;
          },
          set(target, key, value, receiver) {
            if (isIndex(key)) work++;
            return Reflect.set(target, key, value, receiver);
          },
        }),
        context,
      );
    const counted = { ...attention, add: 'before' as const, resolveAll: counting };
    postprocess(parse({ extensions: [{ text: { 42: counted, 95: counted } }] }).document().write(preprocess()(text, undefined, true)));
    return work;
  }

  const units = [
    ['alternating markers and letters', '*a*a'],
    ['alternating strong markers and letters', '**a**a'],
    ['strong inside emphasis', '*a **b** c* '],
    ['emphasis and strong closed by one run', 'foo***bar***baz '],
    ['a run that closes in part', '***foo** bar* '],
    ['an inner run left open', '*foo**bar* '],
    ['underscores', '_foo __bar__ baz_ '],
  ] as const;

  // Each unit stands alone, so a line of it has the marked runs of the unit read, over and over
  // (the plain text between units runs together).
  it.each(units)('reads a line of %s as the short text read, repeated', (_name, unit) => {
    const marked = (runs: string[]): string[] => runs.filter((run) => !run.startsWith(':'));
    const once = marked(runsOf(unit));
    expect(once.length).toBeGreaterThan(0);
    expect(marked(runsOf(unit.repeat(2000)))).toEqual(Array.from({ length: 2000 }, () => once).flat());
  }, SLOW);

  // A closer without an opener used to look back to the start of the line for one, and each
  // emphasis was spliced into the middle of the line's events: work growing with the square of
  // the markers (4 million reads and writes for 1,000 "*a", against 10,000 now).
  it.each(units)('resolves a line of %s in work growing with its length', (_name, unit) => {
    const work = resolverWork(unit.repeat(1000));
    expect(work).toBeLessThan(10 * unit.length * 1000);
    expect(resolverWork(unit.repeat(2000))).toBeLessThan(2.2 * work);
  }, SLOW);
});

describe('table size', () => {
  const table = (columns: number, rows: string[]): string =>
    `|${' a |'.repeat(columns)}\n|${'-|'.repeat(columns)}\n${rows.map((row) => `${row}\n`).join('')}`;

  it.each([
    ['a table of 30,000 columns', () => table(30000, ['| b |'])],
    ['one column more than a table may have', () => table(MAX_TABLE_COLUMNS + 1, [])],
    ['short rows each padded to a wide table', () => table(MAX_TABLE_COLUMNS, Array(MAX_TABLE_CELLS / MAX_TABLE_COLUMNS).fill('x'))],
    ['a wide table in a block quote', () => '> |' + ' a |'.repeat(2000) + '\n> |' + '-|'.repeat(2000) + '\n'],
  ])('refuses %s and keeps the document', async (_name, make) => {
    await expectRefusedKeepingDocument(make(), TABLE_SIZE_ERROR);
  }, SLOW);

  it.each([
    ['a table of as many columns as a table may have', table(MAX_TABLE_COLUMNS, ['| b |'])],
    ['a long table of a few columns', table(3, Array(20000).fill('| b | c | d |'))],
    ['a wide delimiter row inside fenced code', '```\n|' + '-|'.repeat(5000) + '\n```\n'],
    ['wide tables apart from each other', `${table(600, ['x'])}\n${table(600, ['x'])}`],
  ])('lets %s through', (_name, text) => {
    expect(() => checkTableSize(text)).not.toThrow();
  });

  it.each([
    ['| --- | :-: | --: |', 3],
    ['---|---', 2],
    ['|-', 1],
    ['-----', 0],
    ['- item', 0],
    ['| a | b |', 0],
    ['| -- | x |', 0],
  ])('counts the columns of %j as %i', (line, columns) => {
    expect(delimiterColumns(line)).toBe(columns);
  });
});
