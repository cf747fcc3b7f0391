import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, NodeSelection, TextSelection, type Selection } from '@milkdown/kit/prose/state';
import { Transform } from '@milkdown/kit/prose/transform';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { collapseRegions, insertSourcePair, openRegion, regionCandidates, typingMarks, type ParseFunction } from './region-edit';
import { nextRegionId } from './region-marks';
import { findRegions, isRegionUnchanged, regionAt, regionText } from './region-source';
import { codeSpanFences, mathInlineSource } from './region-table';

const ALL_ON = { inlineMath: true, highlight: true, superscript: true, subscript: true, emoji: true, toc: true };

let editor: Editor;
let parse: ParseFunction;
beforeAll(async () => {
  editor = await makeEditor({ settings: ALL_ON });
  parse = (text) => {
    const doc = editor.parse(text);
    return doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' ? doc.firstChild!.content : null;
  };
});

/** The position before the first character of `needle` in the document's text; the end of the first block for "$". */
function posOf(doc: ProseNode, needle: string): number {
  if (needle === '$') return doc.firstChild!.nodeSize - 1;
  let found = -1;
  doc.descendants((node, pos) => {
    if (found >= 0) return false;
    const at = node.isText ? node.text!.indexOf(needle) : -1;
    if (at >= 0) found = pos + at;
    return true;
  });
  if (found < 0) throw new Error(`no ${needle} in the document`);
  return found;
}

function stateAt(doc: ProseNode, selection: (doc: ProseNode) => Selection): EditorState {
  return EditorState.create({ doc, selection: selection(doc) });
}

/** Opens every candidate at the selection, as the region plugin does. */
function open(state: EditorState, pointer = false): { doc: ProseNode; head: number; anchor: number } {
  const tr = new Transform(state.doc);
  const candidates = regionCandidates(state).sort((a, b) => (b.kind === 'inline' ? b.from : b.pos) - (a.kind === 'inline' ? a.from : a.pos));
  let caret = { anchor: state.selection.anchor, head: state.selection.head, effective: state.selection.$head.marks(), pointer };
  if (state.selection instanceof NodeSelection) caret = { ...caret, anchor: state.selection.to, head: state.selection.to };
  for (const candidate of candidates) caret = openRegion(tr, candidate, caret, nextRegionId());
  return { doc: tr.doc, head: caret.head, anchor: caret.anchor };
}

function collapsed(doc: ProseNode): ProseNode {
  const tr = new Transform(doc);
  collapseRegions(tr, findRegions(doc), parse);
  return tr.doc;
}

/** Types text as the region plugin does: with the marks typing takes there. */
function type(doc: ProseNode, pos: number, text: string): ProseNode {
  const marks = typingMarks(doc, pos, text) ?? doc.resolve(pos).marks();
  return new Transform(doc).insert(pos, doc.type.schema.text(text, marks)).doc;
}

const caretBefore = (needle: string) => (doc: ProseNode) => TextSelection.create(doc, posOf(doc, needle));

