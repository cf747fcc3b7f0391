import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection, type Command } from '@milkdown/kit/prose/state';
import { CellSelection, TableMap } from '@milkdown/kit/prose/tables';
import { undo } from '@milkdown/kit/prose/history';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../../editor';
import { makeEditor } from '../../test-editor';
import { insertTable, resizeTable, tableCommand, moveToCell, moveToCellBelow, insertCellBreak, addParagraphAfterTable } from './commands';
import { clampTableSize, parseTableRow, isBreakHtml, tableContext, selectionInTable } from '../../core/table-model';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

function firstTable(doc: ProseNode): { node: ProseNode; pos: number } {
  let found: { node: ProseNode; pos: number } | null = null;
  doc.descendants((node, pos) => {
    if (!found && node.type.name === 'table') found = { node, pos };
    return !found;
  });
  if (!found) throw new Error('no table');
  return found;
}

/** Loads the text and puts the caret at the end of the cell (row, col) of the first table. */
async function load(markdown: string, row = 0, col = 0): Promise<void> {
  await editor.setMarkdown(markdown);
  const view = editor.view();
  const { node, pos } = firstTable(view.state.doc);
  const map = TableMap.get(node);
  const cellPos = pos + 1 + map.map[row * map.width + col]!;
  const cell = view.state.doc.nodeAt(cellPos)!;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, cellPos + cell.nodeSize - 2)));
}

function selectCells(fromRow: number, fromCol: number, toRow: number, toCol: number): void {
  const view = editor.view();
  const { node, pos } = firstTable(view.state.doc);
  const map = TableMap.get(node);
  const at = (r: number, c: number) => pos + 1 + map.map[r * map.width + c]!;
  view.dispatch(view.state.tr.setSelection(CellSelection.create(view.state.doc, at(fromRow, fromCol), at(toRow, toCol))));
}

function run(command: Command): boolean {
  const view = editor.view();
  return command(view.state, view.dispatch);
}

function cellTexts(): string[][] {
  const { node } = firstTable(editor.view().state.doc);
  const rows: string[][] = [];
  node.forEach((row) => {
    const cells: string[] = [];
    row.forEach((cell) => cells.push(cell.textContent));
    rows.push(cells);
  });
  return rows;
}

function alignments(): unknown[][] {
  const { node } = firstTable(editor.view().state.doc);
  const rows: unknown[][] = [];
  node.forEach((row) => {
    const cells: unknown[] = [];
    row.forEach((cell) => cells.push(cell.attrs['alignment']));
    rows.push(cells);
  });
  return rows;
}

function caret(): { row: number; col: number } | null {
  const context = tableContext(editor.view().state);
  return context ? { row: context.row, col: context.col } : null;
}

const T3 = '| a | b | c |\n| :-: | --- | --: |\n| d | e | f |\n| g | h | i |\n';

describe('table model readers', () => {
  it.each([
    [{ cols: 0, rows: 500 }, { cols: 1, rows: 200 }],
    [{ cols: 2.5, rows: 2.4 }, { cols: 3, rows: 2 }],
    [{ cols: Number.NaN, rows: Infinity }, { cols: 1, rows: 1 }],
    [{ cols: 31, rows: 3 }, { cols: 30, rows: 3 }],
  ])('clamps %o to %o', (wanted, expected) => {
    expect(clampTableSize({ cols: 3, rows: 3 }, wanted)).toMatchObject(expected);
  });

  it('never shrinks a dimension that is already beyond the limits', () => {
    expect(clampTableSize({ cols: 40, rows: 300 }, { cols: 41, rows: 300 })).toEqual({ cols: 40, rows: 300, colDelta: 0, rowDelta: 0 });
    expect(clampTableSize({ cols: 3, rows: 300 }, { cols: 4, rows: 300 })).toEqual({ cols: 4, rows: 300, colDelta: 1, rowDelta: 0 });
    expect(clampTableSize({ cols: 3, rows: 300 }, { cols: 3, rows: 250 })).toMatchObject({ rows: 250, rowDelta: -50 });
  });

  it.each([
    ['| a | b |', ['a', 'b']],
    ['||', ['']],
    ['| x \\| y | z |', ['x | y', 'z']],
    ['| a \\n |', ['a \\n']],
    ['| a \\|', null],
    ['| a', null],
    ['a |', null],
    ['|', null],
  ])('parseTableRow(%j)', (line, cells) => {
    expect(parseTableRow(line)).toEqual(cells);
  });

  it.each([
    ['<br>', true],
    ['<BR/>', true],
    ['<br  />', true],
    ['<br>x', false],
    ['<b>', false],
    [null, false],
  ])('isBreakHtml(%j) is %s', (value, result) => {
    expect(isBreakHtml(value)).toBe(result);
  });
});

