import { createRequire } from 'node:module';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { nodesEqual } from './core/equality';
import { makeEditor, roundTrip } from './test-editor';

// Every example of the CommonMark reference document, and a table of GFM extension cases, must
// read, write and read again into an equal document, with every syntax switch on and with all off.

interface Example {
  markdown: string;
  section: string;
  number: number;
}

const require = createRequire(import.meta.url);
const commonmark = require('commonmark-spec') as { tests: Example[] };
// The reference document shows tabs as arrows.
const examples = commonmark.tests.map((example) => ({ ...example, markdown: example.markdown.replace(/\u2192/g, '\t') }));

const ALL_ON = { inlineMath: true, highlight: true, superscript: true, subscript: true, emoji: true, toc: true };
const ALL_OFF = { inlineMath: false, highlight: false, superscript: false, subscript: false, emoji: false, toc: false };

/** CommonMark examples that do not round-trip, by example number, with the reason. */
const KNOWN_COMMONMARK: Record<number, string> = {};

const ESCAPE_JOINS_ADDRESS =
  'text after a literal address that the writer escapes gets a backslash, which the address then takes in';

/** GFM extension cases: tables, strikethrough, literal autolinks, task items, footnotes. */
const GFM_CASES: Array<[string, string]> = [
  ['table with alignments', '| a | b | c |\n| :- | :-: | -: |\n| 1 | 2 | 3 |\n'],
  ['escaped pipes in cells', '| f\\|oo  |\n| ------ |\n| b `\\|` az |\n| b **\\|** im |\n'],
  ['table without outer pipes', 'a | b\n--- | ---\n1 | 2\n'],
  ['table ended by a block quote', '| abc | def |\n| --- | --- |\n| bar | baz |\n> bar\n'],
  ['table ended by a blank line', '| abc | def |\n| --- | --- |\n| bar | baz |\nbar\n\nbar\n'],
  ['rows shorter and longer than the header', '| abc | def |\n| --- | --- |\n| bar |\n| bar | baz | boo |\n'],
  ['header and delimiter counts differ: no table', '| abc | def |\n| --- |\n| bar |\n'],
  ['header row alone', '| abc | def |\n| --- | --- |\n'],
  ['inline content in cells', '| *a* | `b` | [c](d) |\n| - | - | - |\n| ~~e~~ | **f** | <https://g.h> |\n'],
  ['two tildes strike, one does not', '~~Hi~~ Hello, ~there~ world!\n'],
  ['strikethrough does not cross paragraphs', 'This ~~has a\n\nnew paragraph~~.\n'],
  ['three tildes do not strike', 'This will ~~~not~~~ strike.\n'],
  ['www address', 'www.commonmark.org\n'],
  ['www address with a path', 'Visit www.commonmark.org/help for more information.\n'],
  ['trailing punctuation is not part of an address', 'Visit www.commonmark.org.\n\nVisit www.commonmark.org/a.b.\n'],
  [
    'parentheses in addresses',
    'www.google.com/search?q=Markup+(business)\n\nwww.google.com/search?q=Markup+(business)))\n\n' +
      '(www.google.com/search?q=Markup+(business))\n\n(www.google.com/search?q=Markup+(business)\n',
  ],
  ['closing parentheses inside an address', 'www.google.com/search?q=(business))+ok\n'],
  ['query with an ampersand', 'www.google.com/search?q=commonmark&hl=en\n'],
  ['entity-like text after an address', 'www.google.com/search?q=commonmark&hl;\n'],
  ['"<" ends an address', 'www.commonmark.org/he<lp\n'],
  ['"<" after an address before a tag', 'See https://example.com<b>bold</b> here.\n'],
  ['http addresses', 'http://commonmark.org\n\n(Visit https://encrypted.google.com/search?q=Markup+(business))\n'],
  ['mail address', 'foo@bar.baz\n'],
  ['invalid and valid mail addresses', "hello@mail+xyz.example isn't valid, but hello+xyz@mail.example is.\n"],
  ['mail address endings', 'a.b-c_d@a.b\n\na.b-c_d@a.b.\n\na.b-c_d@a.b-\n\na.b-c_d@a.b_\n'],
  ['mailto and xmpp', 'mailto:foo@bar.baz\n\nmailto:a.b-c_d@a.b\n\nxmpp:foo@bar.baz\n\nxmpp:foo@bar.baz/txt@bin.com\n'],
  ['task items', '- [ ] foo\n- [x] bar\n'],
  ['nested task items', '- [x] foo\n  - [ ] bar\n  - [x] baz\n- [ ] bim\n'],
  ['ordered task items', '1. [x] done\n2. [ ] open\n'],
  [
    'footnotes with several blocks',
    "Here is a footnote reference,[^1] and another.[^longnote]\n\n[^1]: Here is the footnote.\n\n" +
      "[^longnote]: Here's one with multiple blocks.\n\n    Subsequent paragraphs are indented.\n",
  ],
  ['footnote reference without a definition stays text', 'An undefined [^nope] stays text.\n'],
  ['footnote labels ignore letter case', 'Upper [^A] label.\n\n[^a]: lower definition\n'],
  ['undefined and defined footnote labels side by side', 'Text [^x] and a note[^y].\n\n[^y]: note\n'],
];

/** GFM cases that do not round-trip, by name, with the reason. */
const KNOWN_GFM: Record<string, string> = {
  'entity-like text after an address': ESCAPE_JOINS_ADDRESS,
};

interface Outcome {
  equal: boolean;
  written: string;
}

async function roundTrips(editor: Editor, markdown: string): Promise<Outcome> {
  const { first, written, second } = await roundTrip(editor, markdown);
  return { equal: nodesEqual(first, second), written };
}

const configurations: Array<[string, typeof ALL_ON]> = [
  ['syntax switches on', ALL_ON],
  ['syntax switches off', ALL_OFF],
];

describe.each(configurations)('round trip with %s', (_name, settings) => {
  let editor: Editor;
  beforeAll(async () => {
    editor = await makeEditor({ settings });
  });

  describe('CommonMark examples', () => {
    it.each(examples)('example $number ($section)', async ({ markdown, number }) => {
      const { equal, written } = await roundTrips(editor, markdown);
      const known = KNOWN_COMMONMARK[number];
      if (known) {
        // A listed example that starts to round-trip must leave the list.
        expect(equal, `listed as not round-tripping (${known}), yet it does`).toBe(false);
      } else {
        expect(equal, `written as ${JSON.stringify(written)}`).toBe(true);
      }
    });
  });

  describe('GFM extension cases', () => {
    it.each(GFM_CASES)('%s', async (name, markdown) => {
      const { equal, written } = await roundTrips(editor, markdown);
      const known = KNOWN_GFM[name];
      if (known) expect(equal, `listed as not round-tripping (${known}), yet it does`).toBe(false);
      else expect(equal, `written as ${JSON.stringify(written)}`).toBe(true);
    });
  });
});

describe('lists of known exceptions', () => {
  it('name only examples and cases that exist', () => {
    const numbers = new Set(examples.map((example) => example.number));
    expect(Object.keys(KNOWN_COMMONMARK).map(Number).filter((n) => !numbers.has(n))).toEqual([]);
    const names = new Set(GFM_CASES.map(([name]) => name));
    expect(Object.keys(KNOWN_GFM).filter((name) => !names.has(name))).toEqual([]);
    expect(examples.length).toBe(652);
  });
});