describe('source texts', () => {
  it.each([
    ['**bold** x', 'old', '**bold**'],
    ['__bold__ x', 'old', '__bold__'],
    ['*it* x', 't', '*it*'],
    ['~~gone~~ x', 'one', '~~gone~~'],
    ['`` a`b `` x', 'b', '``a`b``'],
    ['`` `a `` x', 'a', '`` `a ``'],
    ['[text](http://x.org "a \\"b\\"") x', 'ext', '[text](http://x.org "a \\"b\\"")'],
    ['[text](<a b>) x', 'ext', '[text](<a b>)'],
    ['<https://x.org> x', 'x.org', '<https://x.org>'],
    ['see https://x.org/a_b now', 'x.org', 'https://x.org/a_b'],
    ['**a*b*** x', 'b', '**a*b***'],
    ['**a\\*b** x', 'b', '**a\\*b**'],
    ['`a*b` x', 'b', '`a*b`'],
    ['<u>under</u> x', 'nder', '<u>under</u>'],
    ['==mark== x', 'ark', '==mark=='],
    ['x^up^ y', 'up', '^up^'],
    ['H~2~O', '2', '~2~'],
    ['**a\\\nb** x', 'b', '**a\\\nb**'],
    // An image that carries the mark at either end of the run stays inside its delimiters.
    ['**bold ![i](p.png)** x', 'old', '**bold ![i](p.png)**'],
    ['**![i](p.png) bold** x', 'old', '**![i](p.png) bold**'],
    ['[![i](p.png) b](u) x', ' b', '[![i](p.png) b](u)'],
    // Code spans on two lines are two runs: the line break between them is in neither.
    ['`a`\n`b` x', 'a', '`a`'],
    ['` `\n`  `', '  ', '`  `'],
    // Two links to one address, or two bold runs, with a line break or an image between them that
    // lacks the mark, stay two: one run would read back with the break or the image inside it.
    ['[a](/u "t")\n[b](/u \'t\') x', 'b', '[b](/u "t")'],
    ['**a**![i](p.png)**b** x', 'b', '![i](p.png)**b**'],
  ])('%j at %j opens as %j', (markdown, at, source) => {
    const state = stateAt(editor.parse(markdown), caretBefore(at));
    const { doc, head } = open(state);
    const region = regionAt(doc, head);
    expect(region).not.toBeNull();
    expect(regionText(doc, region!)).toBe(source);
    expect(region!.source).toBe(source);
    expect(isRegionUnchanged(doc, region!)).toBe(true);
  });

  it('composes fences and math sources', () => {
    expect(codeSpanFences('a`b')).toEqual(['``', '``']);
    expect(codeSpanFences('`a')).toEqual(['`` ', ' ``']);
    expect(codeSpanFences(' a ')).toEqual(['` ', ' `']);
    expect(codeSpanFences('   ')).toEqual(['`', '`']);
    expect(mathInlineSource('a$b')).toBe('$$a$b$$');
    expect(mathInlineSource(' x ')).toBe('$  x  $');
    expect(mathInlineSource('$a')).toBe('$$ $a $$');
  });

  it('opens an inline atom under a node selection, the caret after its source', () => {
    const doc = editor.parse('a $x^2$ b');
    const mathPos = posOf(doc, ' b') - 1;
    const state = stateAt(doc, (d) => NodeSelection.create(d, mathPos));
    const opened = open(state);
    const region = regionAt(opened.doc, opened.head)!;
    expect(regionText(opened.doc, region)).toBe('$x^2$');
    expect(opened.head).toBe(region.to);
  });

  it('joins a run with an image inside a link; a line-break tag keeps a run closed', () => {
    const linked = editor.parse('[a ![i](p.png) b](u) x');
    const opened = open(stateAt(linked, caretBefore(' b')));
    expect(regionText(opened.doc, regionAt(opened.doc, opened.head)!)).toBe('[a ![i](p.png) b](u)');
    const broken = editor.parse('**a<br>b** x');
    expect(regionCandidates(stateAt(broken, caretBefore('b')))).toEqual([]);
  });
});

describe('where the caret lands', () => {
  it.each([
    // [markdown, caret before, pointer, text before the caret in the region]
    ['**bold** x', ' x', false, '**bold**'],
    ['**bold** x', ' x', true, '**bold'],
    ['**bold** x', 'bold', false, ''],
    ['**a*b*** x', 'b', false, '**a'],
  ])('%j before %j (pointer %s) lands after %j', (markdown, at, pointer, before) => {
    const { doc, head } = open(stateAt(editor.parse(markdown), caretBefore(at)), pointer);
    const region = regionAt(doc, head)!;
    expect(regionText(doc, { ...region, to: head })).toBe(before);
  });
});