describe('table operations', () => {
  it('inserts a table of the clamped size in place of an empty paragraph, caret in the first header cell', async () => {
    await editor.setMarkdown('one\n\n\n');
    const view = editor.view();
    view.dispatch(view.state.tr.insert(view.state.doc.content.size, view.state.schema.nodes['paragraph']!.create()));
    view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)));
    expect(run(insertTable({ cols: 3, rows: 1 }))).toBe(true);
    expect(view.state.doc.childCount).toBe(2);
    expect(cellTexts()).toEqual([['', '', '']]);
    expect(alignments()).toEqual([[null, null, null]]);
    expect(caret()).toEqual({ row: 0, col: 0 });
    // Inside a table no table is inserted.
    expect(run(insertTable({ cols: 2, rows: 2 }))).toBe(false);
    // Tab from the last cell of a header-only table adds the first body row.
    run(moveToCell(1));
    run(moveToCell(1));
    run(moveToCell(1));
    expect(cellTexts()).toEqual([['', '', ''], ['', '', '']]);
    expect(caret()).toEqual({ row: 1, col: 0 });
    expect(editor.getMarkdown()).toBe('one\n\n|     |     |     |\n| --- | --- | --- |\n|     |     |     |\n');
  });

  it('inserts a table after a paragraph that is not empty', async () => {
    await editor.setMarkdown('text\n');
    expect(run(insertTable({ cols: 2, rows: 2 }))).toBe(true);
    expect(editor.view().state.doc.child(0).textContent).toBe('text');
    expect(editor.view().state.doc.child(1).type.name).toBe('table');
  });

  it('resizes 3 by 3 to 2 by 5: the last column goes, new rows take the remaining alignments', async () => {
    await load(T3, 1, 2);
    expect(run(resizeTable({ cols: 2, rows: 5 }))).toBe(true);
    expect(cellTexts()).toEqual([['a', 'b'], ['d', 'e'], ['g', 'h'], ['', ''], ['', '']]);
    expect(alignments()[4]).toEqual(['center', null]);
    expect(caret()).toEqual({ row: 1, col: 1 });
    expect(run(resizeTable({ cols: 2, rows: 5 }))).toBe(false);
  });

  it('keeps every row of a table beyond the row limit when only the columns change', async () => {
    const rows = Array.from({ length: 299 }, (_, i) => `| r${i} | x |`).join('\n');
    await load(`| h | i |\n| --- | --- |\n${rows}\n`, 5, 0);
    expect(run(resizeTable({ cols: 3, rows: 300 }))).toBe(true);
    const texts = cellTexts();
    expect(texts.length).toBe(300);
    expect(texts[299]).toEqual(['r298', 'x', '']);
  });

  it('adds rows and columns with the right cells and alignments', async () => {
    await load(T3, 0, 1);
    expect(run(tableCommand('table.rowAbove')!)).toBe(false);
    expect(run(tableCommand('table.rowBelow')!)).toBe(true);
    expect(cellTexts()[1]).toEqual(['', '', '']);
    expect(alignments()[1]).toEqual(['center', null, 'right']);
    expect(caret()).toEqual({ row: 1, col: 1 });
    expect(run(tableCommand('table.colAfter')!)).toBe(true);
    expect(cellTexts()[0]).toEqual(['a', 'b', '', 'c']);
    expect(alignments().map((row) => row[2])).toEqual([null, null, null, null]);
    expect(caret()).toEqual({ row: 1, col: 2 });
  });

  it('reads a table with the columns of its header; a row keeps the cells beyond them through column edits', async () => {
    await load('| a | b |\n| --- | --- |\n| 1 |\n| 2 | 3 | 4 |\n', 2, 1);
    expect(cellTexts()).toEqual([['a', 'b'], ['1', ''], ['2', '3']]);
    expect(run(tableCommand('table.colAfter')!)).toBe(true);
    expect(cellTexts()).toEqual([['a', 'b', ''], ['1', '', ''], ['2', '3', '']]);
    expect(editor.getMarkdown()).toBe('| a   | b   |     |\n| --- | --- | --- |\n| 1   |     |     |\n| 2   | 3   |     | 4 |\n');
    expect(run(tableCommand('table.deleteCol')!)).toBe(true);
    expect(run(tableCommand('table.deleteCol')!)).toBe(true);
    expect(editor.getMarkdown()).toBe('| a   |\n| --- |\n| 1   |\n| 2   | 4 |\n');
  });

  it('inserts a header cell into a header-only table', async () => {
    await load('| a | b |\n| --- | --- |\n', 0, 0);
    expect(run(tableCommand('table.colBefore')!)).toBe(true);
    const { node } = firstTable(editor.view().state.doc);
    expect(node.childCount).toBe(1);
    expect(node.firstChild!.firstChild!.type.name).toBe('table_header');
    expect(cellTexts()).toEqual([['', 'a', 'b']]);
  });

  it('refuses to delete the header row or every column', async () => {
    await load(T3, 0, 0);
    expect(run(tableCommand('table.deleteRow')!)).toBe(false);
    selectCells(1, 0, 2, 2);
    expect(run(tableCommand('table.deleteCol')!)).toBe(false);
    expect(run(tableCommand('table.deleteRow')!)).toBe(true);
    expect(cellTexts()).toEqual([['a', 'b', 'c']]);
    expect(caret()).toEqual({ row: 0, col: 2 });
  });

  it('deletes a column and puts the caret at its place', async () => {
    await load(T3, 2, 1);
    expect(run(tableCommand('table.deleteCol')!)).toBe(true);
    expect(cellTexts()).toEqual([['a', 'c'], ['d', 'f'], ['g', 'i']]);
    expect(caret()).toEqual({ row: 2, col: 1 });
  });

  it('toggles a column alignment, and aligns a column pair of which one is aligned', async () => {
    await load(T3, 1, 0);
    expect(run(tableCommand('table.alignCenter')!)).toBe(true);
    expect(alignments().map((row) => row[0])).toEqual([null, null, null]);
    selectCells(1, 0, 1, 1);
    run(tableCommand('table.alignCenter')!);
    expect(alignments().map((row) => row.slice(0, 2))).toEqual([
      ['center', 'center'],
      ['center', 'center'],
      ['center', 'center'],
    ]);
  });

  it('deletes a table: the next block takes the caret, or an empty paragraph replaces a last table', async () => {
    await load(`${T3}\nafter\n`, 1, 1);
    expect(run(tableCommand('table.delete')!)).toBe(true);
    const view = editor.view();
    expect(view.state.doc.childCount).toBe(1);
    expect(view.state.selection.$head.parent.textContent).toBe('after');
    await load(T3, 1, 1);
    run(tableCommand('table.delete')!);
    expect(view.state.doc.childCount).toBe(1);
    expect(view.state.doc.firstChild!.type.name).toBe('paragraph');
    expect(view.state.doc.firstChild!.content.size).toBe(0);
    expect(view.state.selection.from).toBe(1);
  });

  it('moves between cells with Tab and Enter', async () => {
    await load(T3, 0, 2);
    run(moveToCell(1));
    expect(caret()).toEqual({ row: 1, col: 0 });
    run(moveToCell(-1));
    expect(caret()).toEqual({ row: 0, col: 2 });
    await load(T3, 0, 0);
    expect(run(moveToCell(-1))).toBe(true);
    expect(caret()).toEqual({ row: 0, col: 0 });
    run(moveToCellBelow);
    expect(caret()).toEqual({ row: 1, col: 0 });
    await load(T3, 2, 1);
    run(moveToCellBelow);
    expect(cellTexts().length).toBe(4);
    expect(caret()).toEqual({ row: 3, col: 1 });
    expect(alignments()[3]).toEqual(['center', null, 'right']);
  });

  it('writes a cell line break as <br>; a cell holding only a break becomes empty', async () => {
    await load(T3, 1, 0);
    expect(run(insertCellBreak)).toBe(true);
    expect(cellTexts()[1]![0]).toBe('d');
    const view = editor.view();
    const hardbreak = view.state.schema.nodes['hardbreak']!;
    view.dispatch(view.state.tr.replaceSelectionWith(hardbreak.create()).insertText('x'));
    expect(editor.getMarkdown()).toContain('| d<br><br>x |');
    // An empty cell that gets one hard break stays empty.
    await load(T3, 1, 1);
    const { pos } = firstTable(view.state.doc);
    void pos;
    view.dispatch(view.state.tr.delete(view.state.selection.from - 1, view.state.selection.from));
    view.dispatch(view.state.tr.replaceSelectionWith(hardbreak.create()));
    expect(cellTexts()[1]![1]).toBe('');
    let html = 0;
    view.state.doc.descendants((node) => {
      if (node.type.name === 'html' || node.type.name === 'hardbreak') html++;
      return true;
    });
    expect(html).toBe(0);
  });

  it('adds a paragraph after a table that ends the document only', async () => {
    await load(T3, 2, 2);
    expect(run(addParagraphAfterTable)).toBe(true);
    const view = editor.view();
    expect(view.state.doc.lastChild!.type.name).toBe('paragraph');
    expect(view.state.selection.$head.parent.type.name).toBe('paragraph');
    expect(tableContext(view.state)).toBeNull();
    await load(`${T3}\nafter\n`, 2, 2);
    expect(run(addParagraphAfterTable)).toBe(false);
  });

  it('knows whether the selection is in a table', async () => {
    await load(`before\n\n${T3}`, 1, 1);
    expect(selectionInTable(editor.view().state)).toBe(true);
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2)));
    expect(selectionInTable(view.state)).toBe(false);
    expect(tableContext(view.state)).toBeNull();
  });
});

