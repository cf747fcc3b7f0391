import { Fragment, Slice, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { Editor } from '../editor';
import { stagedEditRunning } from '../read/long-edit';
import { makeEditor, posOf } from '../test-editor';
import { cleanBody, cleanPastedHtml, cleanTakenRows, parsePastedHtml } from './clean-html';
import { parseRows, tableOfSlice, takeMiddleRows, withRows } from './long-table';
import { linkifyPasted } from './linkify';
import { pasteParser } from './paste-insert';
import { markdownTable, pasteEvent, places } from './test-paste';
import { waitFor } from '../../test-wait';

// How long a table must be to go in by steps, and how many rows the first step keeps: small here,
// so that short fixtures take the staged road; Infinity pastes at once.
const limits = vi.hoisted(() => ({ rows: Number.POSITIVE_INFINITY, keep: 2 }));
vi.mock('./long-table', async (importOriginal) => {
  const real = await importOriginal<typeof import('./long-table')>();
  return {
    ...real,
    mayHoldLongTable: (html: string) => real.mayHoldLongTable(html, limits.rows),
    takeMiddleRows: (body: HTMLElement) => real.takeMiddleRows(body, limits.rows, limits.keep),
    cutLongTable: (table: ProseNode) => real.cutLongTable(table, limits.rows, limits.keep),
  };
});
// How many pastes went in by steps; `first` runs once a paste's first step is in.
const steps = vi.hoisted(() => ({ pastes: 0, first: null as (() => void) | null }));
vi.mock('./staged-paste', async (importOriginal) => {
  const real = await importOriginal<typeof import('./staged-paste')>();
  return {
    ...real,
    pasteInSteps: (...args: Parameters<typeof real.pasteInSteps>) => {
      const applied = real.pasteInSteps(...args);
      if (applied) steps.pastes++;
      steps.first?.();
      return applied;
    },
  };
});

/**
 * A spreadsheet's table: a header row, then rows with marks, line breaks, addresses and empty
 * cells; `row` may change the HTML of a body row.
 */
function table(rows: number, attrs = '', row = (html: string, _i: number): string => html, body = '<tbody>'): string {
  const lines = Array.from({ length: rows }, (_, i) =>
    row(
      `<tr><td style="font-weight:bold">Item&nbsp;${i}</td><td style="text-align:right">${i * 7}</td><td>note ${i}<br>second <i>line</i></td>` +
        `<td><a href="https://e.x/${i}">https://e.x/${i}</a></td><td></td></tr>`,
      i,
    ),
  ).join('');
  return `<table${attrs}><thead><tr><th>Item</th><th style="text-align:center">Value</th><th>Note<br>more</th><th>Link</th><th></th></tr></thead>${body}${lines}</tbody></table>`;
}

const parseCases: Array<[string, string]> = [
  ['a table alone', table(9)],
  ['a table between other blocks', `<p>before <b>b</b></p>${table(9)}<ul><li>after</li></ul>`],
  ['the second of two tables', `${table(3)}<p>x</p>${table(12)}`],
  ['a table in a wrapper the parser does not know', `<google-sheets-html-origin>${table(9, ' dir="ltr"')}</google-sheets-html-origin>`],
  ['a table whose widest row is a middle one', table(9, '', (html, i) => (i === 4 ? html.replace('<td></td>', '<td colspan="3">wide</td>') : html))],
  ['a table whose style marks every cell', table(9, ' style="font-style:italic"', (html) => html, '<tbody style="text-decoration:line-through">')],
  ['a table with a hidden row and hidden cells', table(9, '', (html, i) => (i === 5 ? html.replace('<tr>', '<tr style="display:none">') : html.replace('<td></td>', '<td style="mso-hide:all">x</td>')))],
  ['a table with a word processor list and a check box in a cell', table(9, '', (html, i) =>
    html.replace('<td></td>', `<td><p style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">${i}.</span>one</p><p style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">${i + 1}.</span>two</p><ul><li><input type="checkbox" checked>done</li></ul></td>`),
  )],
];

describe('splitting a long table into row groups', () => {
  let editor: Editor;
  beforeAll(async () => {
    editor = await makeEditor();
  });

  it.each(parseCases)('joins %s back to the one parse of it', (_name, html) => {
    const schema = editor.view().state.schema;
    const parser = pasteParser(schema);
    const parse = (body: HTMLElement): Slice => linkifyPasted(Slice.maxOpen(parser.parseSlice(body).content), schema);
    const whole = parse(cleanPastedHtml(html));

    const body = parsePastedHtml(html);
    limits.rows = 5;
    const taken = takeMiddleRows(body)!;
    expect(taken.rows.length).toBeGreaterThan(2);
    const cleaned = cleanBody(body, taken)!;
    const index = Array.from(body.querySelectorAll<Element>('table')).indexOf(cleaned);
    const head = parse(body);
    const rows: ProseNode[] = [];
    // In groups of three, as later steps read them.
    for (let i = 0; i < taken.rows.length; i += 3) {
      const group = parseRows(parser, cleanTakenRows(taken, taken.rows.slice(i, i + 3)));
      rows.push(...linkifyPasted(new Slice(Fragment.from(group), 0, 0), schema).content.content);
    }
    const short = tableOfSlice(head, index)!;
    expect(short.childCount).toBe(3);
    expect(withRows(short, rows).toJSON()).toEqual(tableOfSlice(whole, index)!.toJSON());
    // Everything around the table is the same too.
    const rest = (slice: Slice): unknown[] => slice.content.content.filter((node) => node.type.name !== 'table').map((node) => node.toJSON());
    expect(rest(head)).toEqual(rest(whole));
  });

  it('leaves tables alone that are short or whose rows could read otherwise alone', () => {
    limits.rows = 5;
    for (const html of [
      table(3),
      // Inside a link every cell's text would be linked; a span across rows ties them together.
      `<a href="https://e.x">${table(9)}</a>`,
      table(9, '', (row, i) => (i === 3 ? row.replace('<td></td>', '<td rowspan="2">r</td>') : row)),
      `<b>${table(9)}</b>`,
    ]) {
      expect(takeMiddleRows(parsePastedHtml(html))).toBeNull();
    }
  });
});

const markdownCases: Array<[string, string]> = [
  ['a table alone', `${markdownTable(9)}\n`],
  ['a table between other blocks', `before *a*\n\n${markdownTable(9)}\n\n- after\n`],
  ['the longer of two tables', `${markdownTable(3)}\n\nx\n\n${markdownTable(12)}\n\nend\n`],
  // Rows short of cells are evened out, by the steps as by the paste at once.
  ['a table with rows short of cells', `${markdownTable(9, true)}\n`],
];

describe('pasting a long table in steps', () => {
  let editor: Editor;
  beforeAll(async () => {
    editor = await makeEditor();
  });

  /** Pastes the HTML at the place; with `staged`, tables of five rows and more go in by steps. */
  async function pasteAt(markdown: string, place: (doc: ProseNode) => [number, number], html: string, staged: boolean, flavour?: string): Promise<void> {
    await editor.setMarkdown(markdown);
    const view = editor.view();
    const [from, to] = place(view.state.doc);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
    limits.rows = staged ? 5 : Number.POSITIVE_INFINITY;
    const before = view.state.doc;
    view.dom.dispatchEvent(pasteEvent(html, flavour));
    // HTML that may hold a long table is read in tasks after the paste event's.
    expect(view.state.doc !== before || stagedEditRunning(view)).toBe(true);
  }

  const rowCount = (): number => {
    let rows = 0;
    editor.view().state.doc.descendants((node) => {
      if (node.type.name === 'table_row' || node.type.name === 'table_header_row') rows++;
      return node.type.name !== 'paragraph';
    });
    return rows;
  };

  it.each(places)('gives the document of the paste at once, at %s', async (_name, markdown, place) => {
    const pastes = steps.pastes;
    for (const [, html] of parseCases) {
      await pasteAt(markdown, place, html, false);
      const once = editor.view().state.doc;
      const written = editor.getMarkdown();
      await pasteAt(markdown, place, html, true);
      // Steps come a task or a frame apart: wait for the last without asking for the document.
      await waitFor(() => expect(stagedEditRunning(editor.view())).toBe(false));
      expect(rowCount()).toBe(once.content.size > 0 ? countRows(once) : 0);
      expect(editor.view().state.doc.toJSON()).toEqual(once.toJSON());
      expect(editor.getMarkdown()).toBe(written);
    }
    expect(steps.pastes).toBeGreaterThan(pastes);
  });

  it.each(places)('gives the document of a Markdown paste at once, at %s', async (_name, markdown, place) => {
    let staged = 0;
    for (const [, text] of markdownCases) {
      await pasteAt(markdown, place, text, false, 'text/plain');
      const once = editor.view().state.doc;
      const written = editor.getMarkdown();
      await pasteAt(markdown, place, text, true, 'text/plain');
      if (stagedEditRunning(editor.view())) staged++;
      await waitFor(() => expect(rowCount()).toBe(countRows(once)));
      expect(editor.view().state.doc.toJSON()).toEqual(once.toJSON());
      expect(editor.getMarkdown()).toBe(written);
    }
    expect(staged).toBeGreaterThan(0);
  });

  // Edits and a save come before any of the table is in (its HTML still read after the paste
  // event), or once its first rows are.
  it.each([
    ['before the table is in', false],
    ['once its first rows are in', true],
  ])('is one undo step and one edit, refuses edits %s, and is finished by a save', async (_when, firstIn) => {
    const html = table(40);
    await pasteAt('keep\n', (doc) => [posOf(doc, 'keep', 4), posOf(doc, 'keep', 4)], html, false);
    const whole = editor.getMarkdown();

    const view = editor.view();
    const tried = new Promise<void>((resolve, reject) => {
      const tryEdits = (): void => {
        try {
          const partial = view.state.doc;
          expect(stagedEditRunning(view)).toBe(true);
          expect(countRows(partial)).toBe(firstIn ? 3 : 0);
          // Typing, another paste and undo change nothing while the table is built.
          view.dispatch(view.state.tr.insertText('typed', 1));
          view.dom.dispatchEvent(pasteEvent('<p>other</p>'));
          expect(editor.runCommand('edit.undo')).toBe(false);
          expect(view.state.doc).toBe(partial);
          // Whatever reads the document to write it gets the whole table.
          expect(editor.getMarkdown()).toBe(whole);
          expect(countRows(view.state.doc)).toBe(41);
          resolve();
        } catch (error) {
          reject(error);
        }
      };
      steps.first = firstIn ? tryEdits : null;
      void pasteAt('keep\n', (doc) => [posOf(doc, 'keep', 4), posOf(doc, 'keep', 4)], html, true).then(() => {
        if (!firstIn) tryEdits();
      });
    }).finally(() => {
      steps.first = null;
    });
    await tried;
    expect(editor.isModified()).toBe(true);
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(editor.getMarkdown()).toBe('keep\n');
    expect(editor.runCommand('edit.redo')).toBe(true);
    expect(editor.getMarkdown()).toBe(whole);
  });

  it('goes where it was asked for when the caret moves before the table is in', async () => {
    const html = `<p>x</p>${table(40)}`;
    const end = (doc: ProseNode): [number, number] => [posOf(doc, 'two', 3), posOf(doc, 'two', 3)];
    await pasteAt('one\n\ntwo\n', end, html, false);
    const whole = editor.getMarkdown();
    await pasteAt('one\n\ntwo\n', end, html, true);
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)));
    await waitFor(() => expect(stagedEditRunning(view)).toBe(false));
    expect(editor.getMarkdown()).toBe(whole);
  });

  it('leaves short tables to the paste at once', async () => {
    await pasteAt('\n', () => [1, 1], table(3), true);
    expect(countRows(editor.view().state.doc)).toBe(4);
  });
});

function countRows(doc: ProseNode): number {
  let rows = 0;
  doc.descendants((node) => {
    if (node.type.name === 'table_row' || node.type.name === 'table_header_row') rows++;
    return node.type.name !== 'paragraph';
  });
  return rows;
}
