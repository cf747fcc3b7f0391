import { TextSelection } from '@milkdown/kit/prose/state';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { markdownToolsOf, type Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { definitionLines, keptDefinitions, keptDefinitionsInSteps, missingDefinition, withDefinitions } from './definitions';
import { buildSavePlan, buildSavePlanWith, commitPlan, footnoteLabels, preludeBlockCount, readBackMismatch, readWindow, verificationPrelude } from './plan';
import { blockStart, body, changedSpan, editBlock, planText } from '../test-save';
import type { SourceNode } from './source-map';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});
afterEach(() => editor.setSerializeHook(null));

function deleteBlocks(from: number, to: number): void {
  const view = editor.view();
  const doc = view.state.doc;
  let start = 0;
  for (let i = 0; i < from; i++) start += doc.child(i).nodeSize;
  let end = start;
  for (let i = from; i < to; i++) end += doc.child(i).nodeSize;
  view.dispatch(view.state.tr.delete(start, end));
}

const fiveBlocks = 'Block one\n\nBlock two\n\nBlock three\n\nBlock four\n\nBlock five\n';

describe('read-back and widening', () => {
  it('retries a failing block coarser, then reads it with the whole text, never writing a neighbour again', async () => {
    await editor.setMarkdown(fiveBlocks);
    // A word replaced (a letter only inserted is written in place, without the writer).
    editBlock(editor, 3, 6, 10, 'Four edited');
    // The writer spoils block 4 unless block 3 is written with it, which no plan may do.
    const seen: string[] = [];
    editor.setSerializeHook((text) => {
      seen.push(text);
      return text.includes('edited') && !text.includes('three') ? text.replace('edited', 'edXted') : text;
    });
    const windows: string[] = [];
    const plain = markdownToolsOf(editor, true);
    const tools = { ...plain, parse: (text: string) => (windows.push(text), plain.parse(text)) };
    const prepared = buildSavePlan(tools, editor.saveBase(), body(editor));
    // Level 1 wrote a piece, level 2 the whole content, level 3 the block alone: never with a neighbour.
    expect(seen.some((t) => t.includes(' edited') && !t.includes('Block'))).toBe(true);
    expect(seen.some((t) => t.includes('Block Four edited'))).toBe(true);
    expect(seen.filter((t) => /one|two|three|five/.test(t))).toEqual([]);
    // Read with its neighbours, then with the whole text.
    expect(windows).toContain('Block three\n\nBlock Four edXted\n\nBlock five');
    expect(windows).toContain('Block one\n\nBlock two\n\nBlock three\n\nBlock Four edXted\n\nBlock five\n');
    // Written as finely as it allows, every other byte copied, and the user is asked first.
    expect(prepared.plan).toEqual({
      kind: 'spliced',
      segments: [{ from: 0, to: 'Block one\n\nBlock two\n\nBlock three\n\nBlock '.length }, { text: 'Four edXted' }, { from: fiveBlocks.length - '\n\nBlock five\n'.length, to: fiveBlocks.length }],
      fallbacks: [],
      mismatch: 'block 4 (paragraph) reads back differently',
    });
  });

  it.each([
    ['a block reads back with a mark', (text: string) => text.replace('edited', '*edited*')],
    ['a block reads back with other text', (text: string) => text.replace('edited', 'edit&amp;ed')],
  ])('a splice where %s says so; written anyway, the next save still copies every other block', async (_name, spoil) => {
    await editor.setMarkdown(fiveBlocks);
    editBlock(editor, 3, 6, 10, 'Four edited');
    editor.setSerializeHook((text) => spoil(text));
    const plan = editor.prepareSave();
    expect(plan.kind === 'spliced' && plan.mismatch).toBe('block 4 (paragraph) reads back differently');
    const written = planText(editor, plan);
    expect(written).toBe(fiveBlocks.replace('four', spoil('Four edited')));
    editor.setSerializeHook(null);
    editor.commitSave(plan, written);
    expect(editor.isModified()).toBe(false);
    editBlock(editor, 0, 0, 5, 'First');
    const next = editor.prepareSave();
    expect(next.kind === 'spliced' && next.segments[0]).toEqual({ text: 'First' });
    expect(planText(editor, next)).toBe(written.replace('Block one', 'First one'));
  });

  it('a splice that runs into the block after it names that block; written anyway, the next save splices it again, its bullet kept', async () => {
    // Typed into, the empty item takes in the code after it, however many blanks follow its marker.
    const loaded = 'A\n\n-\n\n      foo\n\nB\n';
    await editor.setMarkdown(loaded);
    const item = blockStart(editor, 1) + 2;
    editor.view().dispatch(editor.view().state.tr.insertText('v', item));
    const plan = editor.prepareSave();
    expect(plan.kind === 'spliced' && plan.mismatch).toBe('the file reads back as 3 blocks instead of 4: block 2 (bullet list) runs into a block beside it');
    const written = planText(editor, plan);
    expect(written).toBe('A\n\n- v\n\n      foo\n\nB\n');
    editor.commitSave(plan, written);
    editor.view().dispatch(editor.view().state.tr.insertText('w', item + 1));
    const next = editor.prepareSave();
    expect(next).toMatchObject({ kind: 'spliced', segments: [{ from: 0, to: 6 }, { text: 'w' }, { from: 6, to: written.length }] });
  });

  it('a full plan whose text splits a block reports both block counts', async () => {
    await editor.setMarkdown(fiveBlocks);
    editor.setSerializeHook((text) => text.replace('Block three', 'Block\n\nthree'));
    const plan = editor.prepareSave({ fullReason: 'the spliced text would change the frontmatter' });
    expect(plan.kind).toBe('full');
    if (plan.kind !== 'full') return;
    expect(plan.reason).toBe('the spliced text would change the frontmatter');
    expect(plan.mismatch).toBe('the file reads back as 6 blocks instead of 5');
  });

  it.each([
    ['reads back as the document', (text: string) => text],
    ['reads back differently', (text: string) => text.replace('Block three', 'Block\n\nthree')],
  ])('committing the text of a full plan that %s reads it no second time, with the same base', async (_name, hook) => {
    await editor.setMarkdown(fiveBlocks);
    editBlock(editor, 1, 0, 5, 'Piece');
    let reads = 0;
    const plain = markdownToolsOf(editor);
    const tools = { ...plain, serialize: (doc: Parameters<typeof plain.serialize>[0]) => hook(plain.serialize(doc)), parse: (text: string) => (reads++, plain.parse(text)) };
    const prepared = buildSavePlan(tools, editor.saveBase(), body(editor), { fullReason: 'forced' });
    expect(prepared.plan.kind).toBe('full');
    if (prepared.plan.kind !== 'full') return;
    expect(reads).toBe(1);
    const committed = commitPlan(tools, prepared, prepared.plan.markdown);
    expect(reads).toBe(1);
    // The same base as a commit that reads the written text anew.
    expect(committed).toEqual(commitPlan(plain, { ...prepared, parsed: null }, prepared.plan.markdown));
  });

  it('a spliced plan whose text reads back differently says so', async () => {
    await editor.setMarkdown('Para one\n\n- item a\n- item b\n\nPara two\n');
    editBlock(editor, 0, 0, 1, 'XQ');
    editor.setSerializeHook((text) => text.replace('X', '# X'));
    const plan = editor.prepareSave();
    expect(plan).toMatchObject({ kind: 'spliced', mismatch: 'block 1 (paragraph) reads back differently' });
    expect(planText(editor, plan)).toBe('# XQara one\n\n- item a\n- item b\n\nPara two\n');
  });

  it.each([
    ['an unedited document', (): void => undefined, 'Alpha\n\nBeta\n'],
    ['one changed word', (): void => editBlock(editor, 1, 0, 4, 'Gamma'), 'Alpha\n\nGamma\n'],
  ])('%s gives a verified spliced plan without fallbacks', async (_name, edit, expected) => {
    await editor.setMarkdown('Alpha\n\nBeta\n');
    edit();
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    if (plan.kind !== 'spliced') return;
    expect(plan.fallbacks).toEqual([]);
    expect(planText(editor, plan)).toBe(expected);
  });

  it('the committed spliced map lets the next save splice again', async () => {
    await editor.setMarkdown(fiveBlocks);
    editBlock(editor, 1, 0, 5, 'Piece');
    const first = editor.prepareSave();
    const written = planText(editor, first);
    editor.commitSave(first, written);
    expect(editor.saveBase().map!.root.children).toHaveLength(5);
    editBlock(editor, 4, 0, 5, 'Chunk');
    const second = editor.prepareSave();
    expect(second.kind).toBe('spliced');
    expect(planText(editor, second)).toBe('Block one\n\nPiece two\n\nBlock three\n\nBlock four\n\nChunk five\n');
  });
});

