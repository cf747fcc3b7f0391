import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { isRange } from './segments';
import { blockStart, changedSpan, editBlock, planText } from '../test-save';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

function splicedText(): string {
  const plan = editor.prepareSave();
  expect(plan.kind, JSON.stringify(plan)).toBe('spliced');
  return planText(editor, plan);
}

/** Inserts the text right after the first occurrence of `word` in a text node of the document. */
function insertAfter(word: string, text: string): void {
  const view = editor.view();
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word) + word.length;
    return at < 0;
  });
  if (at < 0) throw new Error(`No text holds ${JSON.stringify(word)}.`);
  view.dispatch(view.state.tr.insertText(text, at));
}

// Real-looking texts; each is loaded and saved untouched, and edited by one character in one block.
const corpus: Array<[string, string]> = [
  ['list markers', '# Groceries\n\n+ apples\n+ pears\n\n1) one\n2) two\n\n* star\n* list\n'],
  ['emphasis styles', 'Some _light_ and __heavy__ words.\n\nAnd *more* of **them**.\n'],
  ['setext headings', 'Title\n=====\n\nSub title\n---------\n\nBody text here.\n'],
  ['reference links', 'See [the site][site] and [again][].\n\n[site]: https://example.com "Example"\n[again]: https://example.org\n\nLast words.\n'],
  ['trailing spaces and odd gaps', 'First line  \nsecond line\n\n\n\nThird   paragraph   \n\n   Indented paragraph\n'],
  ['HTML blocks', '<div align="center">\n  <b>hi</b>\n</div>\n\nText after.\n\n<!-- note -->\n'],
  ['ragged table', '| a | b |\n|---|:-:|\n| 1 | 2\n|3|\n\nAfter the table.\n'],
  ['code and math', 'Intro text.\n\n```python\nprint("x")\n```\n\n$$\na^2\n$$\n\n~~~\ntilde\n~~~\n'],
  ['no final newline', 'one\n\ntwo'],
  ['thematic breaks', 'Top\n\n***\n\nMiddle\n\n- - -\n\nEnd\n'],
];

describe('unedited documents', () => {
  it.each(corpus)('%s: the plan copies the whole text as one range', async (_name, text) => {
    await editor.setMarkdown(text);
    const plan = editor.prepareSave();
    expect(plan).toEqual({ kind: 'spliced', segments: [{ from: 0, to: text.length }], fallbacks: [] });
    expect(editor.isModified()).toBe(false);
  });
});

describe('one character edited', () => {
  it.each(corpus)('%s: nothing outside the edited block changes', async (_name, text) => {
    await editor.setMarkdown(text);
    const map = editor.saveBase().map!;
    const nodes = map.root.children!;
    const doc = editor.view().state.doc;
    // The first paragraph or heading with text takes the edit.
    const editable = (name: string): boolean => name === 'paragraph' || name === 'heading';
    let k = 0;
    while (k < doc.childCount && !(editable(doc.child(k).type.name) && doc.child(k).content.size > 0)) k++;
    if (k === doc.childCount) {
      // A document of containers only: edit inside the first paragraph found.
      let at = -1;
      doc.descendants((node, pos) => {
        if (at < 0 && editable(node.type.name) && node.content.size > 0) at = pos + 1;
        return at < 0;
      });
      const view = editor.view();
      view.dispatch(view.state.tr.insertText('Z', at));
      k = 0;
      while (k + 1 < doc.childCount && blockStart(editor, k + 1) <= at) k++;
    } else {
      editBlock(editor, k, 0, 0, 'Z');
    }
    const written = splicedText();
    const span = changedSpan(text, written);
    expect(span.start).toBeGreaterThanOrEqual(nodes[k]!.from);
    expect(span.endBefore).toBeLessThanOrEqual(nodes[k]!.to);
    expect(editor.parse(written).textContent).toContain('Z');
  });
});

