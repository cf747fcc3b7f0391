import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { blockStart, planText } from '../test-save';
import { caretAfter, typeText } from '../test-typing';
import { trackedRegions } from './region-plugin';
import { regionText } from './region-source';

// An open source region shows the loaded text's own characters for the span it opens on, where
// the writer would write that span otherwise; it shows the writer's text only for what has no
// characters in the loaded text as it stands (typed since, or not its own).

let editor: Editor;
let view: EditorView;
beforeAll(async () => {
  editor = await makeEditor();
  view = editor.view();
});

const around = (example: string): string => `An opening paragraph.\n\n${example}\nA closing paragraph.\n`;

async function load(markdown: string): Promise<void> {
  await editor.setMarkdown(markdown);
  view.dom.dispatchEvent(new FocusEvent('focus'));
}

const openTexts = (): string[] => trackedRegions(view.state).map((region) => regionText(view.state.doc, region));

/** The save of the edited document is spliced, asks nothing and writes `saved`. */
function expectSaved(saved: string): void {
  const plan = editor.prepareSave();
  expect(plan).toMatchObject({ kind: 'spliced', fallbacks: [] });
  expect(plan.kind === 'spliced' && plan.mismatch).toBeFalsy();
  expect(planText(editor, plan)).toBe(saved);
}

const LABEL = "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n";

describe('what an open source region shows', () => {
  it.each<[string, string, string, string[]]>([
    // [kind, example, text the caret goes after, the open regions' texts]
    ['a label the writer escapes otherwise, its reference shown full', `${LABEL}[Foo*bar\\]]\n`, 'Foo', ['[Foo*bar\\]][Foo*bar\\]]']],
    ['emphasis within emphasis, which the document holds as one', '_foo _bar_ baz_\n', 'foo', ['_foo _bar_ baz_']],
    ['strong around a link that holds emphasis', '**foo [*bar*](/url)**\n', 'foo', ['**foo [*bar*](/url)**']],
    ['an underscore that the writer escapes', 'foo *_*\n', 'foo _', ['*_*']],
    ['two emphasis spans on two lines, each its own', '*x*\n*y*\n', 'x', ['*x*']],
    ['a heading the file underlines: its underline', 'Foo\nBar\n---\n', 'Fo', ['\n---']],
    ['a heading the file underlines with "=" in a list item', '- Foo\n  ===\n', 'Fo', ['\n  ===']],
    ['a heading the file writes with "#"', '## Foo\n', 'Fo', ['## ']],
    // A hard break shows the trailing spaces the file writes it with, and the escapes around it too.
    ['a hard break of two spaces in emphasis', '*foo  \nbar*\n', 'fo', ['*foo  \nbar*']],
    ['a hard break of three spaces in strong, beside an escape the writer leaves out', '**ab\\!   \ncd**\n', 'ab', ['**ab\\!   \ncd**']],
    ["a hard break of two spaces in a link's text", '[foo  \nbar](/u)\n', 'fo', ['[foo  \nbar](/u)']],
    ['a hard break of two spaces after emphasis closes', '*foo*  \nbar\n', 'fo', ['*foo*']],
    ['a hard break written with a backslash in emphasis', '*foo\\\nbar*\n', 'fo', ['*foo\\\nbar*']],
    // The writer's text where the loaded one is not the span's own.
    ['lines of a block quote, whose ">" are no part of the span', '> a *b\n> c* d\n', 'b', ['*b\nc*']],
    ['a character reference, which a caret cannot stand inside', 'a *b&amp;c* d\n', 'b', ['*b\\&c*']],
  ])('%s', async (_kind, example, caret, shown) => {
    await load(around(example));
    caretAfter(view, caret);
    expect(openTexts()).toEqual(shown);
  });

  it('shows the loaded text of a document that has front matter', async () => {
    await load(`---\ntitle: x\n---\n\n${around('_foo _bar_ baz_\n')}`);
    caretAfter(view, 'foo');
    expect(openTexts()).toEqual(['_foo _bar_ baz_']);
  });

  it('puts a hard break of two spaces back as it was when its region closes unchanged', async () => {
    await load(around('*foo  \nbar* and [x  \ny](/u)\n'));
    const loaded = view.state.doc;
    caretAfter(view, 'fo');
    caretAfter(view, 'x');
    expect(openTexts()).toEqual(['[x  \ny](/u)']);
    caretAfter(view, 'opening');
    expect(openTexts()).toEqual([]);
    expect(view.state.doc.eq(loaded)).toBe(true);
  });

  it("shows the writer's text for a span typed in since the text was loaded", async () => {
    await load(around('_foo _bar_ baz_\n'));
    caretAfter(view, 'foo');
    typeText(view, 'X');
    caretAfter(view, 'opening');
    caretAfter(view, 'fooX');
    expect(openTexts()).toEqual(['_fooX bar baz_']);
  });

  it('shows the loaded text again once the edit is saved', async () => {
    await load(around('_foo _bar_ baz_\n'));
    caretAfter(view, 'foo');
    typeText(view, 'X');
    caretAfter(view, 'opening');
    const plan = editor.prepareSave();
    editor.commitSave(plan, planText(editor, plan));
    caretAfter(view, 'fooX');
    expect(openTexts()).toEqual(['_fooX _bar_ baz_']);
  });
});

