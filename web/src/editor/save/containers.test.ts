import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { Transaction } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { Fragment } from '@milkdown/kit/prose/model';
import { markdownToolsOf } from '../editor';
import { listItemMarker, padCell, renumberItemText, serializeWithMarkers } from './containers';
import { BlockSplicer } from './splicer';
import { isRange } from './segments';
import { planText } from '../test-save';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** Position and node of the n-th node of a type, in document order. */
function find(type: string, n = 0): { pos: number; node: ProseNode } {
  const found: Array<{ pos: number; node: ProseNode }> = [];
  editor.view().state.doc.descendants((node, pos) => {
    if (node.type.name === type) found.push({ pos, node });
    return true;
  });
  const hit = found[n];
  if (!hit) throw new Error(`no ${type} #${n}`);
  return hit;
}

/** Position of the start of a text in the document. */
function textAt(text: string): number {
  let at = -1;
  editor.view().state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text);
    return at < 0;
  });
  if (at < 0) throw new Error(`no text ${text}`);
  return at;
}

function edit(build: (tr: Transaction) => void): void {
  const view = editor.view();
  const tr = view.state.tr;
  build(tr);
  view.dispatch(tr);
}

function paragraph(text: string): ProseNode {
  const schema = editor.view().state.schema;
  return schema.nodes['paragraph']!.create(null, text === '' ? [] : schema.text(text));
}

function item(text: string, checked: boolean | null = null): ProseNode {
  const schema = editor.view().state.schema;
  return schema.nodes['list_item']!.create({ checked }, paragraph(text));
}

/** Appends an item at the end of the n-th list of a type. */
const appendItem = (type: string, text: string, n = 0) => (tr: Transaction): void => {
  const list = find(type, n);
  tr.insert(list.pos + list.node.nodeSize - 1, item(text));
};

const replaceText = (from: string, to: string) => (tr: Transaction): void => {
  const at = textAt(from);
  tr.insertText(to, at, at + from.length);
};

/** Types text at the start of cell `col` of the n-th body row. */
const typeIntoCell = (n: number, col: number, text: string) => (tr: Transaction): void => {
  const row = find('table_row', n);
  let at = row.pos + 1;
  for (let i = 0; i < col; i++) at += row.node.child(i).nodeSize;
  tr.insertText(text, at + 2);
};

// A body row with cells beyond the header's columns, and a row with fewer cells than the header.
const RAGGED = '| abc | def |\n| --- | --- |\n| bar |\n| bar | baz | boo |\n';

const setChecked = (n: number, checked: boolean | null) => (tr: Transaction): void => {
  const hit = find('list_item', n);
  tr.setNodeMarkup(hit.pos, undefined, { ...hit.node.attrs, checked });
};

/** Appends a bullet list with one item to the n-th list item. */
const nestListInto = (n: number, text: string) => (tr: Transaction): void => {
  const hit = find('list_item', n);
  tr.insert(hit.pos + hit.node.nodeSize - 1, tr.doc.type.schema.nodes['bullet_list']!.create(null, item(text)));
};

const deleteItem = (n: number) => (tr: Transaction): void => {
  const hit = find('list_item', n);
  tr.delete(hit.pos, hit.pos + hit.node.nodeSize);
};

/** Types a letter into the empty paragraph that the schema puts before an item's first block. */
const typeIntoEmptyFirst = (n: number, letter: string) => (tr: Transaction): void => {
  const hit = find('list_item', n);
  tr.insertText(letter, hit.pos + 2);
};

/** Types into the empty paragraph of the n-th block quote. */
const typeIntoEmptyQuote = (n: number, letter: string) => (tr: Transaction): void => {
  tr.insertText(letter, find('blockquote', n).pos + 2);
};

