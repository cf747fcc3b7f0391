import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Ctx } from '@milkdown/kit/ctx';
import { beforeAll, describe, expect, it } from 'vitest';
import { configureMarkdown, editorPlugins } from '../assembly';
import type { Editor } from '../editor';
import { createHeadlessContext } from './headless';
import { firstScreenEnd } from '../read/load';
import { readBody } from '../read/read';
import { buildSourceMap, flatSourceMap } from '../save/source-map';
import { defaultEditorSettings, mergeSettings } from './settings';
import { makeEditor } from '../test-editor';

// The background reader assembles the editor's schema and reader without a view. What it reads must
// be what the page's editor reads: the same document (through its JSON, as it travels to the page)
// and the same source map, for every switch of the dialect.

const fixtures = join(__dirname, '..', 'save', 'fixtures');
const fixtureTexts = readdirSync(fixtures)
  .filter((name) => name.endsWith('.md'))
  .map((name) => [name, readFileSync(join(fixtures, name), 'utf8').replace(/\r\n/g, '\n')] as const);

const samples: Array<readonly [string, string]> = [
  ['named and numeric character references', 'Caf&eacute; &copy; &#x41; &notareference; &amp;\n'],
  ['math, highlight, super- and subscript, emoji, toc', '[toc]\n\n$x^2$ and ==marked== H~2~O x^2^ :smile:\n\n$$\na\n$$\n'],
  ['escaped addresses and footnotes', 'See \\https://example.com and \\[^1]\n\n[^1]: note\n'],
  ['html', '<div>\n*x*\n</div>\n\n<abbr title="t">*a*</abbr>\n'],
  ...fixtureTexts,
];

const SWITCHES = { inlineMath: true, highlight: true, superscript: true, subscript: true, emoji: true, toc: true };
const OFF = { inlineMath: false, highlight: false, superscript: false, subscript: false, emoji: false, toc: false };

describe.each([
  ['every switch on', SWITCHES],
  ['every switch off', OFF],
])('the background reader with %s', (_name, switches) => {
  let editor: Editor;
  let reader: Ctx;
  beforeAll(async () => {
    const settings = mergeSettings(defaultEditorSettings, switches);
    editor = await makeEditor({ settings });
    reader = await createHeadlessContext((ctx) => configureMarkdown(ctx, { settings }), editorPlugins());
  });

  it.each(samples)('reads %s as the editor does', async (_sample, text) => {
    const read = readBody(reader, text);
    const travelled = editor.view().state.schema.nodeFromJSON(JSON.parse(JSON.stringify(read.doc.toJSON())));
    expect(travelled.toJSON()).toEqual(editor.parse(text).toJSON());
    await editor.setMarkdown(text);
    const map = read.tree ? buildSourceMap(read.tree, read.doc, text) : flatSourceMap(text);
    expect(JSON.parse(JSON.stringify(map))).toEqual(JSON.parse(JSON.stringify(editor.saveBase().map)));
  });
});

describe('the first screen', () => {
  it.each([
    ['a short text is read whole', 'a\n\nb\n', 4, 0],
    ['cut after the blank line past the mark', 'aaaa\n\nbbbb\n\ncccc\n\ndddd\n\neeee\n', 6, 11],
    ['no blank line soon after the mark: read whole', 'aaaa\n\n' + 'b'.repeat(40) + '\n', 8, 0],
  ])('%s', (_name, text, around, end) => {
    expect(firstScreenEnd(text, around)).toBe(end);
  });
});