describe('top-level blocks', () => {
  const text = 'Alpha one\n\n\nBeta two   \n\nGamma three\n\n[ref]: http://example.com\n\nDelta four\n';

  it('keeps odd gaps, trailing blanks and definitions when a middle block is deleted', async () => {
    await editor.setMarkdown(text);
    const view = editor.view();
    const doc = view.state.doc;
    const start = doc.child(0).nodeSize + doc.child(1).nodeSize;
    view.dispatch(view.state.tr.delete(start, start + doc.child(2).nodeSize));
    expect(splicedText()).toBe('Alpha one\n\n\nBeta two   \n\n[ref]: http://example.com\n\nDelta four\n');
  });

  it('keeps definitions after deleted last blocks and the final line end', async () => {
    await editor.setMarkdown('Keep me\n\nDrop me\n\n[a]: http://a.example\n\nDrop me too\n');
    const view = editor.view();
    const doc = view.state.doc;
    view.dispatch(view.state.tr.delete(doc.child(0).nodeSize, doc.content.size));
    expect(splicedText()).toBe('Keep me\n\n[a]: http://a.example\n');
  });

  it('inserts a paragraph after the last block and between tight blocks with a blank line', async () => {
    await editor.setMarkdown('# Head\nText right under\n');
    const view = editor.view();
    const schema = view.state.schema;
    const para = (s: string) => schema.nodes['paragraph']!.create(null, schema.text(s));
    view.dispatch(view.state.tr.insert(view.state.doc.child(0).nodeSize, para('Between')));
    view.dispatch(view.state.tr.insert(view.state.doc.content.size, para('Last')));
    expect(splicedText()).toBe('# Head\n\nBetween\n\nText right under\n\nLast\n');
  });

  it('splits and joins paragraphs, writing only the blocks involved', async () => {
    await editor.setMarkdown('Before  it\n\nfirst half second half\n\n* after\n');
    const view = editor.view();
    const at = blockStart(editor, 1) + 'first half'.length;
    view.dispatch(view.state.tr.delete(at, at + 1).split(at));
    const split = splicedText();
    expect(split).toBe('Before  it\n\nfirst half\n\nsecond half\n\n* after\n');
    await editor.setMarkdown(split);
    const v = editor.view();
    const join = blockStart(editor, 2) - 1;
    v.dispatch(v.state.tr.insertText(' ', join - 1).join(join + 1));
    expect(splicedText()).toBe('Before  it\n\nfirst half second half\n\n* after\n');
  });

  it('glues no new thematic break under a line of text', async () => {
    await editor.setMarkdown('Text\n# Head\n');
    const view = editor.view();
    view.dispatch(view.state.tr.insert(view.state.doc.child(0).nodeSize, view.state.schema.nodes['hr']!.create()));
    const written = splicedText();
    expect(editor.parse(written).childCount).toBe(3);
    expect(written.startsWith('Text\n')).toBe(true);
    expect(written).not.toMatch(/^Text\n---/);
  });

  it('keeps an unclosed HTML block at the end as written', async () => {
    const open = 'Intro\n\n<!-- draft\n\nstill inside\n';
    await editor.setMarkdown(open);
    editBlock(editor, 0, 0, 1, 'i');
    expect(splicedText()).toBe('intro\n\n<!-- draft\n\nstill inside\n');
  });
});