const cases: Array<[string, string, (tr: Transaction) => void, string]> = [
  ['an item added to a "-" list', '- a\n- b\n', appendItem('bullet_list', 'c'), '- a\n- b\n- c\n'],
  ['an item added to a "*" list', 'Intro\n\n*   a\n*   b\n\nEnd\n', appendItem('bullet_list', 'c'), 'Intro\n\n*   a\n*   b\n*   c\n\nEnd\n'],
  ['an item added to a loose "+" list', '+ a\n\n+ b\n', appendItem('bullet_list', 'c'), '+ a\n\n+ b\n\n+ c\n'],
  ['a deleted item renumbers what follows', '1. one\n2. two\n3. three\n', deleteItem(1), '1. one\n2. three\n'],
  ['uniform numbers stay uniform', '1. a\n1. b\n', appendItem('ordered_list', 'c'), '1. a\n1. b\n1. c\n'],
  ['")" delimiters are kept', '1) a\n2) b\n', appendItem('ordered_list', 'c'), '1) a\n2) b\n3) c\n'],
  [
    'a longer number shifts continuation lines',
    '8. h\n9. a\n   more\n',
    (tr) => tr.insert(find('ordered_list').pos + 1, item('new')),
    '8. new\n9. h\n10. a\n    more\n',
  ],
  ['ticking a box rewrites one character', '- [ ] todo\n- [x] done\n', setChecked(0, true), '- [x] todo\n- [x] done\n'],
  ['a plain item becomes a task', '- plain\n- other\n', setChecked(0, false), '- [ ] plain\n- other\n'],
  ['a task becomes a plain item', '- [x] done\n- other\n', setChecked(0, null), '- done\n- other\n'],
  ['a list nested into a tight item follows it without a blank line', '- a\n- b\n', nestListInto(0, 'c'), '- a\n  * c\n- b\n'],
  ['a list nested into a loose item follows a blank line', '- a\n\n  more\n- b\n', nestListInto(0, 'c'), '- a\n\n  more\n\n  * c\n- b\n'],
  ['a word changed in a nested item', '- top\n  - inner *em* word\n- last\n', replaceText('word', 'term'), '- top\n  - inner *em* term\n- last\n'],
  [
    'a new paragraph in a block quote',
    '> first\n',
    (tr) => {
      const quote = find('blockquote');
      tr.insert(quote.pos + quote.node.nodeSize - 1, paragraph('second'));
    },
    '> first\n>\n> second\n',
  ],
  ['a word changed in a footnote definition', 'Text[^n].\n\n[^n]: A note\n    with two lines.\n', replaceText('two', 'three'), 'Text[^n].\n\n[^n]: A note\n    with three lines.\n'],
  ['a cell edit keeps the column width', '| name | qty |\n|------|----:|\n| ab   |   1 |\n', replaceText('ab', 'abc'), '| name | qty |\n|------|----:|\n| abc  |   1 |\n'],
  ['a right-aligned cell keeps its alignment', '| name | qty |\n|------|----:|\n| ab   |   1 |\n', replaceText('1', '22'), '| name | qty |\n|------|----:|\n| ab   |  22 |\n'],
  ['longer text widens only its cell', '| name | qty |\n|------|----:|\n| ab   |   1 |\n', replaceText('ab', 'abcdefgh'), '| name | qty |\n|------|----:|\n| abcdefgh   |   1 |\n'],
  [
    'a new row gets outer pipes',
    '| a | b |\n|---|---|\n| 1 | 2 |\n',
    (tr) => {
      const table = find('table');
      const schema = tr.doc.type.schema;
      const row = schema.nodes['table_row']!.create(null, [
        schema.nodes['table_cell']!.create({ alignment: 'left' }, paragraph('3')),
        schema.nodes['table_cell']!.create({ alignment: 'left' }, paragraph('4')),
      ]);
      tr.insert(table.pos + table.node.nodeSize - 1, row);
    },
    '| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n',
  ],
  ['a row without a closing pipe keeps its trailing blank', '| a | b \n| --- | --- \n| `x`, `--x` \n', replaceText(', ', ',Q '), '| a | b \n| --- | --- \n| `x`,Q `--x` \n'],
  ['a last cell without a closing pipe keeps its trailing blanks', '| a | b\n| --- | ---\n| 1 | more  \n', replaceText('more', 'moreQ'), '| a | b\n| --- | ---\n| 1 | moreQ  \n'],
  ['a cell closed by a pipe keeps its width', '| a | b |\n| --- | --- |\n| 1 | more   |\n', replaceText('more', 'moreQ'), '| a | b |\n| --- | --- |\n| 1 | moreQ  |\n'],
  // An item whose first block is not a paragraph: the document holds an empty paragraph before it,
  // which the text does not hold; the other blocks of the item keep their bytes.
  ['a word changed after indented code that opens an item', '1.     indented code\n\n   paragraph\n\n       more code\n', replaceText('paragraph', 'paraQgraph'), '1.     indented code\n\n   paraQgraph\n\n       more code\n'],
  ['a word changed in a quote that opens an item of a quote', '> 1. > Blockquote\ncontinued here.\n', replaceText('continued', 'contQinued'), '> 1. > Blockquote\ncontQinued here.\n'],
  ['a word changed after a fence that opens an item on its second line', '-\n  ```\n  bar\n  ```\n  after\n', replaceText('after', 'afterQ'), '-\n  ```\n  bar\n  ```\n  afterQ\n'],
  ['a letter before indented code that opens an item', 'A\n\n1.     indented code\n\n   paragraph\n', typeIntoEmptyFirst(0, 'Q'), 'A\n\n1. Q\n\n       indented code\n\n   paragraph\n'],
  ['a letter before a fence that opens an item on its second line', '-\n  foo\n-\n  ```\n  bar\n  ```\n', typeIntoEmptyFirst(1, 'Q'), '-\n  foo\n-\n  Q\n  ```\n  bar\n  ```\n'],
  ['a letter before a quote that opens an item of a quote', '> 1. > Blockquote\ncontinued here.\n', typeIntoEmptyFirst(0, 'j'), '> 1. j\n>    > Blockquote\ncontinued here.\n'],
  ['a letter before a fence that opens a loose item', '1. ```\n   foo\n   ```\n\n   bar\n', typeIntoEmptyFirst(0, 'Z'), '1. Z\n   ```\n   foo\n   ```\n\n   bar\n'],
  ['a letter before a quote that opens an item of a loose list', '- > a\n\n- b\n', typeIntoEmptyFirst(0, 'Z'), '- Z\n  > a\n\n- b\n'],
  ['a letter before a list that opens a tight item', '- - foo\n- bar\n', typeIntoEmptyFirst(0, 'Q'), '- Q\n  - foo\n- bar\n'],
  // Tabs after the marker: the item's content starts one column after it, the code's line keeps its tabs.
  ['a letter before indented code from tabs that opens an item', 'A\n\n-\t\tfoo\n\nB\n', typeIntoEmptyFirst(0, 'd'), 'A\n\n- d\n\n \t\tfoo\n\nB\n'],
  ['a letter before indented code from tabs in a quote', '>\t1.\t\tfoo\n', typeIntoEmptyFirst(0, 'd'), '>\t1. d\n>\n>\t  \t\tfoo\n'],
  // A setext heading would read on from the typed line: that item is written whole, the other kept.
  ['a letter before a setext heading that opens an item', '- # Foo\n- Bar\n  ---\n  baz\n', typeIntoEmptyFirst(1, 's'), '- # Foo\n- s\n  ## Bar\n  baz\n'],
  // A letter typed into an empty item (its marker alone) that a blank line ends: as many blanks after
  // the marker as keep the next block, indented as it stands, out of the item, and no more.
  ['a letter in an empty item before an unindented paragraph', 'A\n\n-\n\nfoo\n', typeIntoEmptyFirst(0, 'v'), 'A\n\n- v\n\nfoo\n'],
  ['a letter in an empty item before an indented paragraph', 'A\n\n-\n\n  foo\n\nB\n', typeIntoEmptyFirst(0, 'v'), 'A\n\n-  v\n\n  foo\n\nB\n'],
  ['a letter in an empty item before an indented sibling item', '-\n\n  - bar\n', typeIntoEmptyFirst(0, 'v'), '-  v\n\n  - bar\n'],
  ['a letter in an empty ordered item of a quote before an indented paragraph', '> 1.\n>\n>    foo\n', typeIntoEmptyFirst(0, 'v'), '> 1.  v\n>\n>    foo\n'],
  ['a row whose first cell became empty gets outer pipes', 'a | b\n--|--\n1 | 2\n', (tr) => tr.delete(textAt('1'), textAt('1') + 1), 'a | b\n--|--\n|  | 2 |\n'],
  // A table has its header's columns: cells a row holds beyond them stay with the row as written.
  ['a letter in a cell a short row lacks adds that cell alone', RAGGED, typeIntoCell(0, 1, 'w'), RAGGED.replace('| bar |\n', '| bar | w |\n')],
  ['a letter in a cell a row without a closing pipe lacks', '| a | b | c |\n|---|---|---|\n| x | 1 | y |\n|cd|2\n', typeIntoCell(1, 2, 'n'), '| a | b | c |\n|---|---|---|\n| x | 1 | y |\n|cd|2|n\n'],
  ['a letter in the second cell of a row without pipes', '| abc | def |\n| --- | --- |\nbar\n\nafter\n', typeIntoCell(0, 1, 'k'), '| abc | def |\n| --- | --- |\nbar | k\n\nafter\n'],
  ['a letter in the last of two cells a short row lacks', '| a | b | c |\n| - | - | - |\n| x |\n', typeIntoCell(0, 2, 'q'), '| a | b | c |\n| - | - | - |\n| x |  | q |\n'],
  ['a cell edit in a row with cells beyond the columns keeps them', RAGGED, replaceText('baz', 'bazq'), RAGGED.replace('baz |', 'bazq |')],
  ['a row with cells beyond the columns written anew keeps them', 'a | b\n--|--\n1 | 2 | 3 \\| x\n', (tr) => tr.delete(textAt('1'), textAt('1') + 1), 'a | b\n--|--\n|  | 2 | 3 \\| x\n'],
  // An empty quote holds an empty paragraph the text does not: what is typed there follows its marker.
  ['a letter in an empty quote marked without a blank', 'A\n\n>\n\nB\n', typeIntoEmptyQuote(0, 'Q'), 'A\n\n>Q\n\nB\n'],
  ['a letter in an empty quote marked with a blank', 'A\n\n> \n\nB\n', typeIntoEmptyQuote(0, 'Q'), 'A\n\n> Q\n\nB\n'],
  ['a letter in an empty quote of two lines', 'A\n\n>\n>\n\nB\n', typeIntoEmptyQuote(0, 'Q'), 'A\n\n>\n>Q\n\nB\n'],
  // A quote that holds only a reference definition shows nothing: the letter goes on a line after it.
  ['a letter in a quote that holds a reference definition', '[foo]\n\n> [foo]: /url\n\nB\n', typeIntoEmptyQuote(0, 'Q'), '[foo]\n\n> [foo]: /url\n> Q\n\nB\n'],
  ['a letter in a quote in an item that holds a reference definition', '[foo]\n\n- > [foo]: /url\n', typeIntoEmptyQuote(0, 'Q'), '[foo]\n\n- > [foo]: /url\n  > Q\n'],
  ['a letter in an empty quote in an item', 'A\n\n- >\n', typeIntoEmptyQuote(0, 'Q'), 'A\n\n- >Q\n'],
];