describe('a letter typed in the loaded text an open region shows', () => {
  it.each<[string, string, string, string, string, string]>([
    // [kind, example, text the caret first goes after (opening the source), text it then goes after, letter, example saved]
    ['in a label the writer escapes otherwise', `${LABEL}[Foo*bar\\]]\n`, 'Foo', '[Foo*b', 'q', `${LABEL}[Foo*bqar\\]][Foo*bar\\]]\n`],
    ['before the inner delimiter of emphasis within emphasis', '_foo _bar_ baz_\n', 'foo', '_foo _', 'k', '_foo _kbar_ baz_\n'],
    ['in emphasis inside a link inside strong', '**foo [*bar*](/url)**\n', 'foo', '[*b', 'q', '**foo [*bqar*](/url)**\n'],
    ['after an underscore inside emphasis', 'foo *_*\n', 'foo _', '*_', 'k', 'foo *_k*\n'],
    ['after emphasis within emphasis, the outer "_" kept from closing', '_*foo*_\n', 'foo', '*foo*_', 'X', '_*foo*_X\n'],
    ['in the underline of a heading: a paragraph of those lines', 'Foo\nBar\n---\n', 'Fo', '\n-', 'e', 'Foo\nBar\n-e--\n'],
    ['after the underline of a heading, no escape added', 'Foo\nBar\n---\n', 'Fo', '\n---', 'e', 'Foo\nBar\n---e\n'],
    ['inside a "=" underline', 'Foo\n===\n', 'Fo', '\n=', 'x', 'Foo\n=x==\n'],
    ['at the start of an underline', 'Foo\n---\n', 'Fo', '\n', 'x', 'Foo\nx---\n'],
    ['in emphasis before a hard break of two spaces', '*foo  \nbar*\n', 'fo', 'fo', 'q', '*foqo  \nbar*\n'],
    ['after an escape in strong before a hard break of two spaces', '**ab\\!  \ncd**\n', 'ab', '**ab\\!', 'q', '**ab\\!q  \ncd**\n'],
    ['on the line after a hard break of two spaces in emphasis', '*foo  \nbar*\n', 'fo', '  \nb', 'q', '*foo  \nbqar*\n'],
    ["in a link's text before a hard break of two spaces", '[foo  \nbar](/u)\n', 'fo', '[fo', 'q', '[foqo  \nbar](/u)\n'],
    ['in a shortcut reference before a hard break of two spaces', '[foo  \nbar]\n\n[foo\nbar]: /u\n', 'fo', '[fo', 'q', '[foqo  \nbar][foo  \nbar]\n\n[foo\nbar]: /u\n'],
  ])('%s', async (_kind, example, opening, typedAfter, letter, saved) => {
    await load(around(example));
    caretAfter(view, opening);
    caretAfter(view, typedAfter);
    typeText(view, letter);
    caretAfter(view, 'opening');
    expectSaved(around(saved));
  });

  it('keeps a heading whose underline was only lengthened', async () => {
    await load(around('Foo\n---\n'));
    caretAfter(view, 'Fo');
    caretAfter(view, '\n---');
    typeText(view, '-');
    caretAfter(view, 'opening');
    expect(view.state.doc.child(1).type.name).toBe('heading');
    expect(view.state.doc.child(1).attrs['level']).toBe(2);
  });
});