describe('inside text blocks', () => {
  it.each([
    // [loaded heading, heading saved]
    ['### ###', '### w ###'],
    ['# #', '# w #'],
    ['###   ###  ', '###   w ###  '],
  ])('a letter in the empty heading %j keeps its closing run after a blank', async (heading, saved) => {
    await editor.setMarkdown(`A\n\n${heading}\n\nB\n`);
    const view = editor.view();
    view.dispatch(view.state.tr.insertText('w', blockStart(editor, 1)));
    const plan = editor.prepareSave();
    expect(plan).toMatchObject({ kind: 'spliced', fallbacks: [] });
    expect(planText(editor, plan)).toBe(`A\n\n${saved}\n\nB\n`);
  });

  it.each([
    ['a word next to an escape and an entity', 'Price \\*not\\* bold &amp; cheap today\n', 'cheap', 'dear', 'Price \\*not\\* bold &amp; dear today\n'],
    ['a heading with a closing sequence', '## Old title ##\n\nbody\n', 'Old', 'New', '## New title ##\n\nbody\n'],
    ['a setext heading keeps its underline', 'Old title\n=========\n', 'Old', 'New', 'New title\n=========\n'],
    ['a soft-wrapped paragraph keeps its other lines', 'line one\nline two\nline three\n', 'two', '2', 'line one\nline 2\nline three\n'],
    ['a literal autolink elsewhere is copied', 'Visit https://example.com or call now\n', 'call', 'ring', 'Visit https://example.com or ring now\n'],
    ['a letter before a "_" the writer would escape', 'highest frequency f_{max} here\n', 'f_', 'fq_', 'highest frequency fq_{max} here\n'],
  ])('%s', async (_name, text, word, replacement, expected) => {
    await editor.setMarkdown(text);
    const doc = editor.view().state.doc;
    let at = -1;
    doc.descendants((node, pos) => {
      if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word);
      return at < 0;
    });
    const view = editor.view();
    view.dispatch(view.state.tr.insertText(replacement, at, at + word.length));
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(planText(editor, plan)).toBe(expected);
    // Only the changed word is new text.
    if (plan.kind === 'spliced') {
      const written = plan.segments.filter((segment) => !isRange(segment)).map((segment) => ('text' in segment ? segment.text : ''));
      expect(written.join('').length).toBeLessThanOrEqual(replacement.length + 2);
    }
  });

  // Formatting whose source was edited into literal text: the text is written as it stands wherever
  // it reads back so, and escaped where it would read as formatting again.
  it.each([
    ['after a full stop', 'Some _light._ words\n', '_light._x', 'Some _light._x words\n'],
    ['at the block start', '_(a)_ first\n', 'q_(a)_', 'q_(a)_ first\n'],
    ['strong before a bracket', 'See **(b)** now\n', 'q**(b)**', 'See q**(b)** now\n'],
    ['delimiters that would pair again', 'Some _light_ words\n', '*light*', 'Some \\*light\\* words\n'],
    ['strong in a table cell', '| f |\n| - |\n| b **\\|** im |\n', 'a**|**', '| f |\n| - |\n| b a**\\|** im |\n'],
  ])('emphasis made literal %s', async (_name, text, literal, expected) => {
    await editor.setMarkdown(text);
    const view = editor.view();
    let range: [number, number] | null = null;
    view.state.doc.descendants((node, pos) => {
      if (!range && node.isText && node.marks.length > 0) range = [pos, pos + node.nodeSize];
      return !range;
    });
    view.dispatch(view.state.tr.replaceWith(range![0], range![1], view.state.schema.text(literal)));
    expect(splicedText()).toBe(expected);
  });

  // A letter that makes copied punctuation beside it pair: only what the letter makes necessary is
  // escaped, and the block's other lines stay as loaded. A link written anew keeps the indentation
  // of each of its loaded lines, a lazy one included.
  it.each([
    ['between two "_"', '--\n**\n__\n', '_', 'e', '--\n**\n_e\\_\n'],
    ['between two "*" after a word', '**\nword **\n', 'word *', 'e', '**\nword \\*e\\*\n'],
    ['after a "~" before a word', 'x ~ ~y\n', 'x ~', 'q', 'x ~q ~y\n'],
    ['in a link on a lazy line of a list item', '1. It is explained in [the section\nabove](guide.md#setup).\n', 'ab', 't', '1. It is explained in [the section\nabtove](guide.md#setup).\n'],
    ['in a link on a lazy line of a block quote', '> It is explained in [the section\nabove](guide.md#setup).\n', 'ab', 't', '> It is explained in [the section\nabtove](guide.md#setup).\n'],
    ['in a link on a line indented deeper than its item', '- It is explained in [the section\n     above](guide.md#setup).\n', 'ab', 't', '- It is explained in [the section\n     abtove](guide.md#setup).\n'],
    // Text the loaded file escaped so that it reads as no address: the letter goes in, the escape stays.
    // References are copied as written, one that stands for a letter and a combining mark too.
    ['after references of rare names', '&ClockwiseContourIntegral; &ngE; end\n', '\u2232', 'r', '&ClockwiseContourIntegral;r &ngE; end\n'],
    ['in escaped text that would read as an address', 'Mail <foo\\+@bar.example.com> now\n', 'foo+@', 'Q', 'Mail <foo\\+@Qbar.example.com> now\n'],
    ['in escaped text after a reference', '&copy; <foo\\+@bar.example.com>\n', 'foo+', 'Q', '&copy; <foo\\+Q@bar.example.com>\n'],
  ])('a letter typed %s', async (_name, text, word, letter, expected) => {
    await editor.setMarkdown(text);
    insertAfter(word, letter);
    expect(splicedText()).toBe(expected);
  });

  // A letter typed into a bare address that then reads as no address (the program drops the link):
  // the text is saved with the letter alone, not with escapes that no reading needs.
  it.each([
    ['in its scheme', '(Visit https://e.com/search?q=Markup+(business))\n', 'h', '(Visit hQttps://e.com/search?q=Markup+(business))\n'],
  ])('a letter typed into a bare address %s', async (_name, text, word, expected) => {
    await editor.setMarkdown(text);
    insertAfter(word, 'Q');
    const view = editor.view();
    view.dispatch(view.state.tr.removeMark(0, view.state.doc.content.size, view.state.schema.marks['link']!));
    expect(splicedText()).toBe(expected);
  });

  it('changing a heading level writes the heading anew', async () => {
    await editor.setMarkdown('## Title ##\n\ntext\n');
    const view = editor.view();
    view.dispatch(view.state.tr.setNodeMarkup(0, undefined, { ...view.state.doc.child(0).attrs, level: 3 }));
    expect(splicedText()).toBe('### Title\n\ntext\n');
  });
});

