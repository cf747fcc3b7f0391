import { beforeAll, describe, expect, it } from 'vitest';
import type { EditorView } from '@milkdown/kit/prose/view';
import { TextSelection } from '@milkdown/kit/prose/state';
import { undo } from '@milkdown/kit/prose/history';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { blockStart, editBlock, planText } from '../test-save';
import { caretAfter, typeText } from '../test-typing';

// A letter typed inside inline source that the writer writes otherwise than it was loaded
// (emphasis within emphasis, a link inside emphasis): the save puts
// the letter into the loaded text as it stands, every other byte kept.

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

const around = (example: string): string => `An opening paragraph.\n\n${example}\nA closing paragraph.\n`;

/** Loads the example, opens the source of the block holding `open`, and types `letter` after `after` in it. */
async function typedInOpenSource(example: string, open: string, after: string, letter: string): Promise<EditorView> {
  await editor.setMarkdown(around(example));
  const view = editor.view();
  view.dom.dispatchEvent(new FocusEvent('focus'));
  caretAfter(view, open);
  caretAfter(view, after);
  typeText(view, letter);
  return view;
}

/** The save of the edited example is spliced, asks nothing and writes the example as `saved`. */
function expectSaved(saved: string): void {
  const plan = editor.prepareSave();
  expect(plan).toMatchObject({ kind: 'spliced', fallbacks: [] });
  expect(plan.kind === 'spliced' && plan.mismatch).toBeFalsy();
  expect(planText(editor, plan)).toBe(around(saved));
}

describe('a letter typed where the writer would write the stretch otherwise', () => {
  it.each<[string, string, number, string, string]>([
    // [what, example, offset of the letter in the example block's shown text, letter, example saved]
    ['inside strong within strong', '____foo__ bar__\n', 2, 'q', '____foqo__ bar__\n'],
    ['after the inner strong, inside the outer', '____foo__ bar__\n', 5, 'z', '____foo__ bzar__\n'],
    ['at the end of the outer strong', '____foo__ bar__\n', 7, 'q', '____foo__ barq__\n'],
    ['in emphasis around a link', '*foo [*bar*](/url)*\n', 2, 'q', '*foqo [*bar*](/url)*\n'],
    ['in emphasised link text within emphasis', '*foo [*bar*](/url)*\n', 5, 'q', '*foo [*bqar*](/url)*\n'],
    ['before a link within emphasis, the letter its text begins with', '*foo [*bar*](/url)*\n', 4, 'b', '*foo b[*bar*](/url)*\n'],
  ])('%s', async (_name, example, offset, letter, saved) => {
    await editor.setMarkdown(around(example));
    editBlock(editor, 1, offset, offset, letter);
    expectSaved(saved);
  });
});

// Characters taken out there likewise: the save takes them out of the loaded text where they stand.
describe('characters taken out where the writer would write the stretch otherwise', () => {
  it.each<[string, string, number, number, string]>([
    // [what, example, shown offsets of the characters taken out, example saved]
    ['a letter of strong within strong', '____foo__ bar__\n', 2, 3, '____fo__ bar__\n'],
    ['a letter after the inner strong, inside the outer', '____foo__ bar__\n', 4, 5, '____foo__ ar__\n'],
    ['letters of emphasised link text within emphasis', '*foo [*bar*](/url)*\n', 4, 6, '*foo [*r*](/url)*\n'],
  ])('%s', async (_name, example, from, to, saved) => {
    await editor.setMarkdown(around(example));
    editBlock(editor, 1, from, to, '');
    expectSaved(saved);
  });
});

