import { beforeAll, describe, expect, it } from 'vitest';
import type { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import type { Editor } from '../editor';
import { attrsEqual, nodesEqual } from '../core/equality';
import { makeEditor } from '../test-editor';
import { diffBlocks, MAX_ALIGN_CELLS } from './diff';
import { differsFromBase, normaliseForSave, normaliseInSteps, trimTrailingEmptyParagraphs } from './normalise';

let editor: Editor;
let schema: Schema;
beforeAll(async () => {
  editor = await makeEditor();
  schema = editor.view().state.schema;
});

const read = (text: string): ProseNode => editor.parse(text);
const blocks = (doc: ProseNode): ProseNode[] => {
  const list: ProseNode[] = [];
  doc.forEach((child) => list.push(child));
  return list;
};

describe('nodesEqual', () => {
  it.each([
    ['list item labels and spread', '1. a\n2. b\n', '1. a\n1. b\n', true],
    ['list start', '1. a\n', '3. a\n', false],
    ['loose and tight lists', '- a\n- b\n', '- a\n\n- b\n', true],
    ['heading written two ways', '# T\n', 'T\n=\n', true],
    // An underline typed longer is a change to save.
    ['headings underlined at two lengths', 'T\n=\n', 'T\n===\n', false],
    ['headings underlined alike, indented otherwise', 'T\n===\n', 'T\n  ===  \n', true],
    ['task checked', '- [ ] a\n', '- [x] a\n', false],
    ['code language', '```js\nx\n```\n', '```ts\nx\n```\n', false],
    ['text', 'a b\n', 'a c\n', false],
    ['marks', '*a*\n', '**a**\n', false],
  ])('%s: %s', (_name, a, b, equal) => {
    expect(nodesEqual(read(a), read(b))).toBe(equal);
  });

  it('tells a literal link from a written one', () => {
    const link = schema.marks['link']!;
    const text = (literal: boolean) =>
      schema.node('paragraph', null, [schema.text('http://a.b', [link.create({ href: 'http://a.b', literal })])]);
    expect(nodesEqual(text(true), text(false))).toBe(false);
  });

  it('ignores only the echo attributes', () => {
    const heading = (id: string, level: number) => schema.node('heading', { id, level }, [schema.text('x')]);
    expect(attrsEqual(heading('a', 1), heading('b', 1))).toBe(true);
    expect(attrsEqual(heading('a', 1), heading('a', 2))).toBe(false);
  });
});

describe('normalisation before a save', () => {
  const para = (...parts: Array<string | 'soft' | 'hard'>): ProseNode =>
    schema.node(
      'paragraph',
      null,
      parts.map((part) =>
        part === 'soft' ? schema.node('hardbreak', { isInline: true }) : part === 'hard' ? schema.node('hardbreak', { isInline: false }) : schema.text(part),
      ),
    );
  const doc = (...nodes: ProseNode[]) => schema.node('doc', null, nodes);
  const code = (text: string) => schema.text(text, [schema.marks['inlineCode']!.create()]);

  it.each([
    ['a typed trailing blank goes', ['word '], ['word']],
    ['a blank before a soft break goes', ['a ', 'soft', 'b'], ['a', 'soft', 'b']],
    ['a line of blanks before a soft break stays', ['  ', 'soft', 'b'], ['  ', 'soft', 'b']],
    ['blanks after a hard break stay', ['a', 'hard', '  ', 'soft', 'b'], ['a', 'hard', '  ', 'soft', 'b']],
  ] as Array<[string, string[], string[]]>)('%s', (_name, input, output) => {
    expect(normaliseForSave(null, doc(para(...input))).toJSON()).toEqual(doc(para(...output)).toJSON());
  });

  it('keeps blanks under a code mark', () => {
    const input = doc(schema.node('paragraph', null, [schema.text('a '), code('b ')]));
    expect(normaliseForSave(null, input)).toBe(input);
  });

  it('keeps the blanks of a block unchanged from the base, and drops them once it is edited', () => {
    const base = doc(para('kept '), para('other'));
    const same = doc(para('kept '), para('other!'));
    expect(normaliseForSave(base, same).child(0).textContent).toBe('kept ');
    const edited = doc(para('kept! '), para('other'));
    expect(normaliseForSave(base, edited).child(0).textContent).toBe('kept!');
  });

  // A plan made off the page's critical path normalises a top-level block at a time, pausing between.
  it.each([
    ['blanks at the ends of blocks', () => [null, doc(para('a '), para('b'), para('c ', 'soft', 'd'))]],
    ['a block unchanged from the base keeps its blanks', () => [doc(para('kept '), para('x')), doc(para('kept '), para('x!'), para('new '))]],
    ['a table cell loses its leading blanks', () => {
      const cell = schema.node('table_cell', null, [para(' cell ')]);
      const table = schema.node('table', null, [schema.node('table_header_row', null, [schema.node('table_header', null, [para('h')])]), schema.node('table_row', null, [cell])]);
      return [null, doc(para(' lead '), table)];
    }],
    ['nothing to strip', () => [null, doc(para('a'), para('b'))]],
  ] as Array<[string, () => [ProseNode | null, ProseNode]]>)('a block at a time as at once: %s', (_name, make) => {
    const [base, input] = make();
    let pauses = 0;
    const steps = normaliseInSteps(base, input, function* () {
      pauses++;
      yield 'pause';
    });
    let step = steps.next();
    while (!step.done) step = steps.next();
    // Made anew, so that no memo of the first answer is taken for the second.
    const [sameBase, same] = make();
    expect(step.value.toJSON()).toEqual(normaliseForSave(sameBase, same).toJSON());
    expect(pauses).toBe(input.childCount);
  });

  it('answers for a shared block after the base and the place it stands in, not after an earlier answer', () => {
    const shared = para('kept ');
    const base = doc(shared);
    expect(normaliseForSave(base, doc(shared, para('x'))).child(0)).toBe(shared);
    expect(normaliseForSave(null, doc(shared)).child(0).textContent).toBe('kept');
    expect(normaliseForSave(doc(para('other')), doc(shared)).child(0).textContent).toBe('kept');
    expect(normaliseForSave(base, doc(shared)).child(0)).toBe(shared);

    const lead = para(' cell');
    const cell = schema.node('table_cell', null, [lead]);
    const table = schema.node('table', null, [schema.node('table_header_row', null, [schema.node('table_header', null, [para('h')])]), schema.node('table_row', null, [cell])]);
    const both = normaliseForSave(null, doc(lead, table));
    expect(both.child(0)).toBe(lead);
    expect(both.child(1).child(1).child(0).child(0).textContent).toBe('cell');
  });

  it.each([
    ['three empties after a base ending in one keep one', ['p', '', '', ''], ['p', ''], 2],
    ['empties the base did not have all go', ['p', '', ''], ['p'], 1],
    ['a document of empties keeps one', ['', '', ''], ['p'], 1],
    ['a document of empties keeps as many as its base had', ['', '', ''], ['', ''], 2],
    ['nothing to trim', ['p', 'q'], ['p'], 2],
  ])('%s', (_name, current, base, count) => {
    const make = (texts: string[]) => doc(...texts.map((t) => (t === '' ? schema.node('paragraph') : para(t))));
    expect(trimTrailingEmptyParagraphs(make(base), make(current)).childCount).toBe(count);
  });
});

describe('whether a document differs from its base', () => {
  type Parts = { p: (text: string) => ProseNode; doc: (...nodes: ProseNode[]) => ProseNode; a: ProseNode; b: ProseNode; c: ProseNode; empty: ProseNode };
  // The base's own blocks a, b, c and empty, shared by the edited documents as an edit leaves them.
  const cases: Array<[string, (parts: Parts) => [ProseNode, ProseNode], boolean]> = [
    ['the base itself', ({ doc, a, b, c }) => [doc(a, b, c), doc(a, b, c)], false],
    [
      'the very base document',
      ({ doc, a, b, c, empty }) => {
        const same = doc(a, b, c, empty);
        return [same, same];
      },
      false,
    ],
    ['the base with an empty paragraph more at the end', ({ doc, a, b, c, empty }) => [doc(a, b, c, empty), doc(a, b, c, empty, empty)], false],
    ['the base with its last blocks dropped', ({ doc, a, b, c }) => [doc(a, b, c), doc(a, b)], true],
    ['a middle block typed into', ({ p, doc, a, b, c }) => [doc(a, b, c), doc(a, p('beta x'), c)], true],
    ['a middle block typed into and back', ({ p, doc, a, b, c }) => [doc(a, b, c), doc(a, p('beta '), c)], false],
    ['a blank a save drops added in the middle', ({ p, doc, a, c }) => [doc(a, p('beta'), c), doc(a, p('beta  '), c)], false],
    ['a block inserted in the middle', ({ p, doc, a, b, c }) => [doc(a, b, c), doc(a, b, p('new'), c)], true],
    ['a block deleted in the middle', ({ doc, a, b, c }) => [doc(a, b, c), doc(a, c)], true],
    ['two blocks swapped', ({ doc, a, b, c }) => [doc(a, b, c), doc(b, a, c)], true],
    ['an equal copy of every block', ({ p, doc, a, b, c }) => [doc(a, b, c), doc(p('alpha'), p('beta '), p('gamma'))], false],
    ['the last block typed into', ({ p, doc, a, b }) => [doc(a, b, p('gamma')), doc(a, b, p('gamma!'))], true],
    ['empty paragraphs added at the end', ({ p, doc, a, b, c }) => [doc(a, b, c), doc(a, b, c, p(''), p(''))], false],
    ['a base ending in an empty paragraph, a middle block typed into', ({ p, doc, a, b, c, empty }) => [doc(a, b, c, empty), doc(a, p('beta!'), c, empty)], true],
    ['a base ending in an empty paragraph, unchanged', ({ doc, a, b, c, empty }) => [doc(a, b, c, empty), doc(a, b, c, empty)], false],
    ['the first block typed into and back', ({ p, doc, a, b, c }) => [doc(a, b, c), doc(p('alpha'), b, c)], false],
  ];
  it.each(cases)('%s', (_name, build, differs) => {
    const p = (text: string): ProseNode => schema.node('paragraph', null, text ? [schema.text(text)] : []);
    const doc = (...nodes: ProseNode[]) => schema.node('doc', null, nodes);
    const [base, now] = build({ p, doc, a: p('alpha'), b: p('beta '), c: p('gamma'), empty: p('') });
    expect(differsFromBase(base, now)).toBe(differs);
    // The same answer as normalising and comparing the whole documents.
    expect(differsFromBase(base, now)).toBe(!nodesEqual(trimTrailingEmptyParagraphs(base, normaliseForSave(base, now)), base));
  });
});

describe('block diff', () => {
  const kinds = (base: string, cur: string): string =>
    diffBlocks(blocks(read(base)), blocks(read(cur)))
      .map((entry) => entry.kind[0])
      .join('');

  it.each([
    ['no change', 'a\n\nb\n', 'a\n\nb\n', 'ss'],
    ['an edited paragraph', 'a\n\nbeta gamma\n\nc\n', 'a\n\nbeta gamma!\n\nc\n', 'scs'],
    ['an inserted block', 'a\n\nc\n', 'a\n\nb\n\nc\n', 'sis'],
    ['a deleted block', 'a\n\nb\n\nc\n', 'a\n\nc\n', 'sds'],
    ['a heading whose level changed', '# T\n\nx\n', '## T\n\nx\n', 'cs'],
    ['a heading turned into a paragraph', '# T\n\nx\n', 'T\n\nx\n', 'dis'],
  ])('%s', (_name, base, cur, expected) => {
    expect(kinds(base, cur)).toBe(expected);
  });

  it('anchors a moved block by identity', () => {
    const base = blocks(read('a\n\nb\n\nc\n\nd\n'));
    const cur = [base[0]!, base[2]!, base[1]!, base[3]!];
    expect(diffBlocks(base, cur)).toEqual([
      { kind: 'same', base: 0, cur: 0 },
      { kind: 'deleted', base: 1 },
      { kind: 'same', base: 2, cur: 1 },
      { kind: 'inserted', cur: 2 },
      { kind: 'same', base: 3, cur: 3 },
    ]);
  });

  it('pairs an emptied paragraph with its base only when it stands alone', () => {
    const base = blocks(read('a\n\nold text\n\nz\n'));
    const empty = schema.node('paragraph');
    expect(diffBlocks(base, [base[0]!, empty, base[2]!]).map((e) => e.kind)).toEqual(['same', 'changed', 'same']);
    const typed = schema.node('paragraph', null, [schema.text('new words')]);
    const diff = diffBlocks(base, [base[0]!, empty, typed, base[2]!]);
    expect(diff).toContainEqual({ kind: 'changed', base: 1, cur: 2 });
    expect(diff).toContainEqual({ kind: 'inserted', cur: 1 });
  });

  it('gives up pairing past the table limit: deletions then insertions', () => {
    const many = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => schema.node('paragraph', null, [schema.text(`${prefix}${i}`)]));
    const base = many('base ', 2001);
    const cur = many('other ', 2000);
    expect(base.length * cur.length).toBeGreaterThan(MAX_ALIGN_CELLS);
    const diff = diffBlocks(base, cur);
    expect(diff.slice(0, 2001).every((entry) => entry.kind === 'deleted')).toBe(true);
    expect(diff.slice(2001).every((entry) => entry.kind === 'inserted')).toBe(true);
  });
});