describe('blank and emptied documents', () => {
  it('a document loaded from a blank text saves as a fresh plan', async () => {
    await editor.setMarkdown('  \n');
    editBlock(editor, 0, 0, 0, 'New text');
    expect(editor.prepareSave()).toEqual({ kind: 'fresh', markdown: 'New text', mismatch: null });
  });

  it('an emptied document keeps only the definitions and the final line end', async () => {
    await editor.setMarkdown('See [a][].\n\n[a]: http://a.example\n\nMore.\n');
    deleteBlocks(0, 2);
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(planText(editor, plan)).toBe('[a]: http://a.example\n');
  });
});

describe('reference definitions', () => {
  it('a definition between two paragraphs survives the deletion of both', async () => {
    await editor.setMarkdown('Intro [x][].\n\nOne\n\n[x]: http://x.example\n\nTwo\n\nEnd\n');
    deleteBlocks(1, 3);
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(planText(editor, plan)).toBe('Intro [x][].\n\n[x]: http://x.example\n\nEnd\n');
  });

  it('a definition inside a deleted block quote makes the plan full, with the definition where the quote stood', async () => {
    await editor.setMarkdown('Intro [q][].\n\n> quoted\n>\n> [q]: http://q.example\n\nOutro\n');
    deleteBlocks(1, 2);
    const plan = editor.prepareSave();
    expect(plan).toEqual({
      kind: 'full',
      markdown: 'Intro [q][].\n\n[q]: http://q.example\n\nOutro',
      reason: 'the reference definition [q]: http://q.example was not kept',
      mismatch: null,
    });
  });

  it('a full plan of a loaded document keeps its references as references and its definitions where they stood', async () => {
    await editor.setMarkdown('Use [d][].\n\n[d]: http://d.example "Title"\n');
    const plan = editor.prepareSave({ fullReason: 'save engine error: boom' });
    expect(plan).toEqual({ kind: 'full', markdown: 'Use [d][].\n\n[d]: http://d.example "Title"', reason: 'save engine error: boom', mismatch: null });
  });

  it('a definition written twice must be found twice', () => {
    const kept = [
      { line: '[a]: /x', nested: false, sure: true },
      { line: '[a]: /x', nested: false, sure: true },
    ];
    expect(missingDefinition(kept, ['[a]: /x'])).toBe('[a]: /x');
    expect(missingDefinition(kept, ['[a]: /x', '[a]: /x'])).toBeNull();
  });

  it.each([
    ['top level', '[a]: /x\n[b]: /y', ['[a]: /x', '[b]: /y']],
    ['inside a quote and a list', '> [a]: /x\n- [b]: /y', ['[a]: /x', '[b]: /y']],
    ['footnote definitions are not reference definitions', '[^n]: note', []],
    ['a paragraph line is not one', 'text [a]: /x', []],
    ['continuation line of a definition', '[a]:\n  /x', ['[a]:', '/x']],
    ['escaped bracket in the label', '[a\\]b]: /x', ['[a\\]b]: /x']],
  ])('definition lines: %s', (_name, text, lines) => {
    expect(definitionLines(text)).toEqual(lines);
  });

  const withReferences =
    'See the [Project Guide] and [the API][api].\n\n[Project Guide]: https://example.com/guide\n\n\n[api]: https://example.com/api "API"\n\n' +
    '> Quoted [ref][].\n>\n> [ref]: http://quoted.example\n\nTail [Project Guide][] here.\n';

  it.each([
    [
      'a word typed in the last block',
      (): void => editBlock(editor, 2, 4, 4, 'x'),
      'See the [Project Guide] and [the API][api].\n\n[Project Guide]: https://example.com/guide\n\n\n[api]: https://example.com/api "API"\n\n' +
        '> Quoted [ref][].\n\n[ref]: http://quoted.example\n\nTailx [Project Guide][] here.',
    ],
    [
      'the first block deleted',
      (): void => deleteBlocks(0, 1),
      '[Project Guide]: https://example.com/guide\n\n\n[api]: https://example.com/api "API"\n\n' +
        '> Quoted [ref][].\n\n[ref]: http://quoted.example\n\nTail [Project Guide][] here.',
    ],
  ])('a whole text of a loaded document keeps its references and their definitions where they stood: %s', async (_name, edit, expected) => {
    await editor.setMarkdown(withReferences);
    edit();
    const plan = editor.prepareSave({ fullReason: 'forced' });
    expect(plan).toEqual({ kind: 'full', markdown: expected, reason: 'forced', mismatch: null });
  });

  it('full and fresh texts that lost a definition report it', async () => {
    await editor.setMarkdown('Text.\n\n[d]: http://d.example\n');
    const tools = markdownToolsOf(editor);
    const kept = keptDefinitions(tools, editor.saveBase(), body(editor));
    expect(kept).toEqual([{ line: '[d]: http://d.example', nested: false, sure: true, after: 0 }]);
    expect(readBackMismatch(tools, 'Text.', body(editor), kept).mismatch).toBe('the reference definition [d]: http://d.example does not read back');
    expect(readBackMismatch(tools, withDefinitions('Text.', kept), body(editor), kept).mismatch).toBeNull();
  });

  it('gathered in steps over a long document: the same lines, with a pause every few hundred blocks', async () => {
    // Definitions at the top level, inside quotes and inside list items, among 900 blocks.
    const parts = Array.from({ length: 300 }, (_, i) => `Text [d${i}][] here.\n\n> [q${i}]: /q${i}\n\n- [l${i}]: /l${i}\n\n[d${i}]: /d${i}\n`);
    await editor.setMarkdown(parts.join('\n'));
    editBlock(editor, 450, 0, 4, 'Edited');
    const tools = markdownToolsOf(editor);
    const doc = body(editor);
    let pauses = 0;
    const steps = keptDefinitionsInSteps(tools, editor.saveBase(), doc, function* () {
      pauses++;
      yield null;
    });
    let step = steps.next();
    while (!step.done) step = steps.next();
    const atOnce = keptDefinitions(tools, editor.saveBase(), doc);
    expect(atOnce).toHaveLength(900);
    expect(step.value).toEqual(atOnce);
    expect(pauses).toBeGreaterThanOrEqual(Math.ceil(doc.childCount / 256));
  });

  it('after a commit that did not read back, the kept lines come from the committed text', async () => {
    await editor.setMarkdown('Use [d][].\n\n[d]: http://d.example\n');
    const plan = editor.prepareSave({ fullReason: 'forced' });
    // What was written is not what the editor shows: the base map becomes flat.
    editor.commitSave(plan, 'Other text.\n\n[e]: http://e.example\n');
    expect(editor.saveBase().map!.root.children).toBeNull();
    const kept = keptDefinitions(markdownToolsOf(editor), editor.saveBase(), body(editor));
    expect(kept.map((entry) => entry.line)).toEqual(['[e]: http://e.example']);
    const next = editor.prepareSave();
    expect(next.kind).toBe('full');
    if (next.kind === 'full') expect(next.reason).toBe('document structure not mapped');
  });
});