// A letter typed outside formatted text right beside delimiters that cannot close or open beside
// a letter: after a closing "*" that follows punctuation the letter alone is written as a character
// reference; beside "_" the delimiters of that emphasis become "*". Every other byte is kept.
describe('a letter that the delimiters beside it do not let stand', () => {
  it.each<[string, string, number, string, string]>([
    // [what, example, offset of the letter in the example block's shown text, letter, example saved]
    ['after emphasis that ends with a link', '*foo [*bar*](/url)*\n', 7, 'q', '*foo [*bar*](/url)*&#x71;\n'],
    ['after strong that ends with a full stop', 'Say **hello.** now\n', 10, 'n', 'Say **hello.**&#x6E; now\n'],
    ['a digit after emphasis that ends with a bracket', 'See *(this)* too\n', 10, '7', 'See *(this)*&#x37; too\n'],
    // A letter typed into a run of "_" that is partly the delimiter and partly literal: the run's
    // other "_" stay where they stood, so the letter is the reference.
    ['after emphasis whose closing "_" runs on into literal ones', '_foo____\n', 3, 'q', '_foo_&#x71;___\n'],
    ['after strong whose closing "__" runs on into a literal one', '__foo___\n', 3, 'i', '__foo__&#x69;_\n'],
    ['before emphasis whose opening "_" a literal one runs into', '__foo_\n', 1, 'k', '_&#x6B;_foo_\n'],
    ['before strong whose opening "__" literal ones run into', '____foo__\n', 2, 'k', '__&#x6B;__foo__\n'],
    // A letter between literal "_" that would make two of them pair: the one after it escaped, and
    // the letter written as a character reference before them kept.
    ['between literal "_" after a letter written as a reference', '_&#x78;__*foo*d\n', 3, 'x', '_&#x78;_x\\_*foo*d\n'],
    // Underscores beside a letter can neither open nor close: the delimiters of that emphasis, and
    // only they, become asterisks.
    ['after strong within strong', '____foo__ bar__\n', 7, 'x', '**__foo__ bar**x\n'],
    ['before strong within strong', '____foo__ bar__\n', 0, 'x', 'x**__foo__ bar**\n'],
    ['after emphasis within emphasis', '__foo_ bar_\n', 7, 'x', '*_foo_ bar*x\n'],
    ['after emphasis around strong within strong', '_____foo_____\n', 3, 'x', '*****foo*****x\n'],
    ['after emphasis holding an underscore between letters', '_foo_bar_\n', 7, 'x', '*foo_bar*x\n'],
  ])('%s', async (_name, example, offset, letter, saved) => {
    await editor.setMarkdown(around(example));
    const view = editor.view();
    view.dispatch(view.state.tr.insert(blockStart(editor, 1) + offset, view.state.schema.text(letter)));
    expectSaved(saved);
  });
});

describe('a plain letter beside an "_" that it keeps from opening or closing', () => {
  it.each<[string, number, string]>([
    // [example, offset of the letter in the example block's shown text, example saved]
    ['_foo _bar_ baz_\n', 0, 'k*foo _bar_ baz*\n'],
    ['_foo _bar_ baz_\n', 11, '*foo _bar_ baz*k\n'],
    ['__foo__ and _bar_\n', 0, 'k**foo** and _bar_\n'],
  ])('%j at %d: that run and its partner become "*", every other byte kept', async (example, offset, saved) => {
    await editor.setMarkdown(around(example));
    const view = editor.view();
    view.dispatch(view.state.tr.insert(blockStart(editor, 1) + offset, view.state.schema.text('k')));
    const plan = editor.prepareSave();
    expect(plan).toMatchObject({ kind: 'spliced', fallbacks: [] });
    expect(planText(editor, plan)).toBe(around(saved));
  });
});