// A save that writes emphasis or strong with other markers than the shown document holds (a "_" run
// a letter then touches, written with "*"; runs laid side by side): the document takes the markers
// written, and a region then shows the file's own characters.
describe('what an open region shows after a save that wrote other markers', () => {
  /** Saves the edited document as the session does, with the plan's text written. */
  function save(): string {
    const plan = editor.prepareSave();
    const text = planText(editor, plan);
    editor.commitSave(plan, text);
    return text;
  }

  it.each<[string, string, number, string, string, string, string]>([
    // [kind, example, offset of the letter in the example block's shown text, letter, example saved, text the caret then goes after, the open region's text]
    ['a letter before strong within strong', '____foo__ bar__\n', 0, 'd', 'd**__foo__ bar**\n', 'dfo', '**__foo__ bar**'],
    ['a letter after strong within strong', '____foo__ bar__\n', 7, 'x', '**__foo__ bar**x\n', 'fo', '**__foo__ bar**'],
    ['a letter before strong', '__foo__ bar\n', 0, 'd', 'd**foo** bar\n', 'dfo', '**foo**'],
    ['a letter after emphasis within emphasis', '__foo_ bar_\n', 7, 'x', '*_foo_ bar*x\n', 'fo', '*_foo_ bar*'],
    ['a letter after emphasis around strong within strong', '_____foo_____\n', 3, 'x', '*****foo*****x\n', 'fo', '*****foo*****'],
  ])('%s', async (_kind, example, offset, letter, saved, caret, shown) => {
    await load(around(example));
    view.dispatch(view.state.tr.insert(blockStart(editor, 1) + offset, view.state.schema.text(letter)));
    expect(save()).toBe(around(saved));
    caretAfter(view, caret);
    expect(openTexts()).toEqual([shown]);
  });

  it('shows the markers of italic and bold side by side as the save wrote them', async () => {
    await load('Say onetwothree now.\n\nA closing paragraph.\n');
    const start = blockStart(editor, 0) + 'Say '.length;
    const { emphasis, strong } = view.state.schema.marks;
    view.dispatch(view.state.tr.addMark(start, start + 6, emphasis!.create()).addMark(start + 3, start + 11, strong!.create()));
    expect(save()).toBe('Say _one**two**_**three** now.\n\nA closing paragraph.\n');
    caretAfter(view, 'on');
    expect(openTexts()).toEqual(['_one**two**_**three**']);
  });

  it('shows the file\'s characters in the region open at the caret when saved, and the next letter lands where shown', async () => {
    await load(around('____foo__ bar__\n'));
    caretAfter(view, 'opening paragraph.');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, blockStart(editor, 1))));
    typeText(view, 'd');
    expect(openTexts()).toEqual(['____foo__ bar__']);
    expect(save()).toBe(around('d**__foo__ bar**\n'));
    expect(openTexts()).toEqual(['**__foo__ bar**']);
    expect(view.state.doc.child(1).textBetween(0, view.state.selection.head - blockStart(editor, 1))).toBe('d');
    caretAfter(view, 'd**__foo');
    typeText(view, 'p');
    expect(openTexts()).toEqual(['**__foop__ bar**']);
    expectSaved(around('d**__foop__ bar**\n'));
  });

  it('keeps the caret inside the region it stood in when saved, the region showing the file\'s characters', async () => {
    await load(around('____foo__ bar__\n'));
    view.dispatch(view.state.tr.insert(blockStart(editor, 1), view.state.schema.text('d')));
    caretAfter(view, 'fo');
    expect(openTexts()).toEqual(['____foo__ bar__']);
    expect(save()).toBe(around('d**__foo__ bar**\n'));
    expect(editor.isModified()).toBe(false);
    expect(openTexts()).toEqual(['**__foo__ bar**']);
    expect(view.state.doc.child(1).textBetween(0, view.state.selection.head - blockStart(editor, 1))).toBe('d**__fo');
    typeText(view, 'p');
    expectSaved(around('d**__fopo__ bar**\n'));
  });
});