describe('splices inside containers and tables', () => {
  it.each(cases)('%s', async (_name, loaded, change, expected) => {
    await editor.setMarkdown(loaded);
    edit(change);
    const plan = editor.prepareSave();
    expect(plan.kind, JSON.stringify(plan)).toBe('spliced');
    if (plan.kind !== 'spliced') return;
    expect(planText(editor, plan)).toBe(expected);
    expect(plan.fallbacks).toEqual([]);
  });

  it('a list item dragged to another place is copied from its old text', async () => {
    await editor.setMarkdown('- one\n-   two  *x*\n- three\n');
    edit((tr) => {
      const two = find('list_item', 1);
      tr.delete(two.pos, two.pos + two.node.nodeSize);
      tr.insert(find('bullet_list').pos + 1, two.node);
    });
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    if (plan.kind !== 'spliced') return;
    expect(planText(editor, plan)).toBe('-   two  *x*\n- one\n- three\n');
    expect(plan.segments.some((s) => isRange(s) && s.from === 6 && s.to >= 18)).toBe(true);
  });

  it('a changed alignment writes the table anew', async () => {
    const loaded = 'Before\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter\n';
    await editor.setMarkdown(loaded);
    edit((tr) => {
      const header = find('table_header', 1);
      tr.setNodeMarkup(header.pos, undefined, { ...header.node.attrs, alignment: 'right' });
      tr.doc.descendants(() => true);
    });
    const plan = editor.prepareSave();
    const text = planText(editor, plan);
    expect(text.startsWith('Before\n\n')).toBe(true);
    expect(text.endsWith('\n\nAfter\n')).toBe(true);
    expect(text).toContain('--:');
  });

  it('lists written anew take the markers of the loaded text', async () => {
    await editor.setMarkdown('+ a\n+ b\n\n1) one\n2) two\n');
    const base = editor.saveBase();
    const tools = markdownToolsOf(editor);
    const walk = new BlockSplicer(tools, base.map!.text, base.doc, base.map);
    const bullet = base.doc!.child(0);
    const ordered = base.doc!.child(1);
    const grown = bullet.copy(bullet.content.append(Fragment.from(item('c'))));
    expect(serializeWithMarkers(walk, [bullet], [])).toBe('+ a\n+ b');
    expect(serializeWithMarkers(walk, [grown], [bullet])).toBe('+ a\n+ b\n+ c');
    // Items kept from the loaded list carry its marker; a list of new items takes its base counterpart's.
    expect(serializeWithMarkers(walk, [grown], [])).toBe('+ a\n+ b\n+ c');
    const fresh = bullet.type.create(bullet.attrs, [item('x')]);
    expect(serializeWithMarkers(walk, [fresh], [])).toBe('* x');
    expect(serializeWithMarkers(walk, [fresh], [bullet])).toBe('+ x');
    expect(serializeWithMarkers(walk, [ordered], [])).toBe('1) one\n2) two');
  });
});

