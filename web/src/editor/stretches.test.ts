import type { Ctx } from '@milkdown/kit/ctx';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { configureMarkdown, editorPlugins } from './assembly';
import { readInStretches, type ReadResult, type StretchReader } from './background-read';
import { createHeadlessContext } from './headless';
import { readBody } from './read';
import { buildSourceMap, flatSourceMap } from './save/source-map';
import { defaultEditorSettings } from './settings';
import { stretchStarts } from './stretches';
import { corpus } from './save/save-trials';
import { stretchReaderStandIn } from './test-reader';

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

/** The text read in stretches at every cut `stretchStarts` allows with `min`; null when it is read whole instead. */
async function readApart(text: string, count: number, min: number): Promise<{ blocks: unknown[]; result: ReadResult } | null> {
  const blocks: unknown[] = [];
  const result = await readInStretches(text, 0, count, readStretch, { first: () => undefined, blocks: (batch) => blocks.push(...(JSON.parse(batch) as unknown[])) }, min);
  return result && { blocks, result };
}

const para = (words: string): string => `${words} ${'filler '.repeat(6).trim()}.`;

/** Texts that must read apart, each cut at every line that starts with a letter after a blank line. */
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

  it('reads only the stretches that use a label defined elsewhere again, with that definition', async () => {
    stretchReads.length = 0;
    const text = `See [foo].\n\nPlain text.\n\nOther [^n].\n\nDefinitions.\n\n[foo]: /url\n\n[^n]: Note.\n`;
    expect(await readApart(text, 99, 1)).not.toBeNull();
    const again = stretchReads.filter((read) => read.extra !== '');
    expect(again.map((read) => read.index)).toEqual([0, 2]);
    expect(again[0]!.extra).toContain('[foo]: <\\/url>');
    expect(again[1]!.extra).toContain('[^n]:');
  });

  it('reads the corpora repeated to 160 KB in four stretches as one reading does', async () => {
    const folder = join(__dirname, '../../../e2e/corpus');
    const files = [...corpus.map(([, file]) => file), ...readdirSync(folder).map((name) => readFileSync(join(folder, name), 'utf8'))];
    const joined = files.map((file) => file.replace(/\r\n/g, '\n')).join('\n\n');
    const text = joined.repeat(Math.ceil((160 * 1024) / joined.length));
    const apart = await readApart(text, 4, 16 * 1024);
    expect(apart).not.toBeNull();
    const whole = wholeRead(text);
    expect(apart!.blocks).toEqual(whole.blocks);
    expect(apart!.result.map).toEqual(whole.map);
  }, 120_000);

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