describe('collapsing', () => {
  it('restores an unchanged region exactly, and after an edit undone', () => {
    const original = editor.parse('a **b `c` d** [e](f) $g$ :smile:');
    for (const at of ['b', 'c', 'e', '$']) {
      const { doc, head } = open(stateAt(original, caretBefore(at)));
      expect(collapsed(doc).eq(original)).toBe(true);
      const typed = type(doc, head, 'x');
      const undone = new Transform(typed).delete(head, head + 1).doc;
      expect(collapsed(undone).eq(original)).toBe(true);
    }
  });

  it.each([
    ['**bold ![i](p.png)** x', 'old', '**bQold ![i](p.png)** x'],
    ['**![i](p.png) bold** x', 'old', '**![i](p.png) bQold** x'],
    ['*a ![i](p.png)* and [![j](q.png) b](u)', ' b', '*a ![i](p.png)* and [![j](q.png)Q b](u)'],
    ['*a ![i](p.png)* and [![j](q.png) b](u)', 'a ', 'Q*a ![i](p.png)* and [![j](q.png) b](u)'],
  ])('%j typed into before %j reads back as %j, the image still inside', (markdown, at, expected) => {
    const { doc, head } = open(stateAt(editor.parse(markdown), caretBefore(at)));
    expect(collapsed(type(doc, head, 'Q')).eq(editor.parse(expected))).toBe(true);
  });

  it('parses an edited region; an unbalanced delimiter stays literal text', () => {
    const { doc } = open(stateAt(editor.parse('**bold** x'), caretBefore('old')));
    const region = findRegions(doc)[0]!;
    const without = new Transform(doc).delete(region.to - 2, region.to).doc;
    expect(collapsed(without).eq(editor.parse('\\*\\*bold x'))).toBe(true);
  });

  it('reads an edited inline comment or tag as inline HTML again', () => {
    for (const [source, typed, expected] of [
      ['a. <!-- added: v1.2 --> b', 'Q', 'a. <!-- aQdded: v1.2 --> b'],
      ['a. <kbd class="k"> b', 'Q', 'a. <kbd cQlass="k"> b'],
    ] as const) {
      const { doc } = open(stateAt(editor.parse(source), caretBefore(' b')));
      const region = findRegions(doc).find((found) => doc.textBetween(found.from, found.to).startsWith('<'))!;
      const edited = type(doc, region.from + 6, typed);
      expect(collapsed(edited).eq(editor.parse(expected)), source).toBe(true);
    }
  });

  it('collapses two regions in one transaction, the later first', () => {
    const original = editor.parse('**a** and *b* end');
    let { doc } = open(stateAt(original, caretBefore('a')));
    doc = type(doc, findRegions(doc)[0]!.from + 2, 'x');
    const second = open(stateAt(doc, caretBefore('b')));
    doc = type(second.doc, findRegions(second.doc)[1]!.from + 1, 'y');
    expect(findRegions(doc)).toHaveLength(2);
    expect(collapsed(doc).eq(editor.parse('**xa** and *yb* end'))).toBe(true);
  });

  it('keeps text that no longer reads as one paragraph as plain text, and white space at the edges', () => {
    const original = editor.parse('x [a](b) y');
    const { doc } = open(stateAt(original, caretBefore('a')));
    const region = findRegions(doc)[0]!;
    const replaced = new Transform(doc).replaceWith(region.from, region.to, doc.type.schema.text('# head\n\n- item')).doc;
    expect(collapsed(replaced).textContent).toBe('x # head\n\n- item y');
    const spaced = open(stateAt(editor.parse('see https://x.org now'), caretBefore('x.org')));
    const end = findRegions(spaced.doc)[0]!.to;
    const withSpace = type(spaced.doc, end, '  ');
    expect(collapsed(withSpace).textContent).toBe('see https://x.org   now');
  });
});

describe('prefix regions', () => {
  it.each([
    // [markdown, offset in the prefix, characters deleted, block type, text, level]
    ['## Title', 0, 1, 'heading', 'Title', 1],
    ['## Title', 2, 1, 'paragraph', '##Title', null],
    ['##', 2, 1, 'heading', '', 2],
  ])('%j with %i: %i deleted reads as a %s %j', (markdown, offset, count, typeName, text, level) => {
    const original = editor.parse(markdown);
    const { doc, head } = open(stateAt(original, (d) => TextSelection.create(d, 1)));
    const region = findRegions(doc).find((r) => r.kind === 'heading')!;
    expect(regionText(doc, region)).toBe('## ');
    expect(head).toBe(region.to);
    expect(collapsed(doc).eq(original)).toBe(true);
    const edited = new Transform(doc).delete(region.from + offset, region.from + offset + count).doc;
    const result = collapsed(edited).firstChild!;
    expect(result.type.name).toBe(typeName);
    expect(result.textContent).toBe(text);
    if (level !== null) expect(result.attrs['level']).toBe(level);
  });
});

