import { DOMParser as ProseDOMParser } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import { describe, expect, it } from 'vitest';
import { makeEditor } from '../../test-editor';

describe('HTML views', () => {
  it('shows a block as its preview, and its source while the caret is in it', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('para\n\n<div title="t"><b>bold</b><img src="a.png"></div>\n\n<!-- only a comment -->\n');
    const view = editor.view();
    const blocks = view.dom.querySelectorAll('.md-html-block');
    expect(blocks).toHaveLength(2);
    const preview = blocks[0]!.querySelector('.md-html-preview')!;
    expect(preview.innerHTML).toBe('<div title="t"><b>bold</b><img referrerpolicy="no-referrer" data-md-src="a.png" data-md-state="broken"></div>');
    const muted = blocks[1]!.querySelector('.md-html-preview')!;
    expect(muted.classList.contains('md-html-muted')).toBe(true);
    expect(muted.textContent).toBe('<!-- only a comment -->');
    expect(blocks[0]!.classList.contains('md-html-editing')).toBe(false);

    // ArrowDown at the end of the paragraph enters the block at the start of its source.
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 5)));
    view.endOfTextblock = () => true;
    const handled = view.someProp('handleKeyDown', (f) => f(view, new KeyboardEvent('keydown', { key: 'ArrowDown' })));
    expect(handled).toBe(true);
    expect(view.state.selection.$head.parent.type.name).toBe('html_block');
    expect(view.state.selection.$head.parentOffset).toBe(0);
    expect(view.dom.querySelector('.md-html-block')!.classList.contains('md-html-editing')).toBe(true);
  });

  it('draws inline tags: paired tags as marks, images and breaks as elements, the rest as source', async () => {
    const editor = await makeEditor();
    await editor.setMarkdown('a <b>x</b> <kbd>K</kbd> <u><span class="a">y</span></u> <img src="p.png"> <img src="javascript:x"> <x-y>\n');
    const p = editor.view().dom.querySelector('p')!;
    expect(p.querySelector('b[data-html-open="<b>"]')?.textContent).toBe('x');
    expect(p.querySelector('kbd')?.textContent).toBe('K');
    expect(p.querySelector('u span[data-html-open]')?.textContent).toBe('y');
    expect(p.querySelector('.md-html-element img')?.getAttribute('data-md-src')).toBe('p.png');
    const raw = Array.from(p.querySelectorAll('.md-html-raw')).map((e) => e.textContent);
    expect(raw).toEqual(['<img src="javascript:x">', '<x-y>']);
    expect(editor.getMarkdown()).toBe('a <b>x</b> <kbd>K</kbd> <u><span class="a">y</span></u> <img src="p.png"> <img src="javascript:x"> <x-y>\n');
  });

  it('reads its own DOM form back as an HTML block, not as code', async () => {
    const editor = await makeEditor();
    const holder = document.createElement('div');
    holder.innerHTML = '<pre data-html-block="">&lt;div&gt;\n  x\n&lt;/div&gt;</pre>';
    const doc = ProseDOMParser.fromSchema(editor.view().state.schema).parse(holder);
    expect(doc.firstChild?.type.name).toBe('html_block');
    expect(doc.firstChild?.textContent).toBe('<div>\n  x\n</div>');
  });
});
