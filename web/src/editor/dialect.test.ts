import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { nodesEqual } from './core/equality';
import { planText } from './test-save';
import { makeEditor, roundTrip } from './test-editor';

const ALL_ON = { inlineMath: true, highlight: true, superscript: true, subscript: true, emoji: true, toc: true };

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: ALL_ON });
});

// Each case: the source, and the text the program writes for it (the source itself when omitted).
const cases: Array<[string, string, string?]> = [
  ['heading and paragraph', '# Title\n\nSome *text* and **bold** and `code`.\n'],
  ['underscore markers kept', 'An _emphasis_ and __strong__.\n'],
  ['thematic break', 'a\n\n***\n\nb\n', 'a\n\n---\n\nb\n'],
  ['block quote and lists', '> quote\n\n* one\n* two\n\n1. first\n2. second\n'],
  ['task list', '* [ ] open\n* [x] done\n'],
  ['code block with meta', '```js title="x"\nlet a = 1;\n```\n'],
  ['display math with meta', '$$ tag\nx^2\n$$\n', '$$tag\nx^2\n$$\n'],
  ['inline math', 'Math $x+1$ here.\n'],
  ['highlight', 'A ==marked== word.\n'],
  ['highlight over a line end', 'A ==marked\nwords== here.\n'],
  ['superscript and subscript', 'x^2^ and H~2~O\n'],
  ['strikethrough', 'a ~~gone~~ b\n'],
  ['emoji', 'Hello :smile: there\n'],
  ['table of contents', '[TOC]\n\ntext\n'],
  ['underline', 'An <u>underlined</u> word.\n'],
  ['paired inline html', 'An <span class="x">*inner*</span> element.\n', 'An *<span class="x">inner</span>* element.\n'],
  ['html block', '<div>\nraw\n</div>\n'],
  ['an anchor with nothing inside on a line of its own', '* a\n\n<a id="v2.1.0"></a>\n\n## 2.1.0\n'],
  ['an empty element and empty underline inside a paragraph', 'A <span class="x"></span> and <u></u> here.\n'],
  ['literal link', 'See https://example.com/path for more.\n'],
  ['www address', 'See www.example.com today.\n'],
  ['normal link', 'A [link](https://example.com "title").\n'],
  ['escaped address stays text', 'See www\\.example\\.com today.\n', 'See www\\.example.com today.\n'],
  ['escaped footnote-like', 'A \\[^1] here.\n'],
  ['footnotes', 'Text[^n].\n\n[^n]: The note.\n'],
  ['image', '![alt](a.png "t")\n'],
  ['hard break', 'line one\\\nline two\n'],
  ['table', '| a | b |\n| --- | :-: |\n| 1 | 2 |\n', '| a   |   b   |\n| --- | :---: |\n| 1   |   2   |\n'],
  ['header-only table', '| a | b |\n| --- | --- |\n', '| a   | b   |\n| --- | --- |\n'],
  // The header's columns are the table's; a row's cells beyond them are written back as they stood.
  ['table with rows short of and beyond its columns', '| abc | def |\n| --- | --- |\n| bar |\n| bar | baz | boo |\n', '| abc | def |\n| --- | --- |\n| bar |     |\n| bar | baz | boo |\n'],
  ['empty paragraph', 'a\n\n<br />\n\nb\n'],
  // Emphasis held inside emphasis is one mark in the document: the inner one does not end the outer.
  ['emphasis inside emphasis', '*foo **bar *baz* bim** bop*\n', '*foo **bar baz bim** bop*\n'],
  ['strong inside strong over a line end', '**foo *bar **baz**\nbim* bop**\n', '**foo *bar baz\nbim* bop**\n'],
  ['emphasis inside emphasis, both underscores', '_(_foo_)_\n', '_(foo)_\n'],
  ['strong inside strong, both opened at once', '____foo__ bar__\n', '__foo bar__\n'],
  ['emphasis inside emphasis, both opened at once', '__foo_ bar_\n', '_foo bar_\n'],
  ['strong of another marker inside strong', '**__foo__ bar** baz\n', '**foo bar** baz\n'],
  ['emphasis inside strong inside emphasis', '*a **b *c* d** e*\n', '*a **b c d** e*\n'],
  ['a letter after emphasis that ends with punctuation, written as a reference', 'Say *hello.*&#x6E;ow\n'],
];

describe('reading and writing the dialect', () => {
  it.each(cases)('%s', async (_name, source, expected) => {
    const { first, written, second } = await roundTrip(editor, source);
    expect(written).toBe(expected ?? source);
    expect(second.eq(editor.parse(source))).toBe(true);
    expect(nodesEqual(second, first)).toBe(true);
  });

  it('an edit inside a highlight over a line end saves the line end', async () => {
    await editor.setMarkdown('A ==marked\nwords== here.\n');
    let at = -1;
    editor.view().state.doc.descendants((node, pos) => {
      if (at < 0 && node.isText && node.text!.startsWith('words')) at = pos + 'words'.length;
      return at < 0;
    });
    editor.view().dispatch(editor.view().state.tr.insertText('Q', at));
    expect(planText(editor, editor.prepareSave())).toBe('A ==marked\nwordsQ== here.\n');
  });
});