describe('a wrapped paragraph', () => {
  // Each paragraph of the fixture holds a construct next to a word "editNN" on another line; typing
  // after that word must leave every other character of the file as it was.
  const fixture = readFileSync(join(__dirname, 'fixtures', 'cases', 'wrapped-constructs.md'), 'utf8');
  const blocks = fixture.trimEnd().split('\n\n');
  const definitions = blocks.at(-1)!;
  const cases = blocks.filter((block) => /edit\d\d/.test(block)).map((block) => [JSON.stringify(block), block] as const);

  it.each(cases)('typing next to %s', async (_name, paragraph) => {
    const text = `${paragraph}\n\n${definitions}\n`;
    const word = /edit\d\d/.exec(paragraph)![0];
    await editor.setMarkdown(text);
    insertAfter(word, 'Q');
    expect(splicedText()).toBe(text.replace(word, `${word}Q`));
  });
});

describe('inside code and math blocks', () => {
  function setCode(index: number, code: string): void {
    const view = editor.view();
    const start = blockStart(editor, index);
    const node = view.state.doc.child(index);
    view.dispatch(view.state.tr.insertText(code, start, start + node.content.size));
  }

  it.each([
    ['a changed line of a fenced block', '```js\nlet a = 1;\nlet b = 2;\nlet c = 3;\n```\n', 'let a = 1;\nlet b = 20;\nlet c = 3;', '```js\nlet a = 1;\nlet b = 20;\nlet c = 3;\n```\n'],
    ['a line of backticks lengthens both fences', '```\ncode\n```\n', 'code\n```', '````\ncode\n```\n````\n'],
    ['a math block line', '$$\na + b\n\\\\\nc\n$$\n', 'a + b\n\\\\\nd', '$$\na + b\n\\\\\nd\n$$\n'],
    ['an indented block gains a middle line', 'para\n\n    one\n    three\n', 'one\ntwo\nthree', 'para\n\n    one\n    two\n    three\n'],
  ])('%s', async (_name, text, code, expected) => {
    await editor.setMarkdown(text);
    const doc = editor.view().state.doc;
    let target = -1;
    doc.descendants((node, pos) => {
      if (target < 0 && (node.type.name === 'code_block' || node.type.name === 'math_block')) target = pos;
      return target < 0;
    });
    const view = editor.view();
    const node = doc.nodeAt(target)!;
    view.dispatch(view.state.tr.insertText(code, target + 1, target + 1 + node.content.size));
    expect(splicedText()).toBe(expected);
  });

  it('a line of two dollars in a math block fenced with two writes the block anew', async () => {
    await editor.setMarkdown('$$\nx\n$$\n\nafter\n');
    setCode(0, 'x\n$$');
    const plan = editor.prepareSave();
    const written = planText(editor, plan);
    expect(written).not.toBe('$$\nx\n$$\n$$\n\nafter\n');
    expect(editor.parse(written).child(0).textContent).toBe('x\n$$');
  });

  it('a new language keeps the rest of the fence line', async () => {
    await editor.setMarkdown('```js {1,3}\nx\n```\n');
    const view = editor.view();
    view.dispatch(view.state.tr.setNodeMarkup(0, undefined, { ...view.state.doc.child(0).attrs, language: 'ts' }));
    expect(splicedText()).toBe('```ts {1,3}\nx\n```\n');
  });
});

