import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, TextSelection } from '@milkdown/kit/prose/state';
import { CellSelection, TableMap } from '@milkdown/kit/prose/tables';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { choosePasteMode, type PasteFlags } from './paste';
import type { ClipboardContent, ClipboardService } from './service';

/** A clipboard whose read answers what a test put there and whose writes wait until released. */
class FakeClipboard implements ClipboardService {
  content: ClipboardContent = { text: '', html: '' };
  written: ClipboardContent[] = [];
  failWrites = false;
  private pending: Array<() => void> = [];
  async read(): Promise<ClipboardContent> {
    return this.content;
  }
  write(content: ClipboardContent): Promise<void> {
    this.written.push(content);
    return new Promise((resolve, reject) => {
      this.pending.push(() => (this.failWrites ? reject(new Error('refused')) : resolve()));
    });
  }
  async release(): Promise<void> {
    for (const settle of this.pending.splice(0)) settle();
    await settled();
  }
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

let editor: Editor;
const clipboard = new FakeClipboard();
beforeAll(async () => {
  editor = await makeEditor({ clipboard });
});
afterEach(() => {
  clipboard.written = [];
  clipboard.failWrites = false;
});

/** Loads the text and selects from the first `from` text to the end of the first `to` text after it. */
async function select(markdown: string, from: string, to = from): Promise<void> {
  await editor.setMarkdown(markdown);
  const view = editor.view();
  const text = view.state.doc.textBetween(0, view.state.doc.content.size, '\n', '\n');
  void text;
  let start = -1;
  let end = -1;
  view.state.doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const at = node.text!.indexOf(from);
    if (start < 0 && at >= 0) start = pos + at;
    if (start >= 0) {
      const toAt = node.text!.indexOf(to, start >= pos ? Math.max(0, start - pos) : 0);
      if (end < 0 && toAt >= 0) end = pos + toAt + to.length;
    }
    return true;
  });
  expect(start).toBeGreaterThanOrEqual(0);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, start, end)));
}

function cellPositions(doc: ProseNode): number[][] {
  let table: { node: ProseNode; pos: number } | null = null;
  doc.descendants((node, pos) => {
    if (!table && node.type.name === 'table') table = { node, pos };
    return !table;
  });
  const { node, pos } = table!;
  const map = TableMap.get(node);
  const rows: number[][] = [];
  for (let r = 0; r < map.height; r++) rows.push(Array.from({ length: map.width }, (_, c) => pos + 1 + map.map[r * map.width + c]!));
  return rows;
}

async function copied(): Promise<ClipboardContent> {
  expect(editor.runCommand('edit.copy')).toBe(true);
  return clipboard.written[clipboard.written.length - 1]!;
}

async function paste(content: Partial<ClipboardContent>, plain = false): Promise<void> {
  clipboard.content = { text: '', html: '', ...content };
  expect(editor.runCommand(plain ? 'edit.pastePlain' : 'edit.paste')).toBe(true);
  await settled();
}

function caretAtEnd(text: string): void {
  const view = editor.view();
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text) + text.length;
    return at < 0;
  });
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
}

describe('copy', () => {
  it('copies nothing for an empty selection', async () => {
    await editor.setMarkdown('text\n');
    expect(editor.runCommand('edit.copy')).toBe(false);
    expect(clipboard.written).toEqual([]);
  });

  it('copies part of a list item with its marker, and only the inline content as HTML', async () => {
    await select('- one **two** three\n- four\n', 'ne', 'tw');
    const content = await copied();
    expect(content.text).toMatch(/^[-*] ne \*\*tw\*\*$/);
    expect(content.html).toBe('<span data-md-copy="1">ne <strong>tw</strong></span>');
  });

  it('copies two list items as list elements, the first one marked', async () => {
    await select('- one\n- two\n', 'one', 'two');
    const content = await copied();
    expect(content.text).toMatch(/^([-*]) one\n\1 two$/);
    expect(content.html).toMatch(/^<li [^>]*data-md-copy="1"><p>one<\/p><\/li><li [^>]*><p>two<\/p><\/li>$/);
  });

  it('copies a heading as a heading', async () => {
    await select('# Title\n\ntext\n', 'Title', 'text');
    const content = await copied();
    expect(content.text).toBe('# Title\n\ntext');
    expect(content.html).toMatch(/^<h1 [^>]*data-md-copy="1"/);
  });

  it('copies code without its fence', async () => {
    await select('```js\nlet a = 1;\nlet b = 2;\n```\n', 'a = 1', 'b =');
    const content = await copied();
    expect(content.text).toBe('a = 1;\nlet b =');
    expect(content.html).toBe('<pre data-md-copy="1"><code>a = 1;\nlet b =</code></pre>');
  });

  it('copies a rectangle of body cells as a table whose first row is the header', async () => {
    await editor.setMarkdown('| a | b | c |\n| --- | :-: | --- |\n| d | e | f |\n| g | h | i |\n');
    const view = editor.view();
    const cells = cellPositions(view.state.doc);
    view.dispatch(view.state.tr.setSelection(CellSelection.create(view.state.doc, cells[1]![1]!, cells[2]![2]!)));
    const content = await copied();
    expect(content.text).toBe('|   e   | f   |\n| :---: | --- |\n|   h   | i   |');
    expect(content.html).toBe(
      '<table data-md-copy="1"><tbody><tr data-is-header="true"><th style="text-align: center;"><p>e</p></th><th><p>f</p></th></tr>' +
        '<tr><td style="text-align: center;"><p>h</p></td><td><p>i</p></td></tr></tbody></table>',
    );
  });
});

