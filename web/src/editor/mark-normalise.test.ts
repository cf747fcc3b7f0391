import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { redo, undo } from '@milkdown/kit/prose/history';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { nodesEqual } from './core/equality';
import { changedRange } from './core/changed-range';
import { enabledExtraMarks, normaliseRange } from './typing/extra-syntax-normalise';
import { normaliseLiterals } from './typing/literal-normalise';
import { markTransitions } from './core/mark-transitions';
import { pick, seededRandom } from './test-trials';
import { makeEditor } from './test-editor';
import { guardHtmlStarts, startsHtmlBlock } from './writer/paragraph';

const ALL_ON = { inlineMath: true, highlight: true, superscript: true, subscript: true, emoji: true, toc: true };
const EXTRA_OFF = { inlineMath: false, highlight: false, superscript: false, subscript: false, emoji: false, toc: false };

let on: Editor;
let off: Editor;
let subOnly: Editor;
beforeAll(async () => {
  on = await makeEditor({ settings: ALL_ON });
  off = await makeEditor({ settings: EXTRA_OFF });
  subOnly = await makeEditor({ settings: { ...EXTRA_OFF, subscript: true } });
});

/** Writes the editor's document and reads it back: the test of every fix here. */
function expectReadsBack(editor: Editor): string {
  const written = editor.getMarkdown();
  const doc = editor.view().state.doc;
  const back = editor.parse(written);
  expect(nodesEqual(back, doc), `written as ${JSON.stringify(written)}`).toBe(true);
  return written;
}

type Run = [text: string, marks: string[]];

/** Replaces the first paragraph's content by runs of text with the named marks, as one user edit. */
async function typeRuns(editor: Editor, runs: Run[]): Promise<ProseNode> {
  await editor.setMarkdown('placeholder\n\nother\n');
  const view = editor.view();
  const schema = view.state.schema;
  const nodes = runs.map(([text, names]) => {
    if (text === '\n') return schema.nodes['hardbreak']!.create({ isInline: true }, null, names.map((n) => schema.marks[n]!.create()));
    return schema.text(text, names.map((name) => schema.marks[name]!.create()));
  });
  const first = view.state.doc.firstChild!;
  const tr = view.state.tr.replaceWith(1, first.nodeSize - 1, nodes);
  tr.setSelection(TextSelection.create(tr.doc, tr.doc.content.size - 1));
  view.dispatch(tr);
  return view.state.doc.firstChild!;
}

function runsOf(block: ProseNode): string[] {
  const out: string[] = [];
  block.forEach((child) => {
    const marks = child.marks.map((mark) => mark.type.name).join('+');
    out.push(`${child.isText ? child.text : child.type.name}${marks ? `[${marks}]` : ''}`);
  });
  return out;
}

describe('writing fixes', () => {
  it.each([
    ['bold after a superscript ending in bold', 'x ^a^**^b^c** y\n', 'on'],
    ['highlight after a subscript ending in highlight', 'x ~a~==~b~c== y\n', 'on'],
    ['bold after a subscript ending in bold, subscript alone on', 'x ~a~**~b~c** y\n', 'subOnly'],
    ['italic after a superscript ending in italic', 'x ^a^*^b^c* y\n', 'on'],
  ])('%s reads back as loaded', async (_name, text, which) => {
    const editor = which === 'on' ? on : subOnly;
    await editor.setMarkdown(text);
    expect(expectReadsBack(editor)).toBe(text);
  });

  it('keeps the white space at the edges of underline inside the tags', async () => {
    const block = await typeRuns(off, [['a', []], [' b ', ['underline']], ['c', []]]);
    expect(runsOf(block)).toEqual(['a', ' b [underline]', 'c']);
    expect(expectReadsBack(off)).toBe('a<u> b </u>c\n\nother\n');
  });

  it.each([
    ['<div>', true],
    ['</DIV>', true],
    ['   <search>', true],
    ['<table/>', true],
    ['<pre', true],
    ['<textarea x', true],
    ['<!-- note', true],
    ['<?php', true],
    ['<!DOCTYPE html>', true],
    ['<![CDATA[', true],
    ['    <div>', false],
    ['<span>', false],
    ['<divs>', false],
    ['<prefix>', false],
    ['<!>', false],
    ['a <div>', false],
  ])('line %j would start an HTML block: %s', (line, expected) => {
    expect(startsHtmlBlock(line)).toBe(expected);
  });

  it('indents a paragraph line that would start an HTML block, never the first', async () => {
    expect(guardHtmlStarts('<div>a\n<div>b\ntext <div>')).toBe('<div>a\n    <div>b\ntext <div>');
    await off.setMarkdown('a <div> b\n');
    const view = off.view();
    // Edit so that the inline HTML starts the second line.
    const text = view.state.doc.firstChild!.firstChild!;
    const tr = view.state.tr.replaceWith(1 + (text.text?.length ?? 0) - 1, 1 + (text.text?.length ?? 0), view.state.schema.nodes['hardbreak']!.create({ isInline: true }));
    view.dispatch(tr);
    expect(runsOf(view.state.doc.firstChild!)).toEqual(['a', 'hardbreak', 'html', ' b']);
    expect(expectReadsBack(off)).toBe('a\n    <div> b\n');
  });
});

