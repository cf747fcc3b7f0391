import { TextSelection } from '@milkdown/kit/prose/state';
import { describe, expect, it } from 'vitest';
import { makeEditor } from '../../test-editor';
import { typeText } from '../../test-typing';
import { EDITOR_IMAGE_FILES } from './insert';
import { writeImageRoot } from './root';

async function editorWith(markdown: string, frontmatter: { fence: '---' | '+++'; text: string } | null = null) {
  const editor = await makeEditor();
  await editor.setMarkdown(markdown, frontmatter);
  return { editor, view: editor.view() };
}

describe('insertImages', () => {
  it('inserts an image, a space and an image, with the caret after the second', async () => {
    const { editor, view } = await editorWith('ab\n');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2)));
    expect(editor.insertImages([{ src: 'x.png', alt: 'x' }, { src: 'a b.png' }])).toBe(true);
    expect(editor.getMarkdown()).toBe('a![x](x.png) ![](<a b.png>)b\n');
    expect(view.state.selection.head).toBe(5);
    expect(view.dom.querySelectorAll('.md-image-alt')[1]!.textContent).toBe('image');
  });

  it('inserts the empty image as its source with the caret between the parentheses, and not in code', async () => {
    const { editor, view } = await editorWith('ab\n\n```\ncode\n```\n');
    view.dom.dispatchEvent(new FocusEvent('focus'));
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2)));
    expect(editor.insertImages([{ src: '', alt: '' }])).toBe(true);
    expect(view.state.doc.firstChild!.textContent).toBe('a![]()b');
    expect(view.state.selection.head).toBe(6);
    typeText(view, 'x.png');
    expect(editor.getMarkdown()).toBe('a![](x.png)b\n\n```\ncode\n```\n');
    const inCode = view.state.doc.child(1);
    const codePos = view.state.doc.firstChild!.nodeSize + 2;
    expect(inCode.type.name).toBe('code_block');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, codePos)));
    expect(editor.insertImages([{ src: '' }])).toBe(false);
    expect(view.state.doc.child(1).textContent).toBe('code');
  });

  it('puts the images into a new paragraph after a code block that holds the caret', async () => {
    const { editor, view } = await editorWith('```\ncode\n```\n\nafter\n');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    expect(editor.insertImages([{ src: 'x.png', alt: 'x' }])).toBe(true);
    expect(editor.getMarkdown()).toBe('```\ncode\n```\n\n![x](x.png)\n\nafter\n');
  });

  it('hands pasted files to whoever takes them, and never for a paste without files', async () => {
    const { view } = await editorWith('text\n');
    const seen: unknown[] = [];
    const take = (event: Event) => {
      seen.push((event as CustomEvent).detail);
      event.preventDefault();
    };
    document.addEventListener(EDITOR_IMAGE_FILES, take);
    try {
      const file = new File(['x'], 'a.png', { type: 'image/png' });
      const paste = (files: File[]) => {
        const event = new Event('paste', { cancelable: true }) as ClipboardEvent;
        Object.defineProperty(event, 'clipboardData', { value: { files, getData: () => 'plain', types: ['text/plain'] } });
        return view.someProp('handlePaste', (f) => f(view, event, view.state.selection.content())) ?? false;
      };
      expect(paste([file])).toBe(true);
      expect(seen).toEqual([{ files: [file] }]);
      expect(paste([])).toBe(false);
      expect(seen).toHaveLength(1);
    } finally {
      document.removeEventListener(EDITOR_IMAGE_FILES, take);
    }
  });
});

describe('image root', () => {
  it.each([
    ['', '---', 'C:/pics', 'dararu-root-url: C:/pics'],
    ['', '---', ':x', "dararu-root-url: ':x'"],
    ['a: 1', '---', "it's # x", "a: 1\ndararu-root-url: 'it''s # x'"],
    ['', '+++', 'C:\\pics', 'dararu-root-url = "C:\\\\pics"'],
    ['dararu-root-url: /a\nb: 2\n"dararu-root-url": /c', '---', '/d', 'dararu-root-url: /d\nb: 2'],
    ['dararu-root-url: |\n  one\n\n  two\nnext: 1', '---', null, 'next: 1'],
    ['dararu-root-url: /a', '---', null, ''],
  ] as const)('%j %s %j', (text, fence, value, expected) => {
    expect(writeImageRoot(text, fence, value)).toBe(expected);
  });

  it('setImageRootPath adds a YAML front matter, and is refused where the guard refuses', async () => {
    const { editor } = await editorWith('body\n');
    expect(editor.setImageRootPath('/srv/pics')).toBe(true);
    expect(editor.frontmatter()).toEqual({ fence: '---', text: 'dararu-root-url: /srv/pics' });
    expect(editor.setImageRootPath(null)).toBe(true);
    expect(editor.frontmatter()).toEqual({ fence: '---', text: '' });
    expect(editor.setImageRootPath('a\nb')).toBe(false);

    const second = await editorWith('body\n', { fence: '---', text: 'dararu-root-url: /x\n\nk: v' });
    expect(second.editor.setImageRootPath(null)).toBe(false);
    expect(second.editor.frontmatter()!.text).toBe('dararu-root-url: /x\n\nk: v');
  });
});
