import { undo } from '@milkdown/kit/prose/history';
import { TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../../editor';
import { makeEditor } from '../../test-editor';
import { caretAfter, loaded, pressKey, typeText } from '../../test-typing';
import { headingPrefixLevel, isThematicBreakLine, parseFenceLine, strikeInputPattern } from './block-lines';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** The block's text with "|" at the caret. */
function shown(): string {
  const view = editor.view();
  const { $head } = view.state.selection;
  const text = $head.parent.textContent;
  return `${text.slice(0, $head.parentOffset)}|${text.slice($head.parentOffset)}`;
}

async function typing(start: string, text: string, settings: Record<string, boolean> = {}): Promise<string> {
  editor.applySettings({ autoPairBrackets: true, autoPairMarkdown: false, ...settings });
  const view = await loaded(editor, start);
  view.focus();
  typeText(view, text);
  return shown();
}

describe('block line recognisers', () => {
  it.each([
    ['# ', 1],
    ['###### ', 6],
    ['####### ', null],
    ['#  ', null],
    ['#', null],
  ])('headingPrefixLevel(%j) is %j', (text, level) => {
    expect(headingPrefixLevel(text)).toBe(level);
  });

  it.each([
    ['```js title="a"', { language: 'js', meta: 'title="a"' }],
    ['~~~ py  x ', { language: 'py', meta: 'x' }],
    ['````', { language: '', meta: '' }],
    ['``` a`b', null],
    ['~~~ a`b', { language: 'a`b', meta: '' }],
    ['``', null],
  ])('parseFenceLine(%j)', (text, expected) => {
    expect(parseFenceLine(text)).toEqual(expected);
  });

  it.each([
    ['---', true],
    ['   * * *', true],
    ['_ _ _ _\t', true],
    ['    ---', false],
    ['--', false],
    ['-*-', false],
  ])('isThematicBreakLine(%j) is %j', (text, expected) => {
    expect(isThematicBreakLine(text)).toBe(expected);
  });

  it.each([
    ['a ~~b~~', true],
    ['a~~b~~', false],
    [' ~~b c~~', true],
    ['x:~~b~~', false],
    ['~~~b~~', false],
    ['~~b~~c', false],
  ])('strikeInputPattern on %j', (text, expected) => {
    expect(strikeInputPattern.test(text)).toBe(expected);
  });
});

describe('typing pairs', () => {
  it.each<[string, string, Record<string, boolean>, string]>([
    ['', '(', {}, '(|)'],
    ['', '()', {}, '()|'],
    ['', 'x (a', {}, 'x (a|)'],
    ['', '(a)', {}, '(a)|'],
    ['x|word', '(', {}, 'x(|word'],
    ['', 'a"', {}, 'a"|'],
    ['', "don'", {}, "don'|"],
    ['', "x 'n ", {}, "x 'n |"],
    ...[...'.,;:!?-'].map((ender): [string, string, Record<string, boolean>, string] => ['', `x 'n${ender}`, {}, `x 'n${ender}|`]),
    ['', "x 'T!", {}, "x 'T!|"],
    ['', "x 'na", {}, "x 'na|'"],
    ['', "x 'no.", {}, "x 'no.|'"],
    ['', "x 'a.", {}, "x 'a.|'"],
    ['', '\\(', {}, '\\(|'],
    ['', '\\\\(', {}, '\\\\(|)'],
    ['', '(', { autoPairBrackets: false }, '(|'],
    ['', '*', {}, '*|'],
    ['', 'a *', { autoPairMarkdown: true }, 'a *|*'],
    ['', '**', { autoPairMarkdown: true }, '**|**'],
  ])('in %j typing %j with %j gives %j', async (start, text, settings, expected) => {
    const [before, after] = start.includes('|') ? start.split('|') : [start, ''];
    const view = await loaded(editor, before + after);
    editor.applySettings({ autoPairBrackets: true, autoPairMarkdown: false, ...settings });
    if (before) caretAfter(view, before!);
    view.focus();
    typeText(view, text);
    expect(shown()).toBe(expected);
  });

  it('inserts a pair character alone while an input method composes', async () => {
    const view = await loaded(editor, '');
    editor.applySettings({ autoPairBrackets: true });
    view.dom.dispatchEvent(new CompositionEvent('compositionstart'));
    typeText(view, '(');
    view.dom.dispatchEvent(new CompositionEvent('compositionend'));
    expect(shown()).toBe('(|');
    expect(pressKey(view, 'Backspace', { isComposing: true })).toBe(false);
  });

  it('drops the closer of an empty delimiter pair at a space, so "* " makes a list', async () => {
    await typing('', '* a', { autoPairMarkdown: true });
    expect(editor.getMarkdown()).toBe('* a\n');
  });

  it('Backspace right after an opening character removes both', async () => {
    await typing('', 'x (', {});
    expect(pressKey(editor.view(), 'Backspace')).toBe(true);
    expect(shown()).toBe('x |');
    await typing('', 'x ()', {});
    expect(pressKey(editor.view(), 'Backspace')).toBe(false);
  });

  it('leaves three tracked backticks to the fence on Enter', async () => {
    await typing('', '```', { autoPairMarkdown: true });
    expect(shown()).toBe('```|```');
    pressKey(editor.view(), 'Enter');
    expect(editor.view().state.doc.firstChild!.type.name).toBe('code_block');
  });

  it('types a link closing bracket over the tracked closer and makes the link', async () => {
    await typing('', '[a](https://e.x/)', {});
    expect(editor.getMarkdown()).toBe('[a](https://e.x/)\n');
  });
});

describe('typing over a selection', () => {
  function select(word: string): void {
    const view = editor.view();
    // Without focus no source region opens: these cases toggle the formatting itself.
    (view.dom as HTMLElement).blur();
    const end = caretAfter(view, word);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, end - word.length, end)));
  }

  it('wraps the selection in brackets and keeps it selected', async () => {
    const view = await loaded(editor, 'a word here');
    editor.applySettings({ autoPairBrackets: true });
    select('word');
    typeText(view, '[');
    expect(editor.getMarkdown()).toBe('a \\[word] here\n');
    expect(view.state.doc.textBetween(view.state.selection.from, view.state.selection.to)).toBe('word');
  });

  it.each([
    ['a word here', '*', 'a *word* here\n'],
    ['a *word* here', '*', 'a **word** here\n'],
    ['a ***word*** here', '*', 'a ***word*** here\n'],
    ['a word here', '`', 'a `word` here\n'],
    ['a word here', '~', 'a ~~word~~ here\n'],
  ])('with Markdown pairs on, %j and %j gives %j in one undo step', async (markdown, char, written) => {
    const view = await loaded(editor, markdown);
    editor.applySettings({ autoPairMarkdown: true });
    select('word');
    typeText(view, char);
    expect(editor.getMarkdown()).toBe(written);
    if (written !== `${markdown}\n`) {
      expect(editor.runCommand('edit.undo')).toBe(true);
      expect(editor.getMarkdown()).toBe(`${markdown}\n`);
    }
  });
});
