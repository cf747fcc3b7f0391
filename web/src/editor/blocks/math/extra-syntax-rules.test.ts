import { TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../../editor';
import { makeEditor } from '../../test-editor';
import { loaded, typeText } from '../../test-typing';

const ON = { highlight: true, superscript: true, subscript: true, emoji: true };
let on: Editor;
let off: Editor;
beforeAll(async () => {
  on = await makeEditor({ settings: ON });
  off = await makeEditor({ settings: { highlight: false, superscript: false, subscript: false, emoji: false } });
});

function inline(editor: Editor): string[] {
  const found: string[] = [];
  editor.view().state.doc.descendants((node) => {
    if (node.isText) found.push([...node.marks.map((mark) => mark.type.name), JSON.stringify(node.text)].join(' '));
    else if (node.isInline) found.push(`${node.type.name}:${String(node.attrs['name'] ?? '')}`);
  });
  return found;
}

async function typed(editor: Editor, start: string, text: string): Promise<string[]> {
  const view = await loaded(editor, start);
  typeText(view, text);
  return inline(editor);
}

describe('extra-syntax input rules', () => {
  it.each([
    ['a ==word==', ['"a "', 'highlight "word"']],
    ['x^2^', ['"x"', 'superscript "2"']],
    ['x^a b^', ['"x^a b^"']],
    ['H~2~O', ['"H"', 'subscript "2"', '"O"']],
    ['a~~b~', ['"a~~b~"']],
    ['hi :smile:', ['"hi "', 'emoji:smile']],
    ['hi :Smile:', ['"hi :Smile:"']],
  ])('typing %j gives %j', async (text, expected) => {
    expect(await typed(on, '', text)).toEqual(expected);
  });

  it('does nothing with the switches off, in inline code or in a code block', async () => {
    expect(await typed(off, '', 'a ==b== x^2^ :smile:')).toEqual(['"a ==b== x^2^ :smile:"']);
    const view = await loaded(on, '`a ==b`');
    view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(7))));
    typeText(view, '=');
    expect(inline(on).some((entry) => entry.includes('highlight'))).toBe(false);
    expect(await typed(on, '```\nx\n```', ' :smile:')).toEqual(['"x :smile:"']);
  });

  it('types what follows the mark unmarked', async () => {
    const view = await loaded(on, '');
    typeText(view, 'a ==b== c');
    expect(inline(on)).toEqual(['"a "', 'highlight "b"', '" c"']);
  });
});