describe('mark transitions follow the writer', () => {
  it('closes marks above one the next child lacks and reopens the ones it carries', async () => {
    const block = await typeRuns(off, [['x', ['emphasis']], ['a', ['emphasis', 'strong']], ['b', ['strong']]]);
    const names = (marks: readonly Mark[]) => marks.map((mark) => mark.type.name);
    const transitions = markTransitions(block).map((t) => [names(t.opened), names(t.closed)]);
    // Whatever the normaliser then does, the model must say what the writer writes.
    expect(transitions).toEqual([
      [['emphasis'], []],
      [['strong'], ['emphasis', 'strong']],
      [['strong'], ['strong']],
    ]);
    // The writer closes both marks after "a" and opens bold again before "b" (the italic with "_",
    // so that its closing run does not join the opening one of the bold: it reads back so).
    const written = off.getMarkdown();
    expect(written).toBe('_x**a**_**b**\n\nother\n');
    expect(runsOf(off.parse(written).firstChild!)).toEqual(runsOf(block));
  });

  it('opens the mark that goes on longer outside the others', async () => {
    const block = await typeRuns(off, [['a', ['emphasis', 'strong']], ['b', ['strong']], ['c', []]]);
    const names = (marks: readonly Mark[]) => marks.map((mark) => mark.type.name);
    const transitions = markTransitions(block).map((t) => [names(t.opened), names(t.closed)]);
    expect(transitions).toEqual([
      [['strong', 'emphasis'], ['emphasis']],
      [[], ['strong']],
      [[], []],
    ]);
    expect(expectReadsBack(off)).toBe('***a*b**c\n\nother\n');
  });
});

describe('extra-syntax-normalise', () => {
  it.each<[string, Run[], string[]]>([
    ['a superscript with a space is split at it', [['x', []], ['a b', ['superscript']]], ['x', 'a[superscript]', ' ', 'b[superscript]']],
    ['a subscript with a space is split at it', [['x', []], ['a b', ['subscript']]], ['x', 'a[subscript]', ' ', 'b[subscript]']],
    ['highlight over spaces only goes', [['x', []], ['  ', ['highlight']], ['y', []]], ['x  y']],
    ['highlight shrinks to its word', [['x', []], [' word ', ['highlight']], ['y', []]], ['x ', 'word[highlight]', ' y']],
    ['a subscript touching a strikethrough goes', [['x ', []], ['ab', ['subscript']], ['cd', ['strike_through']]], ['x ab', 'cd[strike_through]']],
    ['a subscript inside a strikethrough goes', [['x ', []], ['ab', ['strike_through']], ['cd', ['strike_through', 'subscript']]], ['x ', 'abcd[strike_through]']],
    ['bold reopened after italic ends leaves the space', [['x', ['emphasis']], ['a', ['emphasis', 'strong']], [' b', ['strong']]], ['x[emphasis]', 'a[emphasis+strong]', ' ', 'b[strong]']],
    ['bold around italic keeps the space', [['a', ['emphasis', 'strong']], [' b', ['strong']]], ['a[emphasis+strong]', ' b[strong]']],
  ])('%s', async (_name, runs, expected) => {
    const block = await typeRuns(on, runs);
    expect(runsOf(block)).toEqual(expected);
    expectReadsBack(on);
  });

  it('leaves highlight, superscript and subscript alone while their modes are off; reopen trims still run', async () => {
    const kept = await typeRuns(off, [['x', []], ['a b', ['superscript']]]);
    expect(runsOf(kept)).toEqual(['x', 'a b[superscript]']);
    const trimmed = await typeRuns(off, [['x', ['emphasis']], ['a', ['emphasis', 'strong']], [' b', ['strong']]]);
    expect(runsOf(trimmed)).toEqual(['x[emphasis]', 'a[emphasis+strong]', ' ', 'b[strong]']);
    expectReadsBack(off);
  });

  it('never rewrites an undo', async () => {
    await typeRuns(on, [['x', []], ['a b', ['superscript']]]);
    const view = on.view();
    const before = view.state.doc;
    undo(view.state, view.dispatch);
    expect(view.state.doc.eq(before)).toBe(false);
    expect(runsOf(view.state.doc.firstChild!)).toEqual(['placeholder']);
  });
});

