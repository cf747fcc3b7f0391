import { beforeAll, describe, expect, it, vi } from 'vitest';
import { markdownToolsOf, type Editor } from '../editor';
import { buildSavePlan, commitPlan } from '../save/plan';
import { body, planText } from '../test-save';
import { makeEditor, posOf } from '../test-editor';
import { readerStandIn, type ReaderStandIn } from '../test-reader';
import { blocksJson } from './window-read';

// A save plan made ahead (`checkSave`), its long windows read back by the background reader (its
// own work run here on the test's thread, test-reader.ts): the same plan as one made on the page,
// answered again by `prepareSave`, and committed to the same save base.

let editor: Editor;
let standIn: ReaderStandIn;
beforeAll(async () => {
  standIn = await readerStandIn();
  editor = await makeEditor({ reader: standIn.reader });
});

const asked = { readBackLater: true };

const rows = (count: number, cell = (i: number) => `text of row ${i}`) =>
  `| Name | Value | Note |\n| --- | ---: | :--- |\n${Array.from({ length: count }, (_, i) => `| row ${i} | ${i * 7} | ${cell(i)} |`).join('\n')}\n`;
const longTable = rows(800);
const notes = `${rows(700, (i) => `see [d][] and a note[^n${i % 3}]`)}\n[d]: http://d.example\n\n${[0, 1, 2].map((i) => `[^n${i}]: Note ${i}.`).join('\n\n')}\n`;
const longList = `Intro\n\n${Array.from({ length: 3000 }, (_, i) => `- item ${i}`).join('\n')}\n\nOutro\n`;
const longLine = `${Array.from({ length: 4000 }, (_, i) => `word${i}`).join(' ')}\n`;

/** Types `insert` at `offset` into the first `text` of the document. */
function typeAt(text: string, offset: number, insert: string): void {
  const view = editor.view();
  view.dispatch(view.state.tr.insertText(insert, posOf(view.state.doc, text, offset)));
}

