import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { makeEditor } from './test-editor';
import { caretAfter, loaded, pressKey, typeText, withLine } from './test-typing';

let editor: Editor;
let plain: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: { inlineMath: true, toc: true } });
  plain = await makeEditor({ settings: { inlineMath: false, toc: false } });
});

/** Loads the text, types at the end of its last block, and answers the written Markdown. */
async function typed(markdown: string, text: string, on: Editor = editor): Promise<string> {
  const view = await loaded(on, markdown);
  typeText(view, text);
  return on.getMarkdown();
}

describe('input rules', () => {
  it.each([
    ['', '## Hello', '## Hello\n'],
    ['> ', '## In a quote', '> ## In a quote\n'],
    ['', '####### seven', '\\####### seven\n'],
    ['', 'a ~~gone~~ b', 'a ~~gone~~ b\n'],
    ['', 'see https://example.org/a. next', 'see https://example.org/a. next\n'],
    ['', 'a [x](https://e.x/)', 'a [x](https://e.x/)\n'],
    ['', 'a <https://e.x/>', 'a <https://e.x/>\n'],
    ['', 'an ![i](i.png)', 'an ![i](i.png)\n'],
    ['', 'sum $x$ end', 'sum $x$ end\n'],
  ])('typing %j + %j writes %j', async (start, text, written) => {
    expect(await typed(start, text)).toBe(written);
  });

  it('makes structure, not text', async () => {
    const view = await loaded(editor, '> ');
    typeText(view, '## Title');
    expect(view.state.doc.firstChild!.firstChild!.type.name).toBe('heading');
    expect(view.state.doc.firstChild!.firstChild!.attrs['level']).toBe(2);

    await loaded(editor, '');
    typeText(view, 'go https://example.org/a. x');
    const linked: string[] = [];
    view.state.doc.descendants((node) => {
      if (node.marks.some((mark) => mark.type.name === 'link' && mark.attrs['literal'] === true)) linked.push(node.text ?? '');
    });
    expect(linked).toEqual(['https://example.org/a']);

    await loaded(editor, '');
    typeText(view, 'a ~~b~~');
    expect(view.state.doc.firstChild!.child(1).marks.map((m) => m.type.name)).toEqual(['strike_through']);
  });

  it.each([
    ['', 'a ~b~', 'strike_through'],
    ['', 'a ~~~b~~', 'strike_through'],
    ['`https://e.x/`', ' ', 'link'],
    ['`[x](y`', ')', 'link'],
  ])('%j and %j typed make no %s', async (start, text, mark) => {
    const view = await loaded(editor, start);
    if (start) caretAfter(view, start.slice(1, -1));
    typeText(view, text);
    let found = false;
    view.state.doc.descendants((node) => {
      if (node.marks.some((m) => m.type.name === mark)) found = true;
    });
    expect(found).toBe(false);
  });

  it('makes inline math only when the setting is on and no digit follows', async () => {
    const types = (on: Editor): string[] => {
      const names: string[] = [];
      on.view().state.doc.descendants((node) => void names.push(node.type.name));
      return names;
    };
    await typed('', 'a $x$', editor);
    expect(types(editor)).toContain('math_inline');
    await typed('', 'a $x$', plain);
    expect(types(plain)).not.toContain('math_inline');
    const view = await loaded(editor, 'a $x5');
    caretAfter(view, 'a $x');
    typeText(view, '$');
    expect(types(editor)).not.toContain('math_inline');
  });
});

