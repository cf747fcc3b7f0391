import { beforeAll, describe, expect, it } from 'vitest';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { Editor } from './editor';
import { bodyOf, documentFrontmatter } from './core/frontmatter';
import { markTypeOf, nodeTypeOf } from './core/schema-types';
import { makeEditor } from './test-editor';
import { padTableDelimiters } from './writer/pad-table';
import { plainTextOf } from './read/plain-text';
import { countText, joinedStats } from '../ui/count-text';

const ALL_ON = { inlineMath: true, highlight: true, superscript: true, subscript: true, emoji: true, toc: true };
const DEPTH = 100000;
const ALL_OFF = { inlineMath: false, highlight: false, superscript: false, subscript: false, emoji: false, toc: false };

let on: Editor;
let off: Editor;
beforeAll(async () => {
  on = await makeEditor({ settings: ALL_ON });
  off = await makeEditor({ settings: ALL_OFF });
});

function inlineTypes(editor: Editor, text: string): string[] {
  const types: string[] = [];
  editor.parse(text).descendants((node) => {
    if (node.isInline) types.push(...node.marks.map((mark) => mark.type.name), node.type.name);
    return true;
  });
  return [...new Set(types)].filter((name) => name !== 'text');
}

describe('extra syntax switches', () => {
  it.each([
    ['$x$ then', 'math_inline'],
    ['a ==b== c', 'highlight'],
    ['x^2^', 'superscript'],
    ['H~2~O', 'subscript'],
    ['hi :smile:', 'emoji'],
  ])('%s reads as %s only when switched on', (text, type) => {
    expect(inlineTypes(on, text)).toContain(type);
    expect(inlineTypes(off, text)).not.toContain(type);
  });

  it('reads [toc] as a table of contents only when switched on', () => {
    expect(on.parse('[toc]\n').firstChild?.type.name).toBe('toc');
    expect(off.parse('[toc]\n').firstChild?.type.name).toBe('paragraph');
    expect(on.parse('[toc] more\n').firstChild?.type.name).toBe('paragraph');
  });

  it('reads display math whatever the switches', () => {
    expect(off.parse('$$\nx\n$$\n').firstChild?.type.name).toBe('math_block');
  });
});

describe('reading edge cases', () => {
  it.each([
    ['$a$.', true],
    ['$5', false],
    ['$a$5 and no closer', false],
    ['$5 and $6', false],
    ['a==b==c', false],
    ['===x===', false],
    ['^a b^', false],
    ['at 10:30:45', false],
    [':Smile:', false],
  ])('%s makes markup: %s', (text, markup) => {
    expect(inlineTypes(on, text).length > 0).toBe(markup);
  });

  it('keeps a dollar after a space inside math', () => {
    let value = '';
    on.parse('$a $b$').descendants((node) => {
      if (node.type.name === 'math_inline') value = String(node.attrs['value']);
      return true;
    });
    expect(value).toBe('a $b');
  });

  it('keeps nested underline tags raw', () => {
    expect(inlineTypes(on, '<u><u>x</u></u>')).not.toContain('underline');
    expect(inlineTypes(on, '<u>x</u>')).toContain('underline');
  });
});