describe('one edit changes only its block', () => {
  it.each([
    ['three', '   '],
    ['two', '  '],
  ])('a letter typed after a list indented by %s spaces, holding indented code, leaves the list as written', async (_name, indent) => {
    // The item's content stands four columns after the indent: its code needs that many spaces and four more.
    const inner = ' '.repeat(indent.length + 4);
    const list = `${indent}1.  A paragraph\n${inner}with two lines.\n\n${inner}    indented code\n\n${inner}> A block quote.`;
    const text = `# Example\n\nAn opening paragraph.\n\n${list}\n\nA closing paragraph after the example.\n`;
    await editor.setMarkdown(text);
    editBlock(editor, 3, 'A closing paragraph af'.length, 'A closing paragraph af'.length, 't');
    const plan = editor.prepareSave();
    expect(plan).toEqual({ kind: 'spliced', segments: expect.any(Array), fallbacks: [] });
    expect(planText(editor, plan)).toBe(text.replace('after', 'aftter'));
    // Its one window is read from the start of the list's line, and reads back at once.
    const windows: string[] = [];
    const plain = markdownToolsOf(editor, true);
    buildSavePlan({ ...plain, parse: (read: string) => (windows.push(read), plain.parse(read)) }, editor.saveBase(), body(editor));
    expect(windows).toEqual([`${list}\n\nA closing paragraph aftter the example.\n`]);
  });

  it('a changed word in a paragraph next to references and escapes copies the rest', async () => {
    const text = 'A [ref][r] and \\*stars\\* and &amp; here.\n\nSecond paragraph.\n\n[r]: http://r.example\n';
    await editor.setMarkdown(text);
    editBlock(editor, 1, 0, 6, 'Next');
    const plan = editor.prepareSave();
    const written = planText(editor, plan);
    const span = changedSpan(text, written);
    expect(text.slice(span.start, span.endBefore)).toBe('Second');
    expect(written.slice(span.start, span.endAfter)).toBe('Next');
  });
});