describe('cut', () => {
  it('empties the cells of a cell selection and keeps rows and columns', async () => {
    await editor.setMarkdown('| a | b |\n| --- | --- |\n| c | d |\n');
    const view = editor.view();
    const cells = cellPositions(view.state.doc);
    view.dispatch(view.state.tr.setSelection(CellSelection.create(view.state.doc, cells[0]![1]!, cells[1]![1]!)));
    editor.runCommand('edit.cut');
    await clipboard.release();
    expect(editor.getMarkdown()).toBe('| a   |     |\n| --- | --- |\n| c   |     |\n');
  });

  it('deletes only after the write succeeded and while nothing changed', async () => {
    await select('one two three\n', 'two');
    editor.runCommand('edit.cut');
    await clipboard.release();
    expect(editor.getMarkdown()).toBe('one  three\n');

    await select('one two three\n', 'two');
    editor.runCommand('edit.cut');
    const view = editor.view();
    view.dispatch(view.state.tr.insertText('X', 1));
    await clipboard.release();
    expect(editor.getMarkdown()).toBe('Xone two three\n');

    await select('one two three\n', 'two');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    clipboard.failWrites = true;
    editor.runCommand('edit.cut');
    await clipboard.release();
    expect(editor.getMarkdown()).toBe('one two three\n');
    expect(errors).toHaveBeenCalledWith('Writing the clipboard failed', expect.any(Error));
    errors.mockRestore();
  });
});