describe('escaping when writing', () => {
  // The text typed into a paragraph, and how it is written.
  it.each([
    ['a lone $ sign', 'a lone $ sign'],
    ['$5 and $6', '$5 and $6'],
    ['$a$ in text', '\\$a\\$ in text'],
    ['a==b==c', 'a==b==c'],
    ['x == y', 'x == y'],
    ['==a b== c', '\\==a b\\== c'],
    ['a ^ b', 'a ^ b'],
    ['x^2^', 'x\\^2^'],
    ['at :smile: now', 'at \\:smile: now'],
    ['at 1:smile: now', 'at 1:smile: now'],
    // Only "http:" or "https:" after no letter, and an "@" before a domain with a dot, start an address.
    ['ftp://a.org/b and tips://c', 'ftp://a.org/b and tips://c'],
    ['(htotps://a.org/b)', '(htotps://a.org/b)'],
    ['xhttps://a.org', 'xhttps://a.org'],
    ['mail user@host now', 'mail user@host now'],
    ['(user@host)', '(user@host)'],
  ])('%s is written as %s', async (typed, expected) => {
    const schema = on.view().state.schema;
    const doc = schema.node('doc', null, [schema.node('paragraph', null, [schema.text(typed)])]);
    const view = on.view();
    await on.setMarkdown('x');
    view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, doc.content));
    const written = on.getMarkdown().trimEnd();
    expect(written).toBe(expected);
    expect(on.parse(written).textContent).toBe(typed);
  });

  // Addresses escaped in the file stay text, and are written escaped where they would else be read as addresses.
  it.each(['see http\\://a.org', '(HTTPS\\://a.org)', 'mail user\\@host.org now', 'see www\\.a.org'])('the escaped address in %s', async (text) => {
    await on.setMarkdown(`${text}\n`);
    expect(on.getMarkdown()).toBe(`${text}\n`);
  });

  // A text node written beside another one with no written mark of its own: the writer sees one
  // character of its neighbour, and escapes where an address may begin in it.
  it.each([
    ['see ht', 'tp://a.org', 'see http\\://a.org'],
    ['mail user@ho', 'st.org now', 'mail user\\@host.org now'],
    ['see ', 'ftp://a', 'see ftp://a'],
  ])('%j beside %j is written as %s', async (first, second, expected) => {
    const view = on.view();
    await on.setMarkdown('x');
    const schema = view.state.schema;
    const marker = schema.marks['mdMarker']!.create({ code: false });
    const paragraph = schema.node('paragraph', null, [schema.text(first), schema.text(second, [marker])]);
    view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, paragraph));
    expect(on.getMarkdown()).toBe(`${expected}\n`);
  });

  it('writes a digit right after inline math as a reference', async () => {
    await on.setMarkdown('$x$&#x35; apples\n');
    expect(on.getMarkdown()).toBe('$x$&#x35; apples\n');
  });
});

describe('tables', () => {
  it('evens out a ragged table with empty cells aligned like the header', () => {
    const table = on.parse('| a | b | c |\n| - | :-: | -: |\n| 1 |\n').firstChild!;
    const row = table.child(1);
    expect(row.childCount).toBe(3);
    expect(row.child(1).attrs['alignment']).toBe('center');
    expect(row.child(2).attrs['alignment']).toBe('right');
    expect(row.child(2).textContent).toBe('');
  });

  it.each([
    ['|a|b|\n|:-:|-|\n|10|2|', '|  a  |b   |\n|:---:|--- |\n|  10 |2   |'],
    ['| a | b |\n| --- | -: |\n| 1 | 2 |', '| a |    b |\n| --- | ---: |\n| 1 |    2 |'],
    ['| a |\n| --- |', '| a |\n| --- |'],
    ['not a table', 'not a table'],
  ])('pads short delimiter cells of %j', (text, expected) => {
    expect(padTableDelimiters(text)).toBe(expected);
  });

  it('writes a table that reads back', async () => {
    await on.setMarkdown('|a|b|\n|:-:|-|\n|1|2|\n');
    expect(on.getMarkdown()).toBe('|   a   | b   |\n| :---: | --- |\n|   1   | 2   |\n');
  });
});

describe('front matter and loading', () => {
  it('keeps front matter apart from the body', async () => {
    await on.setMarkdown('# Body\n', { fence: '+++', text: 'title = "x"' });
    expect(on.frontmatter()).toEqual({ fence: '+++', text: 'title = "x"' });
    expect(on.getMarkdown()).toBe('# Body\n');
    expect(on.isModified()).toBe(false);
    expect(on.rebaseLevel()).toBe(0);
    expect(on.plainText()).toEqual({ text: 'Body', selection: false });
  });

  it('counts a front matter change as a modification', async () => {
    await on.setMarkdown('text\n', { fence: '---', text: 'a: 1' });
    const view = on.view();
    view.dispatch(view.state.tr.insertText('b', 1));
    expect(on.frontmatter()?.text).toBe('ba: 1');
    expect(on.isModified()).toBe(true);
  });

  it('gives a document of front matter alone an empty body paragraph', async () => {
    await on.setMarkdown('', { fence: '---', text: 'a: 1' });
    const doc = on.view().state.doc;
    expect(documentFrontmatter(doc)).toEqual({ fence: '---', text: 'a: 1' });
    expect(bodyOf(doc).childCount).toBe(1);
    expect(bodyOf(doc).firstChild?.type.name).toBe('paragraph');
  });

  it('leaves the document and its base in place when a text cannot be loaded', async () => {
    await on.setMarkdown('kept\n');
    const before = on.view().state.doc;
    const base = on.saveBase();
    const deep = '>'.repeat(DEPTH) + ' x\n';
    let failure: unknown = null;
    try {
      await on.setMarkdown(deep);
    } catch (error) {
      failure = error;
    }
    expect((failure as Error).message).toBe('The document is nested too deeply to load.');
    expect(on.view().state.doc).toBe(before);
    expect(on.saveBase()).toBe(base);
  });
});