describe('a plan made while the page goes on', () => {
  it('lets the page run between its steps and is the plan made at once', async () => {
    const text = Array.from({ length: 40 }, (_, i) => `## Part ${i}\n\nText [${i}][r] of part ${i}.\n\n- item ${i}\n`).join('\n') + '\n[r]: http://r.example\n';
    await editor.setMarkdown(text);
    editBlock(editor, 5, 0, 4, 'Edited');
    editBlock(editor, 30, 0, 4, 'Edited');
    const tools = markdownToolsOf(editor);
    const doc = body(editor);
    const atOnce = buildSavePlan(tools, editor.saveBase(), doc, {});
    expect(atOnce.plan.kind).toBe('spliced');
    // Timers the page runs while the plan is made, each set again as it runs.
    let turns = 0;
    let ticking = true;
    const tick = (): void => {
      turns++;
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    try {
      const paused = await buildSavePlanWith(tools, editor.saveBase(), doc, {}, (check) => readWindow(tools, check), 0);
      expect(paused.plan).toEqual(atOnce.plan);
      // A pause between each step over the document, and one before each window read back.
      expect(turns).toBeGreaterThanOrEqual(5);
    } finally {
      ticking = false;
    }
  });
});

describe('a plan asked for again', () => {
  it('the same state and base give the same plan, made once; an edit, a commit or other options make a new one', async () => {
    await editor.setMarkdown(fiveBlocks);
    editBlock(editor, 2, 0, 5, 'Piece');
    // The unsaved text kept after a pause, then the save: one plan, checked once.
    const kept = editor.prepareSave({ readBackLater: true });
    expect(kept.kind).toBe('spliced');
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2)));
    expect(editor.prepareSave()).toBe(kept);
    const guarded = editor.prepareSave({ guardStartRule: true });
    expect(guarded).not.toBe(kept);
    expect(planText(editor, guarded)).toBe(planText(editor, kept));

    editBlock(editor, 3, 0, 5, 'Chunk');
    const edited = editor.prepareSave();
    expect(edited).not.toBe(kept);
    expect(planText(editor, edited)).toBe('Block one\n\nBlock two\n\nPiece three\n\nChunk four\n\nBlock five\n');
    editor.commitSave(edited, planText(editor, edited));
    const committed = editor.prepareSave();
    expect(committed).not.toBe(edited);
    expect(planText(editor, committed)).toBe(planText(editor, edited));

    // A whole text left to read back later is not the one read back at once.
    const later = editor.prepareSave({ fullReason: 'asked', readBackLater: true });
    const now = editor.prepareSave({ fullReason: 'asked' });
    expect(later.kind === 'full' && later.markdown).toBe('');
    expect(now).not.toBe(later);
    expect(now.kind === 'full' && `${now.markdown}\n`).toBe(planText(editor, committed));
    expect(editor.prepareSave({ fullReason: 'asked' })).toBe(now);

    // A serialise hook writes differently: its plan is made anew.
    editor.setSerializeHook((text) => text.toUpperCase());
    const hooked = editor.prepareSave({ fullReason: 'asked' });
    expect(hooked.kind === 'full' && `${hooked.markdown}\n`).toBe(planText(editor, committed).toUpperCase());
  });

  it('the blocks of a prelude are counted once while it stays among the last few counted', () => {
    let parses = 0;
    const tools = {
      parse: (text: string) => {
        parses++;
        return markdownToolsOf(editor).parse(text);
      },
    };
    const prelude = '[a]: /a\n\n[^n]: x\n\n<!-- -->\n\n';
    const cases: Array<[string, number, number]> = [
      ['', 0, 0],
      [prelude, 2, 1],
      [prelude, 2, 1],
      ['[^m]: x\n\n' + prelude, 3, 2],
      [prelude, 2, 2],
      ['[^m]: x\n\n' + prelude, 3, 2],
    ];
    for (const [text, count, parsed] of cases) {
      expect(preludeBlockCount(tools, text), text).toBe(count);
      expect(parses, text).toBe(parsed);
    }
  });
});