describe('pasted and new cells', () => {
  it('keep no alignment they were not given', async () => {
    await editor.setMarkdown('x\n');
    const view = editor.view();
    const cell = view.state.schema.nodes['table_cell']!.createAndFill()!;
    expect(cell.attrs['alignment']).toBeNull();
    const dom = document.createElement('td');
    dom.style.textAlign = 'center';
    const rule = view.state.schema.nodes['table_cell']!.spec.parseDOM![0]!;
    expect((rule.getAttrs as (d: HTMLElement) => Record<string, unknown>)(dom)['alignment']).toBe('center');
    expect((rule.getAttrs as (d: HTMLElement) => Record<string, unknown>)(document.createElement('td'))['alignment']).toBeNull();
  });
});

describe('table commands by id', () => {
  it('run as one undo step each', async () => {
    await load(T3, 1, 1);
    const before = editor.view().state.doc;
    expect(editor.runCommand('table.rowBelow')).toBe(true);
    expect(editor.runCommand('table.colAfter')).toBe(true);
    expect(editor.runCommand('table.rowAbove')).toBe(true);
    expect(cellTexts().length).toBe(5);
    const view = editor.view();
    undo(view.state, view.dispatch);
    expect(cellTexts().length).toBe(4);
    undo(view.state, view.dispatch);
    undo(view.state, view.dispatch);
    expect(view.state.doc.eq(before)).toBe(true);
  });

  it('answer false where they do not apply', async () => {
    await editor.setMarkdown('text\n');
    for (const id of ['table.rowBelow', 'table.deleteCol', 'table.alignLeft', 'table.delete', 'table.nothing']) {
      expect(editor.runCommand(id)).toBe(false);
    }
  });
});