describe('saving', () => {
  it('makes a full plan that reads back, and commits it', async () => {
    await on.setMarkdown('# A\n\ntext\n');
    const view = on.view();
    view.dispatch(view.state.tr.insertText('more ', view.state.doc.content.size - 5));
    expect(on.isModified()).toBe(true);
    const plan = on.prepareSave({ fullReason: 'asked for the whole document' });
    expect(plan.kind).toBe('full');
    if (plan.kind === 'spliced') return;
    expect(plan.mismatch).toBeNull();
    on.commitSave(plan, plan.markdown);
    on.commitSave(plan, plan.markdown);
    expect(on.isModified()).toBe(false);
  });

  it('refuses a plan made by another editor', async () => {
    await off.setMarkdown('x\n');
    const plan = off.prepareSave();
    expect(() => on.commitSave(plan, 'x\n')).toThrow('commitSave: the plan was not made by this editor.');
  });

  it('rebases as one step that is counted even when nothing changed', async () => {
    await on.setMarkdown('a\n\nb\n');
    const first = on.view().state.doc.firstChild;
    await on.rebase('a\n\nb\n');
    expect(on.rebaseLevel()).toBe(1);
    await on.rebase('a\n\nc\n');
    expect(on.view().state.doc.firstChild).toBe(first);
    expect(on.getMarkdown()).toBe('a\n\nc\n');
    expect(on.isModified()).toBe(false);
  });
});

describe('schema', () => {
  it('names a missing type in its error', () => {
    const schema = on.view().state.schema;
    expect(() => nodeTypeOf(schema, 'nothing')).toThrow('Schema has no nothing node.');
    expect(() => markTypeOf(schema, 'nothing')).toThrow('Schema has no nothing mark.');
    for (const name of ['frontmatter', 'html_block', 'math_block', 'math_inline', 'toc', 'emoji', 'table']) {
      expect(nodeTypeOf(schema, name).name).toBe(name);
    }
    for (const name of ['escapedLiteral', 'underline', 'html_inline', 'highlight', 'superscript', 'subscript']) {
      expect(markTypeOf(schema, name).name).toBe(name);
    }
  });
});

describe('plain text by blocks', () => {
  it.each([
    ['paragraphs', 'one two\n\nthree\n', null],
    ['hard breaks, lists and quotes', 'a  \nb\n\n- item one\n- item two\n\n> quote\n> more\n', null],
    ['empty paragraphs and a heading', '# Title\n\n<br />\n\nafter empty\n', null],
    ['a table, code, a rule and ideographs', '| a | b |\n| - | - |\n| 1 | 2 |\n\n```\ncode x\n```\n\n---\n\n漢字かな text\n', null],
    ['front matter', 'Body words here\n', { fence: '---', text: 'title: not counted' }],
    ['an empty document', '', null],
  ] as const)('%s: the blocks counted one by one give the count of the whole text', async (_name, markdown, frontmatter) => {
    await on.setMarkdown(markdown, frontmatter);
    const blocks = on.plainTextBlocks();
    expect(blocks).not.toBeNull();
    expect(joinedStats(blocks!.map((block) => countText(plainTextOf(block))))).toEqual(countText(on.plainText().text));
  });

  it('gives no blocks while something is selected', async () => {
    await on.setMarkdown('one two\n');
    const view = on.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, 4)));
    expect(on.plainTextBlocks()).toBeNull();
    expect(on.plainText()).toEqual({ text: 'one', selection: true });
  });
});