/** The windows a check may read: every top-level block of `text` alone, and every two neighbours together. */
function windowsOf(text: string, nodes: readonly SourceNode[]): Array<{ window: string; first: number; last: number }> {
  const windows: Array<{ window: string; first: number; last: number }> = [];
  for (let first = 0; first < nodes.length; first++) {
    for (const last of [first, first + 1]) {
      if (last < nodes.length) windows.push({ window: text.slice(nodes[first]!.from, nodes[last]!.to), first, last });
    }
  }
  return windows;
}

/** The editor holding `text`, its save base, the base's top-level blocks and the prelude of a checked window. */
async function checkedWindows(text: string, withKept: boolean) {
  await editor.setMarkdown(text);
  const tools = markdownToolsOf(editor);
  const base = editor.saveBase();
  const nodes = base.map!.root.children!;
  const prelude = verificationPrelude(tools, base.map!, nodes, base.doc!, withKept ? keptDefinitions(tools, base, base.doc!) : []);
  return { tools, base, nodes, prelude };
}

/**
 * The characters a save's plan reads after an "X" is typed at the start of the 251st of
 * `paragraphs` in the text `textOf(paragraphs)`; the plan is checked to be spliced and to write
 * that text with the "X".
 */
async function parsedForOneEdit(paragraphs: readonly string[], textOf: (paragraphs: readonly string[]) => string): Promise<number> {
  await editor.setMarkdown(textOf(paragraphs));
  editBlock(editor, 250, 0, 0, 'X');
  const plain = markdownToolsOf(editor);
  let parsed = 0;
  const tools = { ...plain, parse: (text: string) => ((parsed += text.length), plain.parse(text)) };
  const prepared = buildSavePlan(tools, editor.saveBase(), body(editor));
  expect(prepared.plan.kind).toBe('spliced');
  expect(planText(editor, prepared.plan)).toBe(textOf(paragraphs.map((paragraph, i) => (i === 250 ? `X${paragraph}` : paragraph))));
  return parsed;
}