describe('extra-syntax-normalise in a long paragraph', () => {
  const MARKS = ['highlight', 'superscript', 'subscript', 'strong', 'emphasis', 'strike_through'];
  const enabled = () => enabledExtraMarks(on.view().state, ALL_ON);

  /** A document of a line, a paragraph of the runs and a line, with nothing normalised yet. */
  function stateOf(runs: Run[]): EditorState {
    const schema = on.view().state.schema;
    const nodes = runs.map(([text, names]) => {
      const marks = names.map((name) => schema.marks[name]!.create());
      return text === '\n' ? schema.nodes['hardbreak']!.create({ isInline: true }, null, marks) : schema.text(text, marks);
    });
    const paragraph = (content: ProseNode[] | ProseNode) => schema.nodes['paragraph']!.create(null, content);
    return EditorState.create({ schema, doc: schema.nodes['doc']!.create(null, [paragraph(schema.text('above')), paragraph(nodes), paragraph(schema.text('below'))]) });
  }

  /** The paragraph's content range. */
  const paragraphRange = (state: EditorState) => {
    const from = state.doc.firstChild!.nodeSize + 1;
    return { from, to: from + state.doc.child(1).content.size };
  };

  it('fixes only the stretch an edit touches, widened over the marked children around it', () => {
    // Highlights that keep their white space (as no edit leaves them): far from the edit, next to
    // it, and joined to it by a run of bold children.
    const far: Run[] = [['x', []], [' far ', ['highlight']], ['y', []]];
    const plain: Run[] = Array.from({ length: 3_000 }, (_, i) => [i % 2 ? `line ${i}` : '\n', []]);
    const near: Run[] = [[' joined ', ['highlight', 'strong']], ['b', ['strong']], ['c', ['strong', 'emphasis']], ['end', ['strong']]];
    const state = stateOf([...far, ...plain, ...near]);
    const { to } = paragraphRange(state);
    const tr = state.tr.insertText('!', to);
    normaliseRange(tr, { from: to, to: to + 1 }, enabled());
    expect(runsOf(tr.doc.child(1)).slice(0, 3)).toEqual(['x', ' far [highlight]', 'y']);
    expect(runsOf(tr.doc.child(1)).slice(-6)).toEqual(['line 2999', ' [strong]', 'joined[strong+highlight]', ' b[strong]', 'c[emphasis+strong]', 'end![strong]']);
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8])('gives what fixing the whole paragraph gives after a random edit (seed %i)', (seed) => {
    const next = seededRandom(seed);
    const randomRun = (): Run => {
      if (next() < 0.15) return ['\n', next() < 0.3 ? [pick(next, MARKS)] : []];
      const names = next() < 0.4 ? [] : MARKS.filter(() => next() < 0.3);
      return [pick(next, ['a', ' b ', '  ', 'cd', 'e f', ' g', 'h ']), names];
    };
    let state = stateOf(Array.from({ length: 300 }, randomRun));
    // Fixed first as a whole, as the edits before this one left it.
    const clean = state.tr;
    normaliseRange(clean, paragraphRange(state), enabled());
    state = state.apply(clean);
    for (let edit = 0; edit < 20; edit++) {
      const { from, to } = paragraphRange(state);
      const at = from + Math.floor(next() * (to - from));
      const [text, names] = randomRun();
      const marks = names.map((name) => state.schema.marks[name]!.create());
      const tr = state.tr;
      if (next() < 0.5) tr.insert(at, text === '\n' ? state.schema.nodes['hardbreak']!.create({ isInline: true }, null, marks) : state.schema.text(text, marks));
      else tr.addMark(at, Math.min(to, at + 1 + Math.floor(next() * 6)), state.schema.marks[pick(next, MARKS)]!.create());
      const edited = state.apply(tr);
      const range = changedRange(state.doc, edited.doc);
      if (!range) continue;
      const part = edited.tr;
      normaliseRange(part, range, enabled());
      const whole = edited.tr;
      normaliseRange(whole, paragraphRange(edited), enabled());
      expect(runsOf(part.doc.child(1)), `edit ${edit}`).toEqual(runsOf(whole.doc.child(1)));
      state = edited.apply(whole);
    }
  });
});

