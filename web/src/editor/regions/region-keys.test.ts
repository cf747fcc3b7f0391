import type { EditorView } from '@milkdown/kit/prose/view';
import { TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { pressKey, typeText } from '../test-typing';

// Enter inside an open inline region splits the text the region shows, wherever in its source the
// caret stands; Backspace or Delete at a heading's start lowers it as its open prefix shows.

let editor: Editor;
let view: EditorView;
beforeAll(async () => {
  editor = await makeEditor();
  view = editor.view();
});

/** The position `offset` characters after the start of `needle` in the document as it stands. */
function at(needle: string, offset: number): number {
  let found = -1;
  view.state.doc.descendants((node, pos) => {
    if (found < 0 && node.isTextblock && node.textContent.includes(needle)) found = pos + 1 + node.textContent.indexOf(needle) + offset;
    return found < 0;
  });
  if (found < 0) throw new Error(`No text block holds ${JSON.stringify(needle)}.`);
  return found;
}

/** Loads the text and focuses the view with the caret right after `word`, where a region opens; then moves it to `offset` characters into `needle` of the open source. */
async function caretIn(markdown: string, word: string, needle: string, offset: number): Promise<void> {
  await editor.setMarkdown(markdown);
  view.dom.dispatchEvent(new FocusEvent('focus'));
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at(word, word.length))));
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at(needle, offset))));
}

/** The text blocks as shown with every region closed: each child's text, its marks in brackets, "|" between children. */
function shownBlocks(): string[] {
  const out: string[] = [];
  editor.shownDocument().descendants((node) => {
    if (!node.isTextblock) return true;
    const children: string[] = [];
    node.forEach((child) => {
      const marks = child.marks.map((mark) => mark.type.name).sort().join(',');
      children.push(`${child.isText ? child.text : ''}${marks || !child.isText ? `<${[child.isText ? '' : child.type.name, marks].filter(Boolean).join(',')}>` : ''}`);
    });
    out.push(children.join('|'));
    return false;
  });
  return out;
}

describe('Enter inside an open inline region', () => {
  it.each<[string, string, string, string, number, string, string[]]>([
    // [what, text, a word of it, a needle in the open source, caret offset in it, typed first, the blocks shown]
    ['in a link text just edited', 'See the [docs page](/d) now.', 'docs', '[docs', 3, 'x', ['See the |dox<link>', 'cs page<link>| now.']],
    ['in the address of a link', 'See the [docs page](/d) now.', 'docs', '(/d)', 2, '', ['See the |docs page<link>', ' now.']],
    ['right after the opening bracket', 'See the [docs page](/d) now.', 'docs', '[docs', 1, '', ['See the ', 'docs page<link>| now.']],
    ['inside bold with emphasis in it', 'A **bold *and* more** end.', 'more', 'more', 2, '', ['A |bold <strong>|and<emphasis,strong>| mo<strong>', 're<strong>| end.']],
    ['early in the source of an image', 'An ![alt text](a.png) here.', 'An ', 'alt', 2, '', ['An ', '<image>| here.']],
    ['late in the source of an image', 'An ![alt text](a.png) here.', 'An ', 'a.png', 2, '', ['An |<image>', ' here.']],
  ])('%s', async (_what, text, word, needle, offset, typed, blocks) => {
    await caretIn(text, word, needle, offset);
    expect(view.state.doc.textContent).toContain(needle);
    if (typed) typeText(view, typed);
    pressKey(view, 'Enter');
    expect(shownBlocks()).toEqual(blocks);
  });
});

describe('Backspace or Delete at the start of a heading whose prefix shows', () => {
  it.each<[string, string, string, string]>([
    ['Backspace', '## Title\n', '## ', '# Title\n'],
    ['Backspace', '# Title\n', '# ', 'Title\n'],
    ['Delete', 'Title\n-----\n', 'Title', 'Title\n=====\n'],
    ['Backspace', 'Title\n=====\n', 'Title', 'Title\n'],
  ])('%s in %j', async (key, text, needle, written) => {
    await caretIn(text, needle, needle, 0);
    expect(pressKey(view, key)).toBe(true);
    expect(editor.getMarkdown()).toBe(written);
  });
});