describe('enter rules', () => {
  async function enter(line: string, on: Editor = editor, options = {}): Promise<{ handled: boolean; written: string }> {
    const view = await withLine(on, '', line);
    const handled = pressKey(view, 'Enter', options);
    return { handled, written: on.getMarkdown() };
  }

  it.each([
    ['```js title="a"', '```js title="a"\n```\n'],
    ['~~~', '```\n```\n'],
    ['***', '---\n'],
    ['|a|b|', '| a   | b   |\n| --- | --- |\n|     |     |\n'],
    ['||', '|     |\n| --- |\n|     |\n'],
    ['| # a | - b |', '| # a | - b |\n| --- | --- |\n|     |     |\n'],
    ['$$', '$$\n$$\n'],
    ['<div>', '<div>\n'],
    ['[TOC]', '[TOC]\n'],
  ])('Enter after %j', async (line, written) => {
    const result = await enter(line);
    expect(result.handled).toBe(true);
    expect(result.written).toBe(written);
  });

  it('keeps table cells the inline reader cannot take as their text', async () => {
    const view = await withLine(editor, '', '| # a | - b | > q | 1. x |');
    pressKey(view, 'Enter');
    const header = view.state.doc.firstChild!.firstChild!;
    const texts: string[] = [];
    header.forEach((cell) => void texts.push(cell.textContent));
    expect(texts).toEqual(['# a', '- b', '> q', '1. x']);
    expect(editor.parse(editor.getMarkdown()).eq(editor.view().state.doc)).toBe(true);
  });

  it('puts the caret where typing goes on', async () => {
    const view = await withLine(editor, '', '```py');
    pressKey(view, 'Enter');
    typeText(view, 'x');
    expect(editor.getMarkdown()).toBe('```py\nx\n```\n');
    await withLine(editor, '', '|a|b|');
    pressKey(view, 'Enter');
    typeText(view, '1');
    expect(editor.getMarkdown()).toContain('| 1   |');
    await withLine(editor, '', '$$');
    pressKey(view, 'Enter');
    typeText(view, 'e=mc^2');
    expect(editor.getMarkdown()).toBe('$$\ne=mc^2\n$$\n');
  });

  it('makes front matter only from the first line', async () => {
    const view = await withLine(editor, '', '---');
    expect(pressKey(view, 'Enter')).toBe(true);
    expect(view.state.doc.firstChild!.type.name).toBe('frontmatter');
    expect(view.state.selection.$head.parent.type.name).toBe('frontmatter');
    await withLine(editor, 'a', '---');
    pressKey(view, 'Enter');
    expect(view.state.doc.child(1).type.name).toBe('hr');
    await withLine(editor, '', '   ---');
    pressKey(view, 'Enter');
    expect(view.state.doc.firstChild!.type.name).toBe('hr');
  });

  it.each([
    ['```js `x`', {}],
    ['```js', { shiftKey: true }],
    ['plain line', {}],
    ['[toc] more', {}],
  ])('leaves %j with %j to the keymaps', async (line, options) => {
    const view = await withLine(editor, '', line);
    pressKey(view, 'Enter', options);
    expect(view.state.doc.firstChild!.type.name).toBe('paragraph');
  });

  it('applies no rule in the middle of the line, in a table cell, or for [toc] with the setting off', async () => {
    const view = await withLine(editor, '', '```js');
    caretAfter(view, '``');
    pressKey(view, 'Enter');
    expect(view.state.doc.firstChild!.type.name).toBe('paragraph');

    await loaded(editor, '| a |\n| - |\n| \\|b\\| |');
    caretAfter(view, '|b|');
    pressKey(view, 'Enter');
    let tables = 0;
    view.state.doc.descendants((node) => void (node.type.name === 'table' && tables++));
    expect(tables).toBe(1);

    const off = await withLine(plain, '', '[toc]');
    pressKey(off, 'Enter');
    expect(off.state.doc.firstChild!.type.name).toBe('paragraph');
  });
});

describe('addresses left behind', () => {
  it('links an address when the caret leaves its paragraph, outside the undo history', async () => {
    const view = await loaded(editor, 'first\n\nsee');
    typeText(view, ' www.example.orgx');
    caretAfter(view, 'first');
    const links: unknown[] = [];
    view.state.doc.descendants((node) => {
      for (const mark of node.marks) if (mark.type.name === 'link') links.push(mark.attrs);
    });
    expect(links).toEqual([{ href: 'http://www.example.orgx', title: null, literal: true, reference: null }]);
    expect(editor.getMarkdown()).toBe('first\n\nsee www.example.orgx\n');
  });

  it('links on blur', async () => {
    const view = await loaded(editor, 'mail a@b.co');
    view.dom.dispatchEvent(new FocusEvent('blur'));
    let href = '';
    view.state.doc.descendants((node) => {
      for (const mark of node.marks) if (mark.type.name === 'link') href = String(mark.attrs['href']);
    });
    expect(href).toBe('mailto:a@b.co');
  });
});
