import { createRequire } from 'node:module';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { makeEditor } from './test-editor';
import { planText } from './test-save';

// Paragraphs of italic, bold and bold-italic runs side by side, as the writer lays their delimiter
// runs next to each other, must open as the same marks in the editor's reader and in the reference
// CommonMark reader (commonmark.js), which counts each delimiter run's whole length.

const require = createRequire(import.meta.url);
interface ReferenceNode {
  type: string;
  literal: string | null;
  walker(): { next(): { entering: boolean; node: ReferenceNode } | null };
}
const reference = require('commonmark') as { Parser: new () => { parse(markdown: string): ReferenceNode } };

type Kind = '' | 'em' | 'strong' | 'em+strong';
const KINDS: Kind[] = ['', 'em', 'strong', 'em+strong'];
const LETTERS = 'xyzwv';

/** Every sequence of `length` kinds. */
function sequences(length: number): Kind[][] {
  if (length === 0) return [[]];
  return sequences(length - 1).flatMap((rest) => KINDS.map((kind) => [...rest, kind]));
}

/** Runs as "letters[kind]" joined by spaces, neighbours of one kind merged. */
function describeRuns(runs: Array<[string, Kind]>): string {
  const merged: Array<[string, Kind]> = [];
  for (const [text, kind] of runs) {
    const last = merged[merged.length - 1];
    if (last && last[1] === kind) last[0] += text;
    else merged.push([text, kind]);
  }
  return merged.map(([text, kind]) => (kind ? `${text}[${kind}]` : text)).join(' ');
}

/** The runs the reference reader finds in the first block of `markdown`. */
function referenceRuns(markdown: string): string {
  const walker = new reference.Parser().parse(markdown).walker();
  const runs: Array<[string, Kind]> = [];
  let em = 0;
  let strong = 0;
  let blocks = 0;
  for (let step = walker.next(); step; step = walker.next()) {
    const { entering, node } = step;
    if ((node.type === 'paragraph' || node.type === 'heading') && entering && ++blocks > 1) break;
    if (node.type === 'emph') em += entering ? 1 : -1;
    if (node.type === 'strong') strong += entering ? 1 : -1;
    if (node.type === 'text') runs.push([node.literal ?? '', [em ? 'em' : '', strong ? 'strong' : ''].filter(Boolean).join('+') as Kind]);
  }
  return describeRuns(runs);
}

/** The runs of a text block of the editor's document. */
function editorRuns(block: ProseNode): string {
  const runs: Array<[string, Kind]> = [];
  block.forEach((child) => {
    const names = child.marks.map((mark) => mark.type.name);
    const kind = [names.includes('emphasis') ? 'em' : '', names.includes('strong') ? 'strong' : ''].filter(Boolean).join('+') as Kind;
    runs.push([child.isText ? child.text! : `<${child.type.name}>`, kind]);
  });
  return describeRuns(runs);
}

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: {} });
});

/** Sets the first paragraph to `kinds` as runs of one letter each (marks asking for `marker`) and writes the document. */
function written(kinds: Kind[], marker = '*'): { markdown: string; meant: string } {
  const view = editor.view();
  const { schema } = view.state;
  const mark = (name: string) => schema.marks[name]!.create({ marker });
  const runs = kinds.map((kind, index): [string, Kind] => [LETTERS[index]!, kind]);
  const nodes = runs.map(([text, kind]) =>
    schema.text(text, [...(kind.includes('em') ? [mark('emphasis')] : []), ...(kind.includes('strong') ? [mark('strong')] : [])]),
  );
  const first = view.state.doc.firstChild!;
  view.dispatch(view.state.tr.replaceWith(1, first.nodeSize - 1, nodes));
  return { markdown: editor.getMarkdown(), meant: describeRuns(runs) };
}

describe('emphasis runs side by side', () => {
  it.each([
    { block: 'paragraph', prefix: '', longest: 5 },
    { block: 'heading', prefix: '# ', longest: 4 },
  ])('every $block of up to $longest runs reads back as its marks in both readers', async ({ prefix, longest }) => {
    const wrong: string[] = [];
    for (let length = 1; length <= longest; length++) {
      await editor.setMarkdown(`${prefix}placeholder\n\nafter\n`);
      for (const kinds of sequences(length)) {
        const { markdown, meant } = written(kinds);
        const block = markdown.split('\n\n')[0]!;
        const ours = editorRuns(editor.parse(markdown).firstChild!);
        const theirs = referenceRuns(markdown);
        if (ours !== meant || theirs !== meant) wrong.push(`${meant}: ${block} reads ${ours} here, ${theirs} in the reference reader`);
      }
    }
    expect(wrong).toEqual([]);
  });

  // Marks read from "_" keep it where it reads back. (Where "_" runs touch "*" runs, the editor's
  // reader lets a run open or close beside the other marker where commonmark.js does not: only the
  // editor's reading is asked for here.)
  it('every paragraph of up to 4 runs asking for "_" reads back as its marks in the editor', async () => {
    await editor.setMarkdown('placeholder\n\nafter\n');
    const wrong: string[] = [];
    for (let length = 1; length <= 4; length++) {
      for (const kinds of sequences(length)) {
        const { markdown, meant } = written(kinds, '_');
        const ours = editorRuns(editor.parse(markdown).firstChild!);
        if (ours !== meant) wrong.push(`${meant}: ${markdown.split('\n\n')[0]!} reads ${ours}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  // The fewest changes that read back: the marker of one run, else a run split at its children
  // (here bold over three runs written as three).
  it.each<[string, Kind[], string]>([
    ['italic, bold-italic, bold', ['em', 'em+strong', 'strong'], '_x**y**_**z**'],
    ['italic, bold, bold-italic', ['em', 'strong', 'em+strong'], '_x_**y*z***'],
    ['bold-italic, bold, bold-italic', ['em+strong', 'strong', 'em+strong'], '__*x*y*z*__'],
    ['letters around bold-italic, bold, bold-italic', ['', 'em+strong', 'strong', 'em+strong', ''], 'x***y*****z*****w***v'],
    ['italic then bold (reads back as laid out)', ['em', 'strong'], '*x***y**'],
  ])('writes %s as the smallest text that reads back', async (_name, kinds, expected) => {
    await editor.setMarkdown('placeholder\n\nafter\n');
    expect(written(kinds).markdown.split('\n\n')[0]).toBe(expected);
  });
});

describe('a save of emphasis runs side by side', () => {
  // The save plan of a block whose runs the writer lays with other markers than the marks ask:
  // the block reads back as the same text with the same marks, so the save asks nothing.
  it.each<[string, Kind[], string]>([
    ['italic, bold-italic, bold', ['em', 'em+strong', 'strong'], '_x**y**_**z**'],
    ['letters around bold-italic, bold, bold-italic', ['', 'em+strong', 'strong', 'em+strong', ''], 'x***y*****z*****w***v'],
  ])('%s is spliced in, the other blocks kept, and leaves the document saved', async (_name, kinds, expected) => {
    await editor.setMarkdown('placeholder\n\n* kept  *as*  it stood\n');
    written(kinds);
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(plan.kind === 'spliced' && plan.fallbacks).toEqual([]);
    expect(plan.kind === 'spliced' && plan.mismatch).toBeUndefined();
    const text = planText(editor, plan);
    expect(text).toBe(`${expected}\n\n* kept  *as*  it stood\n`);
    editor.commitSave(plan, text);
    expect(editor.isModified()).toBe(false);
  });
});