describe('helpers', () => {
  it.each([
    ['- a', { bullet: '-', number: null, digits: 0, delimiter: '', spaces: 1, width: 2, box: null }],
    ['12) a', { bullet: null, number: 12, digits: 2, delimiter: ')', spaces: 1, width: 4, box: null }],
    ['*      code', { bullet: '*', number: null, digits: 0, delimiter: '', spaces: 1, width: 2, box: null }],
    ['- [x] done', { bullet: '-', number: null, digits: 0, delimiter: '', spaces: 1, width: 2, box: { offset: 2, checked: true } }],
    ['- [ ]', { bullet: '-', number: null, digits: 0, delimiter: '', spaces: 1, width: 2, box: { offset: 2, checked: false } }],
    ['- [x]done', { bullet: '-', number: null, digits: 0, delimiter: '', spaces: 1, width: 2, box: null }],
    ['-a', null],
    ['1234567890. a', null],
  ])('item opening of %j', (source, expected) => {
    expect(listItemMarker(source)).toEqual(expected);
  });

  it.each([
    // lead, old length, trail, new length, alignment → lead, trail
    [1, 4, 1, 2, 'left', [1, 3]],
    [1, 4, 1, 2, 'right', [3, 1]],
    [1, 4, 1, 2, 'center', [2, 2]],
    [1, 2, 1, 6, 'left', [1, 1]],
    [0, 3, 0, 3, 'left', [0, 0]],
  ] as const)('padCell(%i, %i, %i, %i, %s)', (a, t, b, r, alignment, expected) => {
    expect(padCell(a, t, b, r, alignment)).toEqual(expected);
  });

  it('renumbering keeps at least one blank after the marker', () => {
    expect(renumberItemText('9. a\n   b', 10, '')?.text).toBe('10. a\n    b');
    expect(renumberItemText('9.  a\n    b', 10, '')?.text).toBe('10. a\n    b');
    expect(renumberItemText('- a', 3, '')).toBeNull();
  });
});