describe('typed regions', () => {
  it('parses a typed pair around typed text and adds the marks around it back', () => {
    const original = editor.parse('**ab** x');
    const tr = new Transform(original);
    const inside = insertSourcePair(tr, posOf(original, 'b'), '*', '*', false);
    const typed = type(tr.doc, inside, 'x');
    expect(collapsed(typed).eq(editor.parse('**a*x*b** x'))).toBe(true);
  });

  it('vanishes when nothing was typed between its delimiters', () => {
    const original = editor.parse('plain text');
    const tr = new Transform(original);
    insertSourcePair(tr, posOf(original, 'text'), '`', '`', true);
    expect(collapsed(tr.doc).eq(original)).toBe(true);
  });

});

describe('text typed at a region edge', () => {
  // The markdown, where the caret is put (the region opens around it and the caret goes to its edge
  // outside the delimiters), the letter, what the region's text then reads as, and whether the letter
  // went into the region: where it would keep a mark's delimiter from closing or opening it does;
  // where the delimiter still closes, and beside an inline element's source, it does not.
  it.each([
    ['after closing "**" that follows a letter', '**bold** x', ' x', 'y', '**bold**y x', false],
    ['a space after a closing "_" that follows a full stop', '_it._ x', ' x', ' ', '_it._  x', false],
    ['a full stop after a closing "_" that follows a full stop', '_it._ x', ' x', '.', '_it._. x', false],
    ['after a closing "_" that follows a full stop', '_it._ x', ' x', 'y', '\\_it.\\_y x', true],
    ['before an opening "_" that a bracket follows', 'x _(a)_ y', '(a)', 'q', 'x q\\_(a)\\_ y', true],
    ['before an opening "**" at the block start', '**(a)** first', '(a)', 'q', 'q\\*\\*(a)\\*\\* first', true],
    ['before an opening "**" whose text also opens a link', 'x **[guide](g.md)** y', 'guide', 'q', 'x q\\*\\*[guide](g.md)\\*\\* y', true],
    ['after a closing "**" whose text also closes a link', 'x **[guide.](g.md)** y', ' y', 'q', 'x \\*\\*[guide.](g.md)\\*\\*q y', true],
    ['after an image', 'x ![a](i.png) y', ' y', 'q', 'x ![a](i.png)q y', false],
    ['before an image at the block start', '![a](i.png) y', '$', 'q', 'q![a](i.png) y', false],
  ])('%s', (_name, markdown, caret, letter, reads, inside) => {
    const at = caret === '$' ? (d: ProseNode) => TextSelection.create(d, 1) : caretBefore(caret);
    const { doc, head } = open(stateAt(editor.parse(markdown), at));
    const region = findRegions(doc)[0]!;
    expect([region.from, region.to]).toContain(head);
    expect(typingMarks(doc, head, letter)?.map((mark) => mark.type.name)).toEqual(inside ? ['mdSource'] : []);
    expect(collapsed(type(doc, head, letter)).eq(editor.parse(reads))).toBe(true);
  });
});