describe('footnote stubs of a checked window', () => {
  // Each fixture's windows (every block alone, and every two blocks together) read after the stubs
  // of the labels they cite exactly as after the stubs of every footnote label of the document.
  const fixtures: Array<[string, string]> = [
    ['labels that differ in case', 'See [^Note] and [^NOTE] and [^other].\n\n[^note]: Lower.\n\n[^Other]: Two.\n\n[^unused]: Never cited.\n'],
    ['a label that folds to another', 'Street [^STRASSE] here.\n\nPlain.\n\n[^straße]: Folded.\n'],
    ['citations in links, images, emphasis and code', 'A [link [^a]](/u), ![^a], *[^a]*, `[^a]`, \\[^a] and [^a][^b] and [^a]: here.\n\n[^a]: A.\n\n[^b]: B.\n'],
    ['definitions that cite others, twice defined', '[^a]: See [^b].\n\n[^b]: Bee.\n\n[^a]: Again.\n\nBody [^a] [^b] [^c].\n'],
    ['definitions in lists and quotes', '- item [^q]\n\n> quoted [^l]\n>\n> [^q]: In a quote.\n\n[^l]: Lazy\ncontinued.\n\n- [^x]: In a list.\n'],
    ['reference links beside footnotes', '[ref]: /url\n\nPlain.\n\nText [ref] and [^f] and [^ref].\n\n[^f]: Foot.\n\n| a | b |\n| - | - |\n| [^f] | [ref] |\n'],
    ['labels of punctuation and escapes', 'Note [^a.b-c_d], [^1] and [^a\\]b].\n\n[^a.b-c_d]: Dots.\n\n[^1]: One.\n\n[^a\\]b]: Escaped.\n'],
  ];

  it.each(fixtures)('%s', async (_name, text) => {
    const { tools, base, nodes, prelude } = await checkedWindows(text, false);
    // A window that cites every label gets the stubs of all of them (and the definitions the text refers to).
    const every = prelude(`${footnoteLabels(base.doc!).map((label) => `[^${label}]`).join(' ')}\n\n${base.map!.text}`);
    const after = (preludeText: string, count: number, window: string) => {
      const read = tools.parse(preludeText + window).doc;
      return Array.from({ length: read.childCount - count }, (_, i) => read.child(count + i).toJSON());
    };
    let fewer = 0;
    for (const { window } of windowsOf(base.map!.text, nodes)) {
      const needed = prelude(window);
      if (needed.text.length < every.text.length) fewer++;
      expect(after(needed.text, needed.count, window), window).toEqual(after(every.text, every.count, window));
    }
    expect(fewer).toBeGreaterThan(0);
  });

  it('a window is read with the stubs of the labels it cites, not with those of every footnote', async () => {
    const count = 500;
    const references = Array.from({ length: count }, (_, i) => `Text with a note[^n${i}].`);
    const definitions = Array.from({ length: count }, (_, i) => `[^n${i}]: The note ${i}.`);
    const parsed = await parsedForOneEdit(references, (kept) => `${kept.join('\n\n')}\n\n${definitions.join('\n\n')}\n`);
    // The window's three paragraphs and their three stubs, read once and counted once: not the
    // 500 stubs (about 11,000 characters) of every label.
    expect(parsed).toBeLessThan(1_000);
  });
});