// A letter typed into the open source of formatting, where the block then reads as the loaded text
// with only that letter added, though the writer would write it otherwise (delimiters the letter
// made pair otherwise, brackets escaped that the file leaves bare): the letter alone is saved.
describe('a letter typed into open source that reads back with only the letter added', () => {
  it.each<[string, string, string, string, string, string]>([
    // [what, example, text the caret first goes after (opening the source), text it then goes after, letter, example saved]
    ['before an inner emphasis it keeps from opening', '__foo _bar_ baz__\n', 'foo ', '__foo ', 'a', '__foo a_bar_ baz__\n'],
    ['before emphasis inside a link that holds a link', '[foo *[bar [baz](/uri)](/uri)*](/uri)\n', 'bar', '[foo ', 'b', '[foo b*[bar [baz](/uri)](/uri)*](/uri)\n'],
    ['after emphasis of an escaped "_", which then cannot close', 'foo _\\__\n', 'foo _', '_\\__', 't', 'foo _\\__t\n'],
    ['in the bracketed text a link inside a link leaves literal', '[foo *[bar [baz](/uri)](/uri)*](/uri)\n', 'bar', 'baz](/uri)](/ur', 'd', '[foo *[bar [baz](/uri)](/urdi)*](/uri)\n'],
    ['in the closing run of a code span over lines, which then leaves its opening run literal', '``\nfoo\nbar  \nbaz\n``\n', 'bar', 'baz\n`', 'j', '``\nfoo\nbar  \nbaz\n`j`\n'],
    ['after a tag\'s quoted attribute, which then no longer opens a tag: no escape before its "<"', "Say <a foo=\"bar\" bam = 'baz <em>\"</em>'\n_boolean zoop:33=zoop:33 />\n", 'Say ', "'baz <em>\"</em>'", 'j', "Say <a foo=\"bar\" bam = 'baz <em>\"</em>'j\n_boolean zoop:33=zoop:33 />\n"],
  ])('%s', async (_name, example, opening, typedAfter, letter, saved) => {
    await editor.setMarkdown(around(example));
    const view = editor.view();
    view.dom.dispatchEvent(new FocusEvent('focus'));
    caretAfter(view, opening);
    caretAfter(view, typedAfter);
    typeText(view, letter);
    expectSaved(saved);
  });
});

// An underline typed longer or shorter, or into the other level's, stays an underline: the save
// writes it as typed, the heading's text and the line's prefix and blanks as they stood.
describe('an underline typed longer or shorter', () => {
  it.each<[string, string, string, string, number, string]>([
    // [what, example, underline text the caret goes after, letter typed (none: characters deleted), characters deleted before the caret, example saved]
    ['"=" typed at the end', 'Foo\n===\n', '\n===', '=', 0, 'Foo\n====\n'],
    ['"-" typed at the start', 'Foo\n---\n', '\n', '-', 0, 'Foo\n----\n'],
    ['one "-" deleted', 'Foo\n---\n', '\n---', '', 1, 'Foo\n--\n'],
    ['in a quote', '> Foo\n> ---\n', '\n> ---', '-', 0, '> Foo\n> ----\n'],
    ['indented, with blanks after it', 'Foo\nbar\n  ---  \n', '\n  -', '-', 0, 'Foo\nbar\n  ----  \n'],
  ])('%s', async (_name, example, underline, letter, deleted, saved) => {
    await editor.setMarkdown(around(example));
    const view = editor.view();
    view.dom.dispatchEvent(new FocusEvent('focus'));
    caretAfter(view, 'Fo');
    caretAfter(view, underline);
    if (letter) typeText(view, letter);
    const at = view.state.selection.from;
    if (deleted > 0) view.dispatch(view.state.tr.delete(at - deleted, at));
    caretAfter(view, 'A closing');
    expectSaved(saved);
    // Opened again, the heading shows the underline as typed.
    caretAfter(view, 'Fo');
    const heading = view.state.doc.child(1);
    expect(heading.textContent.endsWith(`\n${saved.trimEnd().split('\n').at(-1)!.trimEnd()}`)).toBe(true);
  });
});