describe('a save plan made ahead', () => {
  it.each([
    ['a cell of a long table', longTable, () => typeAt('row 400', 3, 'Z'), true],
    ['a row of a long table, its references defined below it', notes, () => typeAt('row 350', 3, 'Z'), true],
    ['an item of a long list', longList, () => typeAt('item 1500', 4, 'Z'), true],
    ['a paragraph of one long line', longLine, () => typeAt('word2000', 4, 'Z'), true],
    ['a short paragraph beside a long table', `Before\n\n${longTable}\nAfter\n`, () => typeAt('Before', 6, 'Z'), true],
    ['a short document', 'One\n\nTwo\n', () => typeAt('Two', 3, 'Z'), false],
  ])('after an edit to %s is the plan made on the page, made once', async (_name, text, edit, offPage) => {
    await editor.setMarkdown(text);
    edit();
    const tools = markdownToolsOf(editor, true);
    const onPage = buildSavePlan(tools, editor.saveBase(), body(editor), asked);
    expect(onPage.plan.kind).toBe('spliced');
    standIn.windows.length = 0;
    const ahead = await editor.checkSave(asked);
    expect(standIn.windows.length > 0).toBe(offPage);
    expect(ahead).toEqual(onPage.plan);
    expect(editor.prepareSave(asked)).toBe(ahead);
    // Committed, it gives the save base the same map: the reader's source nodes are placed as the page's.
    const written = planText(editor, ahead!);
    editor.commitSave(ahead!, written);
    expect(editor.saveBase().map).toEqual(commitPlan(tools, onPage, written).map);
    expect(editor.saveBase().map?.root.children).not.toBeNull();
  });

  it('reads a window that reads back differently with the whole text as the page does, each window read off the page', async () => {
    await editor.setMarkdown(`Before\n\n${longTable}\nAfter\n`);
    const view = editor.view();
    const { schema } = view.state;
    view.dispatch(view.state.tr.insert(view.state.doc.child(0).nodeSize, schema.nodes['paragraph']!.create(null, schema.text('New'))));
    // The writer spoils the new paragraph unless the one before it is written with it, which no plan does.
    editor.setSerializeHook((written) => (written.includes('New') && !written.includes('Before') ? written.replace('New', 'NeX') : written));
    try {
      const tools = markdownToolsOf(editor, true);
      const onPage = buildSavePlan(tools, editor.saveBase(), body(editor), asked);
      expect(onPage.plan).toMatchObject({ kind: 'spliced', fallbacks: [], mismatch: 'block 2 (paragraph) reads back differently' });
      standIn.windows.length = 0;
      const ahead = await editor.checkSave(asked);
      expect(ahead).toEqual(onPage.plan);
      expect(standIn.windows.length).toBeGreaterThan(1);
    } finally {
      editor.setSerializeHook(null);
    }
  });

  it('asked for twice while a window is read, reads it once', async () => {
    await editor.setMarkdown(longTable);
    typeAt('row 400', 3, 'Z');
    standIn.windows.length = 0;
    const held = standIn.hold();
    const firstAsked = editor.checkSave(asked);
    await held.asked;
    expect(standIn.windows).toHaveLength(1);
    const secondAsked = editor.checkSave(asked);
    held.release();
    const [first, second] = await Promise.all([firstAsked, secondAsked]);
    expect(first).not.toBeNull();
    expect(second).toBe(first);
    expect(standIn.windows).toHaveLength(1);
  });

  it('leaves a writer that fails to the plan made on the page, which raises its error', async () => {
    await editor.setMarkdown(longTable);
    typeAt('row 400', 3, 'Z');
    editor.setSerializeHook(() => {
      throw new Error('Schema has no paragraph node.');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      expect(await editor.checkSave(asked)).toBeNull();
      expect(() => editor.prepareSave(asked)).toThrow('Schema has no paragraph node.');
    } finally {
      editor.setSerializeHook(null);
      warn.mockRestore();
    }
  });

  it('is left to the page when the reader stops, and a change meanwhile makes a new plan', async () => {
    await editor.setMarkdown(longTable);
    typeAt('row 400', 3, 'Z');
    const held = standIn.hold();
    standIn.windows.length = 0;
    const checking = editor.checkSave(asked);
    await held.asked;
    expect(standIn.windows).toHaveLength(1);
    held.release(true);
    expect(await checking).toBeNull();
    const tools = markdownToolsOf(editor, true);
    expect(editor.prepareSave(asked)).toEqual(buildSavePlan(tools, editor.saveBase(), body(editor), asked).plan);

    typeAt('row 401', 3, 'Q');
    const again = standIn.hold();
    const later = editor.checkSave(asked);
    await again.asked;
    expect(standIn.windows).toHaveLength(2);
    // Typed while the window is read: the plan made is of the document as it was asked for.
    typeAt('row 402', 3, 'W');
    again.release();
    const ahead = await later;
    expect(planText(editor, ahead!)).toContain('| rowQ 401 |');
    expect(planText(editor, ahead!)).not.toContain('rowW');
    const now = editor.prepareSave(asked);
    expect(now).not.toBe(ahead);
    expect(planText(editor, now)).toContain('| rowW 402 |');
  });
});

describe('blocks turned into JSON a slice at a time', () => {
  it.each([
    ['a long table', longTable],
    ['a nested list with marks', '- **one** and `two`\n  - three [link](http://x)\n\n1. four\n'],
    ['a rule, an empty paragraph and a code block', '***\n\n<br />\n\n```js\nlet a;\n```\n'],
    ['a quote holding a table', '> | a |\n> | - |\n> | b |\n'],
  ])('%s gives what JSON.stringify gives', async (_name, text) => {
    const doc = editor.parse(text);
    const blocks = doc.content.content;
    expect(JSON.parse(await blocksJson(blocks))).toEqual(blocks.map((block) => block.toJSON()));
  });
});