describe('literal-normalise in a long paragraph', () => {
  /** A piece of the paragraph: text (a line break for "\n"), as a literal link, escaped, or plain. */
  type Piece = [text: string, as: 'literal' | 'escaped' | 'plain'];

  function stateOf(pieces: Piece[]): EditorState {
    const schema = on.view().state.schema;
    const nodes = pieces.map(([text, as]) => {
      if (text === '\n') return schema.nodes['hardbreak']!.create({ isInline: true });
      if (as === 'literal') return schema.text(text, [schema.marks['link']!.create({ href: `http://${text}`, title: null, literal: true })]);
      return schema.text(text, as === 'escaped' ? [schema.marks['escapedLiteral']!.create()] : []);
    });
    const paragraph = (content: ProseNode[] | ProseNode | null) => schema.nodes['paragraph']!.create(null, content);
    return EditorState.create({ schema, doc: schema.nodes['doc']!.create(null, [paragraph(schema.text('above')), paragraph(nodes), paragraph(schema.text('below'))]) });
  }

  /** The state with the long paragraph emptied: against it, every child of the paragraph counts as edited. */
  const emptied = (state: EditorState): EditorState => state.apply(state.tr.delete(state.doc.firstChild!.nodeSize + 1, state.doc.firstChild!.nodeSize + 1 + state.doc.child(1).content.size));
  const fixed = (before: EditorState, after: EditorState): ProseNode => normaliseLiterals(before, after)?.doc ?? after.doc;
  /** Whether each link of the long paragraph is a literal one. */
  const literal = (doc: ProseNode | undefined): boolean[] => {
    const found: boolean[] = [];
    doc?.child(1).forEach((child) => child.marks.forEach((mark) => mark.type.name === 'link' && found.push(mark.attrs['literal'] === true)));
    return found;
  };

  it('fixes only the line an edit touches', () => {
    // Two addresses that no longer read as themselves (a letter follows each): one lines away from
    // the edit, one on its line.
    const lines: Piece[] = Array.from({ length: 3_000 }, (_, i) => [i % 2 ? `line ${i}` : '\n', 'plain']);
    const state = stateOf([['www.far.com', 'literal'], ['x', 'plain'], ...lines, ['www.near.com', 'literal'], ['y', 'plain']]);
    const end = state.doc.firstChild!.nodeSize + 1 + state.doc.child(1).content.size;
    const edited = state.apply(state.tr.insertText('!', end));
    const links = (doc: ProseNode) => runsOf(doc.child(1)).filter((run) => run.includes('[link]'));
    expect(links(edited.doc)).toEqual(['www.far.com[link]', 'www.near.com[link]']);
    expect(literal(fixed(state, edited))).toEqual([true, false]);
    expect(literal(fixed(emptied(edited), edited))).toEqual([false, false]);
  });

  it('looks at an address only where a step of the batch reached it', () => {
    // One batch: a step in the paragraph above and one at the end of the long one. The span from the
    // first change to the last covers the address at the paragraph's start, which the file may write
    // with a following character the document cannot tell (a reference): it stays as loaded.
    const state = stateOf([['www.far.com', 'literal'], ['x', 'plain'], ['\n', 'plain'], ['www.near.com', 'literal'], ['y', 'plain']]);
    const above = state.tr.insertText('!', 2);
    const mid = state.apply(above);
    const end = mid.doc.firstChild!.nodeSize + 1 + mid.doc.child(1).content.size;
    const below = mid.tr.insertText('!', end);
    const edited = mid.apply(below);
    expect(literal(normaliseLiterals(state, edited, [above, below])?.doc)).toEqual([true, false]);
    expect(literal(normaliseLiterals(state, edited)?.doc)).toEqual([false, false]);
  });

  // "see www.e.com/b&amp; now" as loaded: the document cannot tell that the "&" after the address is
  // written as a reference, so an address no edit reaches stays literal. A letter before the blank
  // that precedes it leaves the character before it as it was; one right before it does not.
  it.each<[string, boolean, number]>([
    ['before the blank in front of the address', true, 'see'.length],
    ['at the start of the paragraph', true, 0],
    ['right before the address', false, 'see '.length],
  ])('a letter typed %s: the address stays literal: %s', (_where, stays, offset) => {
    const state = stateOf([['see ', 'plain'], ['www.e.com/b', 'literal'], ['& now', 'plain']]);
    const tr = state.tr.insertText('s', state.doc.firstChild!.nodeSize + 1 + offset);
    expect(literal(normaliseLiterals(state, state.apply(tr), [tr])?.doc ?? state.apply(tr).doc)).toEqual([stays]);
  });

  // "see www.e.com/b&amp; now" as loaded: the document cannot tell that the "&" after the address is
  // written as a reference, so an address no edit reaches stays literal. A letter before the blank
  // that precedes it leaves the character before it as it was; one right before it does not.
  it.each<[string, boolean, number]>([
    ['before the blank in front of the address', true, 'see'.length],
    ['at the start of the paragraph', true, 0],
    ['right before the address', false, 'see '.length],
  ])('a letter typed %s: the address stays literal: %s', (_where, stays, offset) => {
    const state = stateOf([['see ', 'plain'], ['www.e.com/b', 'literal'], ['& now', 'plain']]);
    const tr = state.tr.insertText('s', state.doc.firstChild!.nodeSize + 1 + offset);
    expect(literal(normaliseLiterals(state, state.apply(tr), [tr])?.doc ?? state.apply(tr).doc)).toEqual([stays]);
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8])('gives what fixing the whole paragraph gives after a random edit (seed %i)', (seed) => {
    const next = seededRandom(seed);
    const randomPiece = (): Piece => {
      if (next() < 0.1) return ['\n', 'plain'];
      // Mostly without white space, so that what follows an address reaches over several children.
      const text = pick(next, ['www.a.com', 'http://h', 'x.org', 'a', '.', '*', '_', ' b', 'c@d.io', 'www.b.net/p']);
      return [text, next() < 0.3 ? 'literal' : next() < 0.3 ? 'escaped' : 'plain'];
    };
    let state = stateOf(Array.from({ length: 300 }, randomPiece));
    // Fixed first as a whole, as the edits before this one left it.
    state = state.apply(state.tr.replaceWith(0, state.doc.content.size, fixed(emptied(state), state).content));
    for (let edit = 0; edit < 40; edit++) {
      const from = state.doc.firstChild!.nodeSize + 1;
      const at = from + Math.floor(next() * state.doc.child(1).content.size);
      const [text, as] = randomPiece();
      const piece = stateOf([[text, as]]).doc.child(1).content;
      const edited = state.apply(next() < 0.7 ? state.tr.insert(at, piece) : state.tr.delete(at, Math.min(at + 1 + Math.floor(next() * 4), from + state.doc.child(1).content.size)));
      const whole = fixed(emptied(edited), edited);
      expect(fixed(state, edited).toJSON(), `edit ${edit}`).toEqual(whole.toJSON());
      state = edited.apply(edited.tr.replaceWith(0, edited.doc.content.size, whole.content));
    }
  });
});