// A letter typed in an underline makes it a line of text; a paragraph on the very next line then
// reads on from it. The file gets the letter alone, and the document the one paragraph the file
// now holds.
describe('a letter that makes an underline a line the next paragraph reads on from', () => {
  it.each<[string, string, string, string, number]>([
    // [what, example, underline text the caret goes after, example saved, blocks of the example then]
    ['inline HTML over the three lines', '<a title="a lot\n---\nof dashes"/>\n', '\n-', '<a title="a lot\n-x--\nof dashes"/>\n', 1],
    ['plain text', 'Foo\n---\nbar\n', '\n-', 'Foo\n-x--\nbar\n', 1],
    ['emphasis over the three lines', 'Foo *a\n---\nb* bar\n', '\n-', 'Foo *a\n-x--\nb* bar\n', 1],
    ['a "=" underline', 'Foo\n===\nbar\n', '\n===', 'Foo\n===x\nbar\n', 1],
    ['in a quote', '> Foo\n> ---\n> bar\n', '\n> -', '> Foo\n> -x--\n> bar\n', 1],
    ['a blank line before the paragraph', 'Foo\n---\n\nbar\n', '\n-', 'Foo\n-x--\n\nbar\n', 2],
  ])('%s', async (_name, example, underline, saved, blocks) => {
    await editor.setMarkdown(around(example));
    const view = editor.view();
    view.dom.dispatchEvent(new FocusEvent('focus'));
    caretAfter(view, example.slice(example.startsWith('>') ? 2 : 0, example.indexOf('\n')));
    caretAfter(view, underline);
    typeText(view, 'x');
    caretAfter(view, 'A closing');
    expectSaved(saved);
    expect(view.state.doc.childCount).toBe(blocks + 2);
  });

  it('saved while the underline is still open', async () => {
    await editor.setMarkdown(around('Foo\n---\nbar\n'));
    const view = editor.view();
    view.dom.dispatchEvent(new FocusEvent('focus'));
    caretAfter(view, 'Fo');
    caretAfter(view, '\n-');
    typeText(view, 'x');
    expectSaved('Foo\n-x--\nbar\n');
    // Saved so, the underline closes as the paragraph the file now holds: a letter typed later in
    // another block is all the next save adds.
    const plan = editor.prepareSave();
    editor.commitSave(plan, planText(editor, plan));
    caretAfter(view, 'A clos');
    typeText(view, 'q');
    const next = editor.prepareSave();
    expect(next).toMatchObject({ kind: 'spliced', fallbacks: [] });
    expect(planText(editor, next)).toBe(around('Foo\n-x--\nbar\n').replace('A clos', 'A closq'));
  });
});

// A letter typed in an underline's line (among the blanks that indent or end it, or in its run)
// makes it a line of text: the letter lands where it was typed, the blanks that ended the line stay
// in the file, and the document then reads as the file does, so that the caret later in the file
// maps to its place in it and the next save adds only its letter.
describe('a letter typed in the line of an underline', () => {
  it.each<[string, string, string, string]>([
    // [what, example, underline text the caret goes after, example saved]
    ['a blank line after it', 'Foo\n   ----      \n', '\n   ----   ', 'Foo\n   ----   m   \n'],
    ['the next paragraph reading on, over a hard break', 'Foo\n   ----      ', '\n   ----   ', 'Foo\n   ----   m   '],
    ['one blank, the letter before it', 'Foo\n---- \n', '\n----', 'Foo\n----m \n'],
    ['among the blanks that indent it', 'Foo\n   ----      \n', '\n ', 'Foo\n m  ----      \n'],
    ['in its run', 'Foo\n   ----      \n', '\n   --', 'Foo\n   --m--      \n'],
    // A backslash that ended the heading's text makes a hard break of the line end, as the file reads it.
    ['in its run, under a heading that ends with a backslash', 'Foo\\\n----\n', '\n---', 'Foo\\\n---m-\n'],
  ])('%s', async (_name, example, underline, saved) => {
    const view = await typedInOpenSource(example, 'Fo', underline, 'm');
    expectSaved(saved);
    const plan = editor.prepareSave();
    const written = planText(editor, plan);
    editor.commitSave(plan, written);
    caretAfter(view, 'A clos');
    expect(editor.caretInSource(editor.saveBaseText()!).offset).toBe(written.indexOf('A clos') + 'A clos'.length);
    typeText(view, 'q');
    const next = editor.prepareSave();
    expect(next).toMatchObject({ kind: 'spliced', fallbacks: [] });
    expect(planText(editor, next)).toBe(written.replace('A clos', 'A closq'));
  });
});

