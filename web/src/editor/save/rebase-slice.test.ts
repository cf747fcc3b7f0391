import { beforeAll, describe, expect, it } from 'vitest';
import { markdownToolsOf, type Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { readSlice, SLICE_MIN_CHARS } from './rebase-slice';
import { buildSourceMap } from './source-map';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

const filler = [
  '# Section heading',
  'A paragraph with *emphasis*, `code` and a [link](https://example.com).',
  '- one\n- two\n  - nested',
  '```js\nconst a = 1;\n```',
  '> quoted\n> text',
  '| a | b |\n| - | - |\n| 1 | 2 |',
  'See the [checklist][checklist] and a note[^1].',
].join('\n\n');

/** A long text: filler, the blocks under test in the middle, filler, then the definitions. */
function textWith(middle: string): string {
  let half = '';
  while (half.length < SLICE_MIN_CHARS) half += `${filler}\n\n`;
  return `${half}${middle}\n\n${half}> [quoted]: https://example.com/q\n\n[checklist]: https://example.com/list "List"\n\n[^1]: The note.\n`;
}

const MIDDLE = 'Before the change.\n\nThe changed paragraph.\n\nSecond paragraph.\n\n- item a\n- item b\n\nAfter the change.';

function read(text: string) {
  const { doc, tree } = markdownToolsOf(editor).parse(text);
  return { doc, map: buildSourceMap(tree!, doc, text) };
}

const plain = (value: unknown) => JSON.parse(JSON.stringify(value));

describe('reading a changed text by slices', () => {
  let base: ReturnType<typeof read>;
  beforeAll(() => {
    base = read(textWith(MIDDLE));
  });

  it.each([
    ['a word typed in a paragraph', MIDDLE.replace('changed paragraph', 'changed long paragraph'), true],
    ['a paragraph added between blocks', MIDDLE.replace('\n\nSecond', '\n\nA new one.\n\nSecond'), true],
    ['two paragraphs joined', MIDDLE.replace('paragraph.\n\nSecond', 'paragraph.\nSecond'), true],
    ['a paragraph made a heading by an underline', MIDDLE.replace('The changed paragraph.', 'The changed paragraph.\n---'), true],
    ['a list item added', MIDDLE.replace('- item b', '- item b\n- item c'), true],
    ['a reference to a definition far below', MIDDLE.replace('changed paragraph', 'changed [checklist][checklist] paragraph'), true],
    ['a footnote reference to a definition far below', MIDDLE.replace('changed paragraph', 'changed paragraph[^1]'), true],
    ['a fence left open swallows the rest', MIDDLE.replace('Second paragraph.', '```\nSecond paragraph.'), false],
    ['a definition typed', MIDDLE.replace('Second paragraph.', '[second]: https://example.com/2'), false],
    ['a definition typed in a quote', MIDDLE.replace('Second paragraph.', '> [second]: https://example.com/2'), false],
    ['a reference to a definition in a quote elsewhere', MIDDLE.replace('changed paragraph', 'changed [quoted] paragraph'), false],
  ])('%s', (_name, middle, sliced) => {
    const text = textWith(middle);
    const whole = read(text);
    const result = readSlice(base, base.doc, text, (source) => markdownToolsOf(editor).parse(source));
    expect(result !== null).toBe(sliced);
    if (!result) return;
    expect(result.doc.eq(whole.doc)).toBe(true);
    expect(plain(result.map)).toEqual(plain(whole.map));
  });

  it('reads a change in the first block from the start of the text, and equal to a whole reading', () => {
    const text = `Opening words. ${textWith(MIDDLE)}`;
    const result = readSlice(base, base.doc, text, (source) => markdownToolsOf(editor).parse(source));
    const whole = read(text);
    expect(result?.doc.eq(whole.doc)).toBe(true);
    expect(plain(result?.map)).toEqual(plain(whole.map));
  });

  it('reads whole a change of a definition, a change at the end, and a document shown otherwise', () => {
    const text = textWith(MIDDLE);
    const parse = (source: string) => markdownToolsOf(editor).parse(source);
    expect(readSlice(base, base.doc, text.replace('[checklist]: https://example.com/list', '[checklist]: https://example.com/other'), parse)).toBeNull();
    expect(readSlice(base, base.doc, `${text}\nClosing words.\n`, parse)).toBeNull();
    const edited = read(textWith(MIDDLE.replace('Before', 'Not before'))).doc;
    expect(readSlice(base, edited, text.replace('changed', 'other'), parse)).toBeNull();
  });
});