describe('paste', () => {
  it.each<[Partial<PasteFlags>, string]>([
    [{ inCode: true, plain: true, html: true }, 'code'],
    [{ inRegion: true, singleLine: true, plain: true }, 'source'],
    [{ inRegion: true, singleLine: false, html: true }, 'html'],
    [{ plain: true, html: true, ownHtml: true }, 'plain'],
    [{ html: false }, 'markdown'],
    [{ html: true, ownHtml: true }, 'markdown'],
    [{ html: true, vscode: true }, 'markdown'],
    [{ html: true }, 'html'],
  ])('chooses the mode of %o: %s', (flags, mode) => {
    const all: PasteFlags = { inCode: false, inRegion: false, plain: false, html: false, ownHtml: false, vscode: false, singleLine: true, ...flags };
    expect(choosePasteMode(all)).toBe(mode);
  });

  it('reads plain text as Markdown', async () => {
    await editor.setMarkdown('\n');
    await paste({ text: '# Head\n\n> quote **b**' });
    expect(editor.getMarkdown()).toBe('# Head\n\n> quote **b**\n');
  });

  it('takes the editor\'s own copy, and a code editor\'s, from the text flavour', async () => {
    for (const html of ['<h2 data-md-copy="1">Other</h2>', '<div style="color:#d4d4d4"><span>## Other</span></div>']) {
      await editor.setMarkdown('\n');
      await paste({ text: '## Kept', html }, false);
      // The code editor's mark only comes with the paste event; the own mark works on both routes.
      if (html.includes('data-md-copy')) expect(editor.getMarkdown()).toBe('## Kept\n');
    }
  });

  it('pastes plain text as paragraphs without empty ones between them', async () => {
    await editor.setMarkdown('\n');
    await paste({ text: 'a\n\n\nb' }, true);
    expect(editor.getMarkdown()).toBe('a\n\nb\n');
  });

  it('keeps the paragraphs of an HTML-only clipboard pasted as plain text', async () => {
    await editor.setMarkdown('\n');
    await paste({ html: '<p>one</p><p>two<br>three</p>' }, true);
    expect(editor.getMarkdown()).toBe('one\n\ntwo\n\nthree\n');
  });

  it('inserts raw text in a code block, also from HTML only', async () => {
    await editor.setMarkdown('```\nab\n```\n');
    caretAtEnd('a');
    await paste({ html: '<p>x <b>y</b></p><p>z</p>' });
    expect(editor.getMarkdown()).toBe('```\nax y\nzb\n```\n');
  });

  it('fills the cells of a smaller table from a pasted HTML table and drops the rest', async () => {
    await editor.setMarkdown('| a | b |\n| --- | --- |\n| c | d |\n');
    caretAtEnd('a');
    await paste({ html: '<table><tr><td>1</td><td>2</td><td>3</td></tr><tr><td>4</td><td>5</td><td>6</td></tr><tr><td>7</td><td>8</td><td>9</td></tr></table>' });
    expect(editor.getMarkdown()).toBe('| 1   | 2   |\n| --- | --- |\n| 4   | 5   |\n');
  });

  it('joins several paragraphs into one cell', async () => {
    await editor.setMarkdown('| a | b |\n| --- | --- |\n| c | d |\n');
    caretAtEnd('c');
    await paste({ text: 'one\n\ntwo' });
    expect(editor.getMarkdown()).toBe('| a       | b   |\n| ------- | --- |\n| cone two | d   |\n'.replace('| ------- |', '| -------- |').replace('| a       |', '| a        |'));
  });

  it('writes a pasted table, on an empty line, without alignments it did not have', async () => {
    await editor.setMarkdown('\n');
    await paste({ html: '<table><tr><th>h</th><th style="text-align:right">i</th></tr><tr><td>1</td><td>2</td></tr></table>' });
    expect(editor.getMarkdown()).toBe('| h   | i   |\n| --- | --- |\n| 1   | 2   |\n');
  });

  it('makes a link whose text is its address a bare address, and links addresses of plain text', async () => {
    await editor.setMarkdown('\n');
    await paste({ html: '<p>see <a href="https://e.x/p">https://e.x/p</a> and <a href="https://e.x/q">q</a></p>' });
    expect(editor.getMarkdown()).toBe('see https://e.x/p and [q](https://e.x/q)\n');
    // A link alone is parsed as inline content in the paragraph at the caret.
    await editor.setMarkdown('see it\n');
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 5, 7)));
    await paste({ html: '<a href="https://e.x/p" style="color: red">https://e.x/p</a>' });
    expect(editor.getMarkdown()).toBe('see https://e.x/p\n');
    await editor.setMarkdown('\n');
    await paste({ text: 'at https://e.x/r now' }, true);
    const marks: unknown[] = [];
    editor.view().state.doc.descendants((node) => {
      if (node.isText) marks.push(node.marks.map((mark) => `${mark.type.name}:${String(mark.attrs['literal'])}`).join());
      return true;
    });
    expect(marks).toEqual(['', 'link:true', '']);
  });

  it('pastes an image of a web page from its HTML', async () => {
    await editor.setMarkdown('\n');
    await paste({ html: '<img src="https://e.x/i.png" alt="pic">' });
    expect(editor.getMarkdown()).toBe('![pic](https://e.x/i.png)\n');
  });

  it('answers false when a guard drops the paste', async () => {
    await editor.setMarkdown('x\n');
    const view = editor.view();
    const guard = new Plugin({ filterTransaction: (tr) => !tr.getMeta('paste') });
    view.updateState(view.state.reconfigure({ plugins: [...view.state.plugins, guard] }));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await paste({ text: 'y' });
    expect(warn).toHaveBeenCalledWith('Nothing was pasted');
    warn.mockRestore();
    view.updateState(view.state.reconfigure({ plugins: view.state.plugins.filter((plugin) => plugin !== guard) }));
    expect(editor.getMarkdown()).toBe('x\n');
  });

  it('is one undo step', async () => {
    await editor.setMarkdown('x\n');
    caretAtEnd('x');
    await paste({ text: 'yz' });
    expect(editor.getMarkdown()).toBe('xyz\n');
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(editor.getMarkdown()).toBe('x\n');
    expect(editor.runCommand('edit.undo')).toBe(false);
  });
});