// Text typed between an opening and a closing tag that had nothing between them (read as two raw
// tags) makes them the one element the file then reads as: the save writes the letter alone, asks
// nothing, the block shows the element after that save, and a letter typed in it is spliced in likewise.
describe('a letter typed between inline tags with nothing between them', () => {
  it.each<[string, string, number, string]>([
    // [what, example, offset of the letter in the example block's content (a tag counts one), example saved]
    ["an anchor's tags", 'o<a id="v2.1.0"></a>\n', 2, 'o<a id="v2.1.0">W</a>\n'],
    ['underline tags', 'x <u></u> y\n', 3, 'x <u>W</u> y\n'],
    ['the inner pair within an element', 'x <b><i></i></b> y\n', 3, 'x <b><i>W</i></b> y\n'],
    ['the first of two pairs, the second left empty', 'x <span class="a"></span><i></i> y\n', 3, 'x <span class="a">W</span><i></i> y\n'],
    ['tags within emphasis', '*x <b></b> y*\n', 3, '*x <b>W</b> y*\n'],
    ['the second of two pairs alike', 'x <u></u> and <u></u> y\n', 10, 'x <u></u> and <u>W</u> y\n'],
  ])('%s', async (_name, example, offset, saved) => {
    await editor.setMarkdown(around(example));
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, blockStart(editor, 1) + offset)));
    typeText(view, 'W');
    expectSaved(saved);
    const plan = editor.prepareSave();
    const written = planText(editor, plan);
    editor.commitSave(plan, written);
    expect(editor.isModified()).toBe(false);
    // The shown block took the element and the caret stayed right after the letter, in it: the
    // next letter goes there.
    const head = view.state.selection.head;
    expect(view.state.selection.$head.nodeBefore?.text?.endsWith('W')).toBe(true);
    // The shown document maps to the file: the caret's place in it is known past the element.
    caretAfter(view, 'A clos');
    expect(editor.caretInSource(editor.saveBaseText()!).offset).toBe(written.indexOf('A clos') + 'A clos'.length);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, head)));
    typeText(view, 'q');
    const next = editor.prepareSave();
    expect(next).toMatchObject({ kind: 'spliced', fallbacks: [] });
    expect(next.kind === 'spliced' && next.mismatch).toBeFalsy();
    expect(planText(editor, next)).toBe(around(saved.replace('W', 'Wq')));
    // Undone, both letters go and the tags they stood between come back.
    undo(view.state, view.dispatch);
    undo(view.state, view.dispatch);
    expect(planText(editor, editor.prepareSave())).toBe(around(example));
  });
});