describe('trailing-soft-breaks', () => {
  async function paragraphEndingInBreak(): Promise<void> {
    await off.setMarkdown('first\n\nsecond\n');
    const view = off.view();
    const end = view.state.doc.firstChild!.nodeSize - 1;
    const tr = view.state.tr.insert(end, view.state.schema.nodes['hardbreak']!.create({ isInline: true }));
    tr.setSelection(TextSelection.create(tr.doc, end + 1));
    view.dispatch(tr);
  }

  it('keeps the break while the caret is in its block and drops it when the caret leaves', async () => {
    await paragraphEndingInBreak();
    const view = off.view();
    expect(runsOf(view.state.doc.firstChild!)).toEqual(['first', 'hardbreak']);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, view.state.doc.content.size - 1)));
    expect(runsOf(view.state.doc.firstChild!)).toEqual(['first']);
    expectReadsBack(off);
  });

  it('does not drop it on undo and redo', async () => {
    await paragraphEndingInBreak();
    const view = off.view();
    // Typing in the second block takes the break of the first away, in the same undo step.
    const at = view.state.doc.content.size - 1;
    const tr = view.state.tr.insertText('!', at);
    view.dispatch(tr.setSelection(TextSelection.create(tr.doc, at + 1)));
    expect(runsOf(view.state.doc.firstChild!)).toEqual(['first']);
    // Undo brings the break back although the caret is not in its block, and keeps it.
    undo(view.state, view.dispatch);
    expect(runsOf(view.state.doc.firstChild!)).toEqual(['first', 'hardbreak']);
    expect(view.state.doc.lastChild!.textContent).toBe('second');
    redo(view.state, view.dispatch);
    expect(runsOf(view.state.doc.firstChild!)).toEqual(['first']);
    expect(view.state.doc.lastChild!.textContent).toBe('second!');
  });
});