describe('the save base', () => {
  it('answers the text it was loaded from, rebased onto and saved', async () => {
    await editor.setMarkdown('One\n\nTwo\n');
    expect(editor.saveBaseText()).toBe('One\n\nTwo\n');
    editBlock(editor, 1, 0, 3, 'Three');
    const plan = editor.prepareSave();
    const written = planText(editor, plan);
    editor.commitSave(plan, written);
    expect(editor.saveBaseText()).toBe('One\n\nThree\n');
    expect(editor.isModified()).toBe(false);
    await editor.rebase('One\n\nFour\n');
    expect(editor.saveBaseText()).toBe('One\n\nFour\n');
  });

  it('a committed splice is a base the next splice copies from', async () => {
    await editor.setMarkdown('A  text\n\n\nB text\n');
    editBlock(editor, 1, 0, 1, 'b');
    const plan = editor.prepareSave();
    editor.commitSave(plan, planText(editor, plan));
    editBlock(editor, 0, 0, 1, 'a');
    expect(splicedText()).toBe('a  text\n\n\nb text\n');
  });

  it('a map that does not agree with its document gives a full plan, never a splice', async () => {
    await editor.setMarkdown('One\n\nTwo\n\nThree\n');
    const base = editor.saveBase();
    // A map that lost a block: its ranges no longer line up with the document's blocks.
    base.map!.root.children = base.map!.root.children!.slice(1);
    editBlock(editor, 2, 0, 1, 't');
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('full');
    if (plan.kind === 'full') {
      expect(plan.reason).toBe('document structure not mapped');
      expect(plan.markdown).toBe('One\n\nTwo\n\nthree');
    }
  });

  it('a blank text saves as a fresh plan', async () => {
    await editor.setMarkdown('  \n\n');
    expect(editor.saveBase().map?.empty).toBe(true);
    editBlock(editor, 0, 0, 0, 'New');
    const plan = editor.prepareSave();
    expect(plan).toEqual({ kind: 'fresh', markdown: 'New', mismatch: null });
  });

  it('an emptied document keeps only definitions and the final line ends', async () => {
    await editor.setMarkdown('Text\n\n[x]: http://x.example\n\nMore\n');
    const view = editor.view();
    view.dispatch(view.state.tr.delete(0, view.state.doc.content.size));
    expect(splicedText()).toBe('[x]: http://x.example\n');
  });
});