// Opening, editing and collapsing changes nothing else: texts that would read as other syntax
// are escaped as the writer escapes them, so that a region's text reads back as its content.
describe('source texts read back as their content', () => {
  it.each([
    ['escaped literal address', '**see www\\.example\\.com now**', 'see'],
    ['image alt with a bracket', 'x ![a\\]b](p.png) y', ' y'],
    ['destination with a parenthesis', '[t](a\\)b) y', 't'],
    ['destination with angle brackets', '[t](<a\\<b c>) y', 't'],
    ['dollars that would be math', '**pay $x$ now**', 'pay'],
    ['equals that would highlight', '**a ==b== c**', 'a'],
    ['carets that would raise', '**a ^b^ c**', 'a'],
    ['tildes that would lower', '**a \\~b\\~ c**', 'a'],
    ['a short code that would be emoji', '**a \\:smile: c**', 'a'],
    ['a bang before a link', '**hi![a](b)**', 'hi'],
    ['a line that would start a list', '**a\\\n\\- b**', 'a'],
    ['a line that would be a heading', '**a\\\n\\# b**', 'a'],
  ])('%s', (_name, markdown, at) => {
    const original = editor.parse(markdown);
    const { doc } = open(stateAt(original, caretBefore(at)));
    const region = findRegions(doc)[0]!;
    // The region's text as one plain text node: changed, with the same text, so it is parsed.
    const text = regionText(doc, region);
    const stripped = new Transform(doc).replaceWith(region.from, region.to, doc.type.schema.text(text, [doc.nodeAt(region.from)!.marks.find((m) => m.type.name === 'mdSource')!]));
    expect(isRegionUnchanged(stripped.doc, region)).toBe(false);
    expect(collapsed(stripped.doc).eq(original)).toBe(true);
    // One letter typed and deleted again: restored exactly.
    const typed = type(doc, region.from + 1, 'Z');
    expect(collapsed(new Transform(typed).delete(region.from + 1, region.from + 2).doc).eq(original)).toBe(true);
  });
});

describe('escapes in source texts follow the syntax the reader knows', () => {
  // The markdown, where the caret goes, the source text the region opens with, and whether the
  // editor reads single tildes as subscript. Characters that cannot start markup there stay plain.
  const editors = new Map<boolean, { editor: Editor; parse: ParseFunction }>();
  const editorWith = async (subscript: boolean) => {
    if (!editors.has(subscript)) {
      const made = await makeEditor({ settings: { ...ALL_ON, subscript } });
      const parseWith: ParseFunction = (text) => {
        const doc = made.parse(text);
        return doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' ? doc.firstChild!.content : null;
      };
      editors.set(subscript, { editor: made, parse: parseWith });
    }
    return editors.get(subscript)!;
  };

  it.each([
    ['a lone tilde, subscript off', false, 'Run took **~40 s**.', '40', '**~40 s**'],
    ['a lone tilde, subscript on', true, 'Run took **~40 s**.', '40', '**~40 s**'],
    ['single tildes that would pair, subscript off', false, '**a \\~b\\~ c**', 'a', '**a ~b~ c**'],
    ['single tildes that would pair, subscript on', true, '**a \\~b\\~ c**', 'a', '**a \\~b\\~ c**'],
    ['tildes that would strike', false, '**a \\~~b\\~~ c**', 'a', '**a \\~~b\\~~ c**'],
    ['an underscore inside a word', false, '**my_var x**', 'my', '**my_var x**'],
    ['an underscore at a word start', false, '**\\_x y**', 'x', '**\\_x y**'],
    ['underscores between a word and a space', false, '**a__ b**', 'a', '**a\\_\\_ b**'],
    ['an ampersand before a space', false, '**a & b**', 'a', '**a & b**'],
    ['an ampersand that would start a reference', false, '**a \\&amp; b**', 'a', '**a \\&amp; b**'],
  ])('%s', async (_name, subscript, markdown, at, source) => {
    const { editor: made, parse: parseWith } = await editorWith(subscript);
    const original = made.parse(markdown);
    const { doc, head } = open(stateAt(original, caretBefore(at)));
    const region = regionAt(doc, head)!;
    expect(regionText(doc, region)).toBe(source);
    // The region's text as one plain text node (so it is read again) gives the content it opened from.
    const regionMark = doc.nodeAt(region.from)!.marks.find((m) => m.type.name === 'mdSource')!;
    const tr = new Transform(doc).replaceWith(region.from, region.to, doc.type.schema.text(source, [regionMark]));
    expect(isRegionUnchanged(tr.doc, region)).toBe(false);
    collapseRegions(tr, findRegions(tr.doc), parseWith);
    expect(tr.doc.eq(original)).toBe(true);
  });
});