// A letter typed in a heading's "#" run so that the line no longer opens a heading: the paragraph
// it became is the line as typed, its indentation and text as loaded and no escape, and a blank
// line keeps apart a line before or after it that would read on with it.
describe('a letter typed in the "#" run of a heading', () => {
  it.each<[string, string, string]>([
    // [what, example (the letter goes after its first "#"), example saved]
    ['after the run', '# Title\n', '#X Title\n'],
    ['inside the run, the line indented', '  ## Title\n', '  #X# Title\n'],
    ['a heading on the next line', '# Title\n## Next\n', '#X Title\n## Next\n'],
    ['a line that would read on into it', '# Title\nnext line\n', '#X Title\n\nnext line\n'],
    ['its closing run, which goes with it', '# *Title* ##\nnext line\n', '#X *Title*\n\nnext line\n'],
    ['blanks that end its line, which stay', '### Title  \n', '#X## Title  \n'],
    ['blanks that end its line, a line that would read on into it', '# Title \t\nnext line\n', '#X Title \t\n\nnext line\n'],
    ['a line before it that it would read on from', 'line before\n# Title\n', 'line before\n\n#X Title\n'],
    // Inside a container: a blank line with the container's prefix, the item's other lines kept.
    ['opening a list item, a line that would read on into it', '- # Title\n  next\n', '- #X Title\n\n  next\n'],
    ['opening a list item, the next item after it', '- # Title\n- two\n', '- #X Title\n- two\n'],
    ['opening a list item alone', '- # Title\n', '- #X Title\n'],
    ['opening an ordered item, its closing run going with it', '1. ## Title ##\n   next\n', '1. #X# Title\n\n   next\n'],
    ['an empty line the item holds before it', '- <br />\n\n  # Title\n', '- <br />\n\n  #X Title\n'],
    ['after a line of its item it would read on from', '- line before\n  # Title\n', '- line before\n  \n  #X Title\n'],
    ['in a quote, a line that would read on into it', '> # Title\n> more\n', '> #X Title\n>\n> more\n'],
    ['in a quote alone', '> # Title\n', '> #X Title\n'],
    ['in a quote, after a line it would read on from', '> line before\n> # Title\n', '> line before\n> \n> #X Title\n'],
    ['in a quote, a lazy line after it', '> # Title\nlazy\n', '> #X Title\n\nlazy\n'],
    ['in an item in a quote', '> - # Title\n>   next\n', '> - #X Title\n>\n>   next\n'],
  ])('%s', async (_name, example, saved) => {
    await typedInOpenSource(example, 'Ti', '#', 'X');
    expectSaved(saved);
  });

  it('opening a list item, then a letter in its next line once the source closed', async () => {
    const view = await typedInOpenSource('- # Title\n  next\n', 'Ti', '#', 'X');
    const plan = editor.prepareSave();
    editor.commitSave(plan, planText(editor, plan));
    caretAfter(view, 'nex');
    typeText(view, 'q');
    expectSaved('- #X Title\n\n  nexqt\n');
  });
});

// A letter typed in the open source of an inline span, undone and redone: the redo puts it back in
// that source, where it was typed, whether the file was saved between the steps or not, and when the
// caret left the span between the undo and the redo.
describe('a letter typed in open source, undone and redone', () => {
  it.each<[string, string, string, string]>([
    // [what, example, shown text the letter goes after, example saved with the letter]
    ['in emphasis, before its closing delimiter', 'x *foo* y\n', 'foo', 'x *foop* y\n'],
    ['at the end of the text of a link', 'x [foo](u) y\n', 'foo', 'x [foop](u) y\n'],
    ['in emphasis within strong', 'x **a *foo* b** y\n', 'foo', 'x **a *foop* b** y\n'],
    ['in strong written with "_"', 'x __foo__ y\n', 'foo', 'x __foop__ y\n'],
    ['in strong within strong', '____foo__ bar__\n', 'foo', '____foop__ bar__\n'],
  ])('%s', async (_name, example, after, typed) => {
    for (const [savedBetween, movedAway] of [[false, false], [true, false], [false, true]]) {
      const view = await typedInOpenSource(example, 'fo', after, 'p');
      const step = (command: string | null, saved: string): void => {
        if (command === 'edit.redo' && movedAway) caretAfter(view, 'A clos');
        if (command) editor.runCommand(command);
        if (!savedBetween && command !== 'edit.redo') return;
        expectSaved(saved);
        const plan = editor.prepareSave();
        editor.commitSave(plan, planText(editor, plan));
      };
      step(null, typed);
      step('edit.undo', example);
      step('edit.redo', typed);
    }
  });
});