describe('definitions before a checked window', () => {
  // Each fixture's windows (every block alone, and every two blocks together) read after the
  // definitions they refer to as the same blocks read in the whole text.
  const fixtures: Array<[string, string]> = [
    ['labels that differ in case and spacing', '[Foo]: /first\n[foo  bar]: /fb "Title"\n\nUses [FOO] and [Foo Bar][].\n\nUses [foo bar] only.\n\nNone here.\n'],
    ['a label defined twice: the first counts', '[a]: /one\n[b]: /bee\n[A]: /two\n\nSee [a].\n\nSee [b][a].\n'],
    ['a label over a line break in a quote', '[foo bar]: /fb\n[baz]: /z\n\n> Quoted [foo\n> bar][] over a break.\n\nThen [baz].\n'],
    ['a title in parentheses: all lines kept', '[t]: /t (Title)\n[u]: /u\n\nUses [u].\n\nUses [t].\n'],
    ['a definition in a list', '- item [in]\n\n  [in]: /nested\n\nOutside [in] and [out].\n\n[out]: /o\n'],
    ['images and collapsed references', '[img]: /i.png\n[x]: /x\n\n![alt][img] and ![img] and [x][].\n\nPlain.\n'],
  ];

  it.each(fixtures)('%s', async (_name, text) => {
    const { tools, base, nodes, prelude } = await checkedWindows(text, true);
    for (const { window, first, last } of windowsOf(base.map!.text, nodes)) {
      const needed = prelude(window);
      const read = tools.parse(needed.text + window).doc;
      const blocks = Array.from({ length: read.childCount - needed.count }, (_, k) => read.child(needed.count + k).toJSON());
      const whole = Array.from({ length: last - first + 1 }, (_, k) => base.doc!.child(first + k).toJSON());
      expect(blocks, window).toEqual(whole);
    }
  });

  it('a window is read with the definitions it refers to, not with every one of the text', async () => {
    const count = 500;
    const references = Array.from({ length: count }, (_, i) => `Text with a [link${i}].`);
    const definitions = Array.from({ length: count }, (_, i) => `[link${i}]: https://example.com/${i}`);
    const parsed = await parsedForOneEdit(references, (kept) => `${definitions.join('\n')}\n\n${kept.join('\n\n')}\n`);
    // The window's three paragraphs and their three definitions: not the 500 lines (about 17,000
    // characters) of every definition.
    expect(parsed).toBeLessThan(1_000);
  });
});
