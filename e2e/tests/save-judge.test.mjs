import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ALLOWANCES, judgeSave, judgeSaveForm, judgeWrittenAnyway, regionAfterSave } from '../save-judge.mjs';
import { caretAt, SOUND_FORM_CASES, SOUND_FORMS } from '../save-forms.mjs';

// The save trial's judge on hand-made saves: wrong saves it must reject, one for each way a judge
// could be fooled, and sound ones it must accept. A place is what the trial notes of a key (see
// save-judge.mjs); `caretAt` (save-forms.mjs) builds one from a file with "¦" where the caret stands.

const BOLD = [[0, 2], [6, 8]];

describe('the save judge', () => {
  for (const { about, marked, kind, markers, saved, fault, empty, file: shown } of [
    {
      about: 'a letter typed between syntax markers that went into another block',
      marked: 'Alpha {*¦*bold**} text.\n\nBeta paragraph.\n',
      kind: 'marker',
      markers: BOLD,
      saved: 'Alpha **bold** text.\n\nBeXta paragraph.\n',
      fault: /went to .* instead of/,
    },
    {
      about: 'syntax changed in a tight list, and the other items dropped',
      marked: '* a {*¦*em**} b\n* two\n* three\n\nEnd.\n',
      kind: 'marker',
      markers: BOLD,
      saved: '* a *X*em** b\n\nEnd.\n',
      fault: /outside the lines of its region/,
    },
    {
      about: 'syntax changed in a table cell, and another row changed',
      marked: '| a | {*¦*b**} |\n| --- | --- |\n| c | d |\n',
      kind: 'marker',
      markers: BOLD,
      saved: '| a | *X*b** |\n| --- | --- |\n| c | dd |\n',
      fault: /outside the lines of its region/,
    },
    {
      about: 'a heading prefix typed in that made a paragraph, and the block after the next blank line changed',
      marked: '{#¦# }Title\nnext line\n\nEnd.\n',
      kind: 'marker',
      markers: [[0, 3]],
      saved: '\\#X# Title\n\nnext line\n\nEnd!\n',
      fault: /outside the lines of its region/,
    },
    // A letter typed in a block's syntax changes nothing but what that syntax makes necessary.
    ...[
      ['blanks that end an underline, dropped after the letter', 'Foo{\n   ----   ¦   }\n', [[0, 14]], 'Foo\n   ----   X\n'],
      ['blanks that end an underline, dropped for a letter in its indentation', 'Foo{\n ¦  ----      }\n', [[0, 14]], 'Foo\n X  ----\n'],
      ['another character of an underline changed', 'Foo{\n--¦--}\n\nEnd.\n', [[0, 5]], 'Foo\n--X-=\n\nEnd.\n'],
      ['another character on a heading\'s line changed', '{#¦ }Title here\n', [[0, 2]], '#X Title hére\n'],
      ['a needless escape before a heading\'s "#" run', 'Intro.\n\n{#¦ }Title\n', [[0, 2]], 'Intro.\n\n\\#X Title\n'],
      ['a needless blank line after a heading made a paragraph', '{#¦ }Title\n## Next\n', [[0, 2]], '#X Title\n\n## Next\n'],
      ['a needless blank line before a heading made a paragraph', 'Intro.\n\n{#¦ }Title\n', [[0, 2]], 'Intro.\n\n\n#X Title\n'],
      ['the next line changed after a heading made a paragraph', '{#¦ }Title\nnext line\n', [[0, 2]], '#X Title\n\nnext lines\n'],
      ['a heading\'s indentation dropped', 'Intro.\n\n  {#¦ }Title\n', [[0, 2]], 'Intro.\n\n#X Title\n'],
      ['a needless escape before a heading\'s "#" run in a quote', '> {#¦ }Title\n> more\n', [[0, 2]], '> \\#X Title\n>\n> more\n'],
      ['a blank line that splits the quote of a heading made a paragraph', '> {#¦ }Title\n> more\n', [[0, 2]], '> #X Title\n\n> more\n'],
      ['a needless blank line before the next item', '- {#¦ }Title\n- two\n', [[0, 2]], '- #X Title\n\n- two\n'],
      ['an empty line and an escape before a heading made a paragraph in an item', '- {#¦ }Title\n  next\n', [[0, 2]], '- <br />\n\n  \\#X Title\n\n  next\n'],
    ].map(([what, marked, markers, saved]) => ({ about: `in syntax markers, ${what}`, marked, kind: 'marker', markers, saved, fault: /changed more than the letter/ })),
    {
      about: 'underscores made stars away from the letter: new emphasis',
      marked: 'Use snake_case_name and {_em_¦} here.\n',
      kind: 'edge',
      markers: [[0, 1], [3, 4]],
      saved: 'Use snake*case*name and *em*X here.\n',
      fault: /not just the letter/,
    },
    {
      about: 'with no region open, underscores made stars that are no pair of one emphasis',
      marked: 'Intro.\n\n¦_A_ snake_case_name.\n',
      kind: 'edge',
      saved: 'Intro.\n\nX*A_ snake*case_name.\n',
      fault: /not just the letter/,
    },
    {
      about: 'one underscore of a pair made a star',
      marked: 'Use {_em_¦} here.\n',
      kind: 'edge',
      markers: [[0, 1], [3, 4]],
      saved: 'Use _em*X here.\n',
      fault: /not just the letter/,
    },
    {
      about: 'an undefined shortcut reference made full',
      marked: 'See {[no¦te]} here.\n',
      kind: 'marked',
      markers: [[0, 1], [5, 6]],
      saved: 'See [noXte][note] here.\n',
      fault: /not just the letter/,
    },
    {
      about: 'a defined shortcut reference made full with the letter away from the caret',
      marked: 'See {[no¦te]} here.\n\n[note]: https://example.com\n',
      kind: 'marked',
      markers: [[0, 1], [5, 6]],
      saved: 'See [nXote][note] here.\n\n[note]: https://example.com\n',
      fault: /not just the letter/,
    },
    {
      about: 'a defined shortcut reference made full to a changed label',
      marked: 'See {[no¦te]} here.\n\n[note]: https://example.com\n',
      kind: 'marked',
      markers: [[0, 1], [5, 6]],
      saved: 'See [noXte][noXte] here.\n\n[note]: https://example.com\n',
      fault: /not just the letter/,
    },
    {
      about: 'a key at the edge of bold text that landed elsewhere in its block',
      marked: 'See {**bold**¦} here.\n',
      kind: 'edge',
      markers: BOLD,
      saved: 'See **bold** heXre.\n',
      fault: /went to 15 instead of 10\.\.12/,
    },
    {
      about: 'a key in a link region that landed elsewhere in the link text',
      marked: 'See {[li¦nk text](https://example.com)} now.\n',
      kind: 'region',
      markers: [[0, 1], [10, 33]],
      saved: 'See [link tXext](https://example.com) now.\n',
      fault: /went to 11 instead of 7/,
    },
    {
      about: 'a key in a link region that the save dropped',
      marked: 'See {[li¦nk](https://example.com)} now.\n',
      kind: 'region',
      markers: [[0, 1], [5, 26]],
      saved: 'See [link](https://example.com) now.\n',
      fault: /made no change/,
    },
    {
      about: 'a region whose text is not the file\'s',
      marked: 'See {**bo¦ld**} now.\n',
      kind: 'region',
      markers: BOLD,
      saved: 'See __boXld__ now.\n',
      fault: /not in the file/,
      file: 'See __bold__ now.\n',
    },
    {
      about: 'escapes on lines the letter did not touch',
      marked: '--\n**\n_¦_\n',
      kind: 'plain',
      saved: '\\--\n\\*\\*\n_X_\n',
      fault: /not just the letter/,
    },
    {
      about: 'an escape of a delimiter the letter does not touch',
      marked: 'Intro.\n\n__fo¦o___\n',
      kind: 'plain',
      saved: 'Intro.\n\n__foXo__\\_\n',
      fault: /not just the letter/,
    },
    {
      about: 'escapes no reader needs: literal "*" after strong, which cannot pair around the letter (the rule of three counts whole runs)',
      marked: 'Intro.\n\nfoo******bar********¦*baz\n',
      kind: 'plain',
      saved: 'Intro.\n\nfoo******bar******\\*\\*X\\*baz\n',
      fault: /not just the letter/,
    },
    {
      about: 'escapes no reader needs, with the letter away from the caret',
      marked: 'Intro.\n\nfoo******bar********¦*baz\n',
      kind: 'plain',
      saved: 'Intro.\n\nfoo******bar******\\*X\\*\\*baz\n',
      fault: /not just the letter|went to/,
    },
    {
      about: 'an escape the letter does not make necessary',
      marked: 'Use *¦ here.\n',
      kind: 'plain',
      saved: 'Use \\*X here.\n',
      fault: /not just the letter/,
    },
    {
      about: 'a letter in a table cell whose neighbour cell lost its padding',
      marked: '| a  | b |\n| --- | --- |\n| a¦b  | c  |\n',
      kind: 'plain',
      saved: '| a  | b |\n| --- | --- |\n| aXb  | c |\n',
      fault: /not just the letter/,
    },
    {
      about: 'a letter in a cell a short row lacks, given a cell beyond the columns',
      marked: '| a | b |\n|---|---|\n|cd¦\n',
      kind: 'plain',
      saved: '| a | b |\n|---|---|\n|cd||X\n',
      fault: /not just the letter/,
    },
    {
      about: 'a letter in a cell a short row lacks, written before an empty cell added after it',
      marked: '| a | b | c | d |\n|---|---|---|---|\n|cd|2¦\n',
      kind: 'plain',
      saved: '| a | b | c | d |\n|---|---|---|---|\n|cd|2|X||\n',
      fault: /not just the letter/,
    },
    {
      about: 'pipes added to a short row that is no table row',
      marked: 'cd|2¦\n',
      kind: 'plain',
      saved: 'cd|2|X\n',
      fault: /not just the letter/,
    },
    {
      about: 'a letter in a cell holding an escaped pipe, whose neighbour cell lost its padding',
      marked: '| ¦f\\|oo  | b  |\n| ------ | --- |\n',
      kind: 'plain',
      saved: '| Xf\\|oo | b |\n| ------ | --- |\n',
      fault: /not just the letter/,
    },
    {
      about: 'a written-out address closed in angle brackets, the letter inside them',
      marked: 'Mail {foo@bar.baz¦}/more.\n',
      kind: 'edge',
      saved: 'Mail <foo@bar.bazX>/more.\n',
      fault: /not just the letter/,
    },
    {
      about: 'a written-out address made a link to another address',
      marked: 'See www.commonmark.org/a.b.¦\n',
      kind: 'plain',
      saved: 'See [www.commonmark.org/a.b](https://www.example.org/a.b).X\n',
      fault: /not just the letter/,
    },
    {
      about: 'a written-out address made a link that takes in the character reference after it',
      marked: 'See www.e.com/s?q=c&hl;¦ now\n',
      kind: 'plain',
      saved: 'See [www.e.com/s?q=c&hl;](https://www.e.com/s?q=c&hl;)X now\n',
      fault: /not just the letter/,
    },
    {
      about: 'a written-out address made a link whose destination escapes other characters than its parentheses',
      marked: '(www.e.com/s?q=M+(b))¦\n',
      kind: 'plain',
      saved: '([www.e.com/s?q=M+(b)](https://www.e.com/s?q=M\\+\\(b\\)))X\n',
      fault: /not just the letter/,
    },
    {
      about: 'a written-out address made a link that takes in the parenthesis closing around it',
      marked: '(www.e.com/s?q=M+(b))¦\n',
      kind: 'plain',
      saved: '([www.e.com/s?q=M+(b))](https://www.e.com/s?q=M+(b)))X\n',
      fault: /not just the letter/,
    },
    {
      about: 'a plain key that went one place off',
      marked: 'Alpha be¦ta.\n',
      kind: 'plain',
      saved: 'Alpha betXa.\n',
      fault: /went to 9 instead of 8/,
    },
    {
      about: 'a letter one place off in bold text over a line break, after the break',
      marked: 'Intro.\n\n{**foo\nba¦r**}\n',
      kind: 'marked',
      markers: [[0, 2], [9, 11]],
      saved: 'Intro.\n\n**foo\nbXar**\n',
      fault: /went to 15 instead of 16:/,
    },
    {
      about: 'a letter one place off at the edge of bold text after a line break',
      marked: 'Intro.\n\n{**foo\n¦bar**}\n',
      kind: 'edge',
      markers: [[0, 2], [9, 11]],
      saved: 'Intro.\n\n**foo\nbXar**\n',
      fault: /went to 15 instead of 14:/,
    },
    {
      about: 'a letter in an empty paragraph of a link without text, put inside the link',
      marked: 'Intro.\n\n¦[]()\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n[X]()\n',
      fault: /went to 9 instead of 12/,
    },
    {
      about: 'the inner part of a run of underscores made stars, not its outer end',
      marked: 'Intro.\n\n{____foo__ bar__¦}\n',
      kind: 'edge',
      markers: [[0, 4], [7, 9], [13, 15]],
      saved: 'Intro.\n\n_**_foo__ bar**X\n',
      fault: /not just the letter/,
    },
    {
      about: 'a letter written as a reference where it could stand as typed',
      marked: 'Alpha be¦ta.\n',
      kind: 'plain',
      saved: 'Alpha be&#x58;ta.\n',
      fault: /not just the letter/,
    },
    {
      about: 'a letter written as a reference one place off, inside the emphasis it was typed after',
      marked: 'Intro.\n\n{*foo [*bar*](/url)*¦}\n',
      kind: 'edge',
      markers: [[0, 1], [5, 7], [10, 19]],
      saved: 'Intro.\n\n*foo [*bar*](/url&#x58;)*\n',
      fault: /not just the letter/,
    },
    {
      about: 'a letter in an empty list item, put before its marker',
      marked: 'Intro.\n\n¦*\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\nX*\n',
      fault: /went to 8 instead of 9/,
    },
    {
      about: 'blanks after an empty item\'s marker that no next block needs',
      marked: 'Intro.\n\n-¦\n\nfoo\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n-  X\n\nfoo\n',
      fault: /not just the letter/,
    },
    {
      about: 'more blanks after an empty item\'s marker than the indented next block needs',
      marked: 'Intro.\n\n-¦\n\n  foo\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n-   X\n\n  foo\n',
      fault: /not just the letter/,
    },
    {
      about: 'a blank line no reading needs before the block that opened an item, moved for the letter typed on its first line',
      marked: 'Intro.\n\n¦- - foo\n- bar\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n- X\n\n  - foo\n- bar\n',
      fault: /not just the letter/,
    },
    {
      about: 'the block that opened an item moved without the indentation of the item',
      marked: 'Intro.\n\n¦> 1. > Quote\nlazy.\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n> 1. X\n> > Quote\nlazy.\n',
      fault: /not just the letter/,
    },
    ...[
      ['the code moved off its columns', 'Intro.\n\n- X\n\n\t\tfoo\n'],
      ['a blank line the code does without after a letter typed after the tab', 'Intro.\n\n-\tX\n\n \t\tfoo\n'],
      ['the code kept on the marker\'s line after the letter', 'Intro.\n\n- X\t\tfoo\n'],
      ['the letter at the end of the code\'s line', 'Intro.\n\n-\t\tfooX\n'],
    ].map(([what, saved]) => ({
      about: `a letter on the empty first line of an item whose marker is followed by tabs before indented code: ${what}`,
      marked: 'Intro.\n\n¦-\t\tfoo\n',
      kind: 'plain',
      empty: true,
      saved,
      fault: /not just the letter|went to/,
    })),
    {
      about: 'a letter in an empty heading that lost its closing run',
      marked: 'Intro.\n\n¦### ###\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n### X\n',
      fault: /not just the letter/,
    },
    {
      about: 'a blank line no reading needs before a fence on the line after a marker alone, moved for the letter',
      marked: 'Intro.\n\n-\n¦  ```\n  bar\n  ```\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n-\n  X\n\n  ```\n  bar\n  ```\n',
      fault: /not just the letter/,
    },
    {
      about: 'an underlined heading that opened an item moved down marked at another level',
      marked: 'Intro.\n\n- # Foo\n¦- Bar\n  ---\n  baz\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n- # Foo\n- X\n  # Bar\n  baz\n',
      fault: /not just the letter/,
    },
    {
      about: 'blanks before a letter in a paragraph that is no list item',
      marked: 'Intro.\n\nfoo¦\n\n  bar\n',
      kind: 'plain',
      saved: 'Intro.\n\nfoo  X\n\n  bar\n',
      fault: /not just the letter/,
    },
  ]) {
    test(`rejects ${about}`, () => {
      const { file, place } = caretAt(marked, kind, { markers });
      // An empty block: its content maps to one offset.
      if (empty) place.to = place.from = place.offset;
      // `shown`: the file when the region shows another text than the file's.
      assert.match(judgeSave(place, shown ?? file, saved, 'X') ?? 'accepted', fault);
    });
  }

  for (const { about, marked, kind, markers, saved, empty } of [
    {
      about: 'an escape the letter makes necessary: a "*" that would open emphasis',
      marked: 'Intro.\n\n*{¦*foo*}\n',
      kind: 'edge',
      markers: [[0, 1], [4, 5]],
      saved: 'Intro.\n\n\\*X*foo*\n',
    },
    {
      about: 'escapes the letter makes necessary on its line: delimiters that could open and close around it',
      marked: 'Intro.\n\na**¦"foo"**\n',
      kind: 'plain',
      saved: 'Intro.\n\na\\*\\*X"foo"\\*\\*\n',
    },
    {
      about: 'a space the letter makes necessary in an empty list item',
      marked: '1. one\n2.¦\n3. three\n',
      kind: 'plain',
      saved: '1. one\n2. X\n3. three\n',
    },
    {
      about: 'a letter on the empty first line of an item of a quote that opens with a quote, which moves to the next line',
      marked: 'Intro.\n\n¦> 1. > Quote\nlazy.\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n> 1. X\n>    > Quote\nlazy.\n',
    },
    {
      about: 'a letter on the empty first line of an item whose marker is followed by tabs before indented code, the code kept at its columns after a blank line',
      marked: 'Intro.\n\n¦-\t\tfoo\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n- X\n\n \t\tfoo\n',
    },
    ...[
      ['a fence on the next line', 'Intro.\n\n-\n¦  ```\n  bar\n  ```\n', 'Intro.\n\n-\n  X\n  ```\n  bar\n  ```\n'],
      ['indented code on the next line, which moves after a blank line', 'Intro.\n\n-\n¦      baz\n', 'Intro.\n\n-\n  X\n\n      baz\n'],
    ].map(([what, marked, saved]) => ({
      about: `a letter on the empty first line of an item whose marker stands alone, before ${what}`,
      marked,
      kind: 'plain',
      empty: true,
      saved,
    })),
    {
      about: 'a letter on the empty first line of an item that opens with an underlined heading, which moves down marked with "#"',
      marked: 'Intro.\n\n- # Foo\n¦- Bar\n  ---\n  baz\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n- # Foo\n- X\n  ## Bar\n  baz\n',
    },
    {
      about: 'a letter in an empty list item, whose caret maps before its marker',
      marked: 'Intro.\n\n¦*\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n* X\n',
    },
    {
      about: 'a letter after a written-out address that it would lengthen, the address closed in angle brackets',
      marked: 'Mail xmpp:{foo@bar.baz¦}/more.\n',
      kind: 'edge',
      saved: 'Mail xmpp:<foo@bar.baz>X/more.\n',
    },
    {
      about: 'a letter in a cell a row without a closing pipe lacks, with the pipe that makes the cell',
      marked: '| a | b | c |\n|---|---|---|\n|cd|2¦\n',
      kind: 'plain',
      saved: '| a | b | c |\n|---|---|---|\n|cd|2|X\n',
    },
    {
      about: 'a letter in a padded cell holding an escaped pipe, which keeps its width',
      marked: '| ¦f\\|oo  |\n| ------ |\n',
      kind: 'plain',
      saved: '| Xf\\|oo |\n| ------ |\n',
    },
    {
      about: 'a letter in a cell of a right-aligned column, its padding moved before it',
      marked: '| a | b |\n| --: | --- |\n|x¦  | c |\n',
      kind: 'plain',
      saved: '| a | b |\n| --: | --- |\n| xX| c |\n',
    },
    {
      about: 'a letter after the character reference that ends a written-out address, the address made a link',
      marked: 'See www.e.com/s?q=c&hl;¦ now\n',
      kind: 'plain',
      saved: 'See [www.e.com/s?q=c](https://www.e.com/s?q=c)&hl;X now\n',
    },
    {
      about: 'a letter after the parenthesis that closes around a written-out address, the address made a link whose destination escapes its own parentheses',
      marked: '(www.e.com/s?q=M+(b))¦\n',
      kind: 'plain',
      saved: '([www.e.com/s?q=M+(b)](https://www.e.com/s?q=M+\\(b\\)))X\n',
    },
    { about: 'a plain letter at the caret', marked: 'Alpha be¦ta.\n', kind: 'plain', saved: 'Alpha beXta.\n' },
    { about: 'a plain letter beside the same letter', marked: 'Alpha bX¦ta.\n', kind: 'plain', saved: 'Alpha bXXta.\n' },
    {
      about: 'a letter at the edge of bold text, inside it',
      marked: 'See {**bold**¦} here.\n',
      kind: 'edge',
      markers: BOLD,
      saved: 'See **boldX** here.\n',
    },
    {
      about: 'a letter at the edge of bold text, outside it',
      marked: 'See {**bold**¦} here.\n',
      kind: 'edge',
      markers: BOLD,
      saved: 'See **bold**X here.\n',
    },
    {
      about: 'a letter in a link\'s text',
      marked: 'See {[li¦nk text](https://example.com)} now.\n',
      kind: 'region',
      markers: [[0, 1], [10, 33]],
      saved: 'See [liXnk text](https://example.com) now.\n',
    },
    {
      about: 'emphasis by underscores that the letter closes against, made stars',
      marked: 'Use snake_case_name and {_em_¦}here.\n',
      kind: 'edge',
      markers: [[0, 1], [3, 4]],
      saved: 'Use snake_case_name and *em*Xhere.\n',
    },
    {
      about: 'a defined collapsed reference made full at the caret',
      marked: 'See {[no¦te][]} here.\n\n[note]: https://example.com\n',
      kind: 'marked',
      markers: [[0, 1], [5, 8]],
      saved: 'See [noXte][note] here.\n\n[note]: https://example.com\n',
    },
    {
      about: 'a letter between two asterisks that changes the syntax on its line',
      marked: 'Alpha {*¦*bold**} text.\nSecond line.\n',
      kind: 'marker',
      markers: BOLD,
      saved: 'Alpha \\*X\\*bold\\*\\* text.\nSecond line.\n',
    },
    {
      about: 'a heading prefix typed into that made a paragraph, kept apart from the line before',
      marked: 'Intro.\r\n{#¦ }Title\r\n',
      kind: 'marker',
      markers: [[0, 2]],
      saved: 'Intro.\r\n\r\n#X Title\r\n',
    },
    {
      about: 'a letter before a heading\'s "#" run, kept apart from the lines after that an underline would make a heading of',
      marked: 'Intro.\n\n{¦# }Heading\n    foo\nbar\n---\n',
      kind: 'marker',
      markers: [[0, 2]],
      saved: 'Intro.\n\nX# Heading\n\n    foo\nbar\n---\n',
    },
    {
      about: 'a heading prefix typed into that made a paragraph, its indentation kept',
      marked: 'Intro.\n\n  {#¦# }Title\n',
      kind: 'marker',
      markers: [[0, 3]],
      saved: 'Intro.\n\n  #X# Title\n',
    },
    // Inside a container, the blank line that keeps a line apart carries the container's prefix.
    ...[
      ['in a quote, kept apart from its next line', '> {#¦ }Title\n> more\n', '> #X Title\n>\n> more\n'],
      ['in a quote, kept apart from its line before', '> line before\n> {#¦ }Title\n', '> line before\n> \n> #X Title\n'],
      ['opening a list item, kept apart from its next line', '- {#¦ }Title\n  next\n', '- #X Title\n\n  next\n'],
      ['opening a list item, before the next item', '- {#¦ }Title\n- two\n', '- #X Title\n- two\n'],
      ['in an item in a quote, kept apart from its next line', '> - {#¦ }Title\n>   next\n', '> - #X Title\n>\n>   next\n'],
    ].map(([what, marked, saved]) => ({ about: `a heading prefix typed into that made a paragraph ${what}`, marked, kind: 'marker', markers: [[0, 2]], saved })),
    {
      about: 'a heading prefix typed into that made a paragraph, the closing run of the heading gone with it',
      marked: '{#¦ }*Title* ##\nnext line\n',
      kind: 'marker',
      markers: [[0, 2]],
      saved: '#X *Title*\n\nnext line\n',
    },
    {
      about: 'a letter in the blanks that indent an underline, the blanks that end it kept',
      marked: 'Foo{\n ¦  ----      }\n',
      kind: 'marker',
      markers: [[0, 14]],
      saved: 'Foo\n X  ----      \n',
    },
    {
      about: 'a letter after strong within strong, the outer delimiters made stars and the inner ones kept',
      marked: 'Intro.\n\n{____foo__ bar__¦}\n',
      kind: 'edge',
      markers: [[0, 4], [7, 9], [13, 15]],
      saved: 'Intro.\n\n**__foo__ bar**X\n',
    },
    {
      about: 'a letter after emphasis that ends with a link, written as a reference so that the emphasis still closes',
      marked: 'Intro.\n\n{*foo [*bar*](/url)*¦}\n',
      kind: 'edge',
      markers: [[0, 1], [5, 7], [10, 19]],
      saved: 'Intro.\n\n*foo [*bar*](/url)*&#x58;\n',
    },
    {
      about: 'a letter in bold text over a line break, after the break',
      marked: 'Intro.\n\n{**foo\nba¦r**}\n',
      kind: 'marked',
      markers: [[0, 2], [9, 11]],
      saved: 'Intro.\n\n**foo\nbaXr**\n',
    },
    {
      about: 'a letter in an empty paragraph of a link without text, before the link',
      marked: 'Intro.\n\n¦[]()\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\nX[]()\n',
    },
    {
      about: 'a letter in an empty paragraph of a link without text, after the link',
      marked: 'Intro.\n\n¦[]()\n',
      kind: 'plain',
      empty: true,
      saved: 'Intro.\n\n[]()X\n',
    },
  ]) {
    test(`accepts ${about}`, () => {
      const { file, place } = caretAt(marked, kind, { markers });
      // An empty block: its content maps to one offset.
      if (empty) place.to = place.from = place.offset;
      assert.equal(judgeSave(place, file, saved, 'X'), null);
    });
  }

  // A heading's prefix region where the file underlines the heading: it shows the underline, on the
  // line after the heading's text, and a letter typed in it belongs there.
  for (const { about, saved, fault } of [
    { about: 'a letter in the underline at the caret', saved: 'Intro.\n\nFoo\nBar\n-X--\n', fault: null },
    { about: 'a letter in the underline, elsewhere in its run', saved: 'Intro.\n\nFoo\nBar\n---X\n', fault: null },
    { about: 'a letter before the heading instead', saved: 'Intro.\n\nXFoo\nBar\n---\n', fault: /went to 8 instead of 15\.\.19/ },
    { about: 'a letter in the next block instead', saved: 'Intro.\n\nFoo\nBar\n---\nX\n', fault: /outside the lines of its region/ },
  ]) {
    test(`${fault ? 'rejects' : 'accepts'} ${about}`, () => {
      const file = 'Intro.\n\nFoo\nBar\n---\n';
      const region = { text: '\n---', at: 2, before: 2, after: 2, markers: [[0, 4]], prefix: true };
      const place = { kind: 'marker', body: file, offset: 8, from: 8, to: 15, region };
      const judged = judgeSave(place, file, saved, 'X');
      if (fault) assert.match(judged ?? 'accepted', fault);
      else assert.equal(judged, null);
    });
  }

  // A region that shows its text in a form of its own: an escape the file does without, a shortcut
  // reference shown full. The trial maps the region's extent in the file.
  for (const { about, file, kind, region, saved, sound } of [
    {
      about: 'a letter at its place in a region that shows an escape',
      file: 'See [an _x_l word](./z.md) now.\n',
      region: { text: '[an \\_x_l word](./z.md)', at: 12, before: 0, after: 0, markers: [[0, 1], [4, 5], [14, 24]] },
      saved: 'See [an _x_l woXrd](./z.md) now.\n',
      sound: true,
    },
    {
      about: 'the region as typed in, escape and all',
      file: 'See [an _x_l word](./z.md) now.\n',
      region: { text: '[an \\_x_l word](./z.md)', at: 12, before: 0, after: 0, markers: [[0, 1], [4, 5], [14, 24]] },
      saved: 'See [an \\_x_l woXrd](./z.md) now.\n',
      sound: true,
    },
    {
      about: 'a letter away from its place in a region that shows an escape',
      file: 'See [an _x_l word](./z.md) now.\n',
      region: { text: '[an \\_x_l word](./z.md)', at: 12, before: 0, after: 0, markers: [[0, 1], [4, 5], [14, 24]] },
      saved: 'See [an _x_l word](./z.md) nXow.\n',
      sound: false,
    },
    {
      about: 'a letter at its place in a region that shows other delimiters than the file',
      file: 'See __bold text__ now.\n',
      region: { text: '**bold text**', at: 5, before: 0, after: 0, markers: [[0, 2], [11, 13]] },
      saved: 'See __bolXd text__ now.\n',
      sound: true,
    },
    {
      about: 'a letter away from its place in a region that shows other delimiters than the file',
      file: 'See __bold text__ now.\n',
      region: { text: '**bold text**', at: 5, before: 0, after: 0, markers: [[0, 2], [11, 13]] },
      saved: 'See __boXld text__ now.\n',
      sound: false,
    },
    {
      about: 'a shortcut reference shown full, typed in',
      file: 'The [web server] runs.\n\n[web server]: https://example.com\n',
      region: { text: '[web server][web server]', at: 4, before: 0, after: 0, markers: [[0, 1], [11, 24]] },
      saved: 'The [webX server][web server] runs.\n\n[web server]: https://example.com\n',
      sound: true,
    },
    {
      about: 'emphasis around strong within strong, shown with shorter runs, its runs made stars whole',
      file: 'See _____foo_____ now.\n',
      kind: 'edge',
      region: { text: '___foo___', at: 9, before: 3, after: 0, markers: [[0, 3], [6, 9]] },
      saved: 'See *****foo*****X now.\n',
      sound: true,
    },
    {
      about: 'underscores made stars that belong to no delimiter of the region',
      file: 'See _____foo_____ now snake_case_name.\n',
      kind: 'edge',
      region: { text: '___foo___', at: 9, before: 3, after: 0, markers: [[0, 3], [6, 9]] },
      saved: 'See *****foo*****X now snake*case*name.\n',
      sound: false,
    },
  ]) {
    test(`${sound ? 'accepts' : 'rejects'} ${about}`, () => {
      // The region's extent in the file: from its first character to the space after its text.
      const start = file.indexOf(region.text[0]);
      const end = file.indexOf(' ', start + region.text.length - 2);
      const place = { kind: kind ?? 'marked', body: file, offset: start, from: 0, to: file.indexOf('\n'), region: { ...region, source: [start, end] } };
      const judged = judgeSave(place, file, saved, 'X');
      assert.equal(judged === null, sound, judged ?? 'accepted');
    });
  }

  // The empty paragraph the view shows in a quote that reads as empty: the caret maps to the start
  // of the quote's first line.
  for (const { about, marked, saved, sound } of [
    ...[
      ['its first line', 'Intro.\n\n>X\n>  \n> \n\nEnd.\n', true],
      ['a line between', 'Intro.\n\n>\n>  X\n> \n\nEnd.\n', true],
      ['its last line', 'Intro.\n\n>\n>  \n> X\n\nEnd.\n', true],
      ['a line after it, out of the quote', 'Intro.\n\n>\n>  \n> \nX\n\nEnd.\n', false],
      ['its last line, and a line of markers dropped', 'Intro.\n\n>\n> X\n\nEnd.\n', false],
      ['the next paragraph', 'Intro.\n\n>\n>  \n> \n\nEXnd.\n', false],
    ].map(([where, saved, sound]) => ({ about: `a letter in an empty quote of marker lines, on ${where}`, marked: 'Intro.\n\n¦>\n>  \n> \n\nEnd.\n', saved, sound })),
    {
      about: 'a letter on the last line of a quote of marker lines that holds text',
      marked: 'Intro.\n\n¦>\n> text\n> \n\nEnd.\n',
      saved: 'Intro.\n\n>\n> text\n> X\n\nEnd.\n',
      sound: false,
    },
    ...[
      ['on a quote line after them', 'Intro.\n\n[foo]\n\n> [foo]: /url\n> X\n\nEnd.\n', true],
      ['on a line after them, out of the quote', 'Intro.\n\n[foo]\n\n> [foo]: /url\n\nX\n\nEnd.\n', false],
      ['before them, which they then cannot follow', 'Intro.\n\n[foo]\n\n> X\n> [foo]: /url\n\nEnd.\n', false],
      ['on a quote line after them, the address changed', 'Intro.\n\n[foo]\n\n> [foo]: /uri\n> X\n\nEnd.\n', false],
      ['at the end of their line', 'Intro.\n\n[foo]\n\n> [foo]: /urlX\n\nEnd.\n', false],
    ].map(([where, saved, sound]) => ({ about: `a letter in a quote of definitions alone, ${where}`, marked: 'Intro.\n\n[foo]\n\n¦> [foo]: /url\n\nEnd.\n', saved, sound })),
    {
      about: 'a letter on a quote line after a definition of a quote that holds text',
      marked: 'Intro.\n\n¦> [foo]: /url\n> bar\n\nEnd.\n',
      saved: 'Intro.\n\n> [foo]: /url\n> bar\n> X\n\nEnd.\n',
      sound: false,
    },
    {
      about: 'a letter in a quote of definitions alone in a CRLF file, on a quote line after them',
      marked: 'Intro.\r\n\r\n¦> [foo]: /url\r\n\r\nEnd.\r\n',
      saved: 'Intro.\r\n\r\n> [foo]: /url\r\n> X\r\n\r\nEnd.\r\n',
      sound: true,
    },
  ]) {
    test(`${sound ? 'accepts' : 'rejects'} ${about}`, () => {
      const file = marked.replace('¦', '');
      // The loaded body has LF line ends.
      const offset = marked.replaceAll('\r\n', '\n').indexOf('¦');
      const place = { kind: 'plain', body: file.replaceAll('\r\n', '\n'), offset, from: offset, to: offset };
      const judged = judgeSave(place, file, saved, 'X');
      assert.equal(judged === null, sound, judged ?? 'accepted');
    });
  }

  // The caret right before a hard break, at the edge of the break: the region shows the break as a
  // line end, and the file writes it as blanks or a backslash before the line end.
  for (const { about, file, saved, sound } of [
    { about: 'a letter before the blanks of a hard break', file: 'Intro.\n\n*foo  \nbar*\n', saved: 'Intro.\n\n*fooX  \nbar*\n', sound: true },
    { about: 'a letter after the blanks of a hard break, which it undoes', file: 'Intro.\n\n*foo  \nbar*\n', saved: 'Intro.\n\n*foo  X\nbar*\n', sound: false },
    { about: 'a letter between the blanks of a hard break', file: 'Intro.\n\n*foo  \nbar*\n', saved: 'Intro.\n\n*foo X \nbar*\n', sound: false },
    { about: 'a letter after the line end of a hard break', file: 'Intro.\n\n*foo  \nbar*\n', saved: 'Intro.\n\n*foo  \nXbar*\n', sound: false },
    { about: 'a letter before the backslash of a hard break', file: 'Intro.\n\n*foo\\\nbar*\n', saved: 'Intro.\n\n*fooX\\\nbar*\n', sound: true },
    { about: 'a letter after the backslash of a hard break', file: 'Intro.\n\n*foo\\\nbar*\n', saved: 'Intro.\n\n*foo\\X\nbar*\n', sound: false },
  ]) {
    test(`${sound ? 'accepts' : 'rejects'} ${about}`, () => {
      const start = file.indexOf('*');
      const end = file.indexOf('\n', file.indexOf('bar'));
      const region = { text: '*foo\nbar*', at: 4, before: 0, after: 0, markers: [[0, 1], [8, 9]], source: [start, end] };
      const place = { kind: 'edge', body: file, offset: start, from: start, to: end, region };
      const judged = judgeSave(place, file, saved, 'X');
      assert.equal(judged === null, sound, judged ?? 'accepted');
    });
  }

  test('judges a letter typed at the end of the prefix region of an underlined heading in a list item to go before its text', () => {
    const file = 'Intro.\n\n- # Foo\n- Bar\n  ---\n  baz\n';
    const from = file.indexOf('Bar');
    const region = { text: '## ', at: 3, before: 0, after: 0, markers: [[0, 3]], prefix: true };
    const place = { kind: 'region', body: file, offset: from, from, to: from + 3, region };
    assert.equal(judgeSave(place, file, file.replace('- Bar', '- XBar'), 'X'), null);
    assert.match(judgeSave(place, file, file.replace('- Bar', 'X- Bar'), 'X') ?? 'accepted', /went to/);
  });

  test('judges a letter typed in the prefix region of an underlined heading within the heading\'s lines and underline', () => {
    const file = 'Intro.\n\nFoo\nBar\n---\n\nEnd.\n';
    const from = file.indexOf('Foo');
    const region = { text: '## ', at: 1, before: 1, after: 2, markers: [[0, 3]], prefix: true };
    const place = { kind: 'marker', body: file, offset: from, from, to: file.indexOf('\n---'), region };
    assert.equal(judgeSave(place, file, file.replace('Foo\nBar\n---', '#X# Foo\nBar'), 'X'), null);
    assert.match(judgeSave(place, file, file.replace('Foo\nBar\n---', '\\#X# Foo\nBar'), 'X') ?? 'accepted', /changed more than the letter/);
    assert.match(judgeSave(place, file, file.replace('Foo\nBar\n---\n\nEnd.', '\\#X# Foo\nBar\n\nEnd!'), 'X') ?? 'accepted', /outside the lines of its region/);
  });

  // A sequence's second key in the region the first one's edge key left open: where the first letter
  // went into the region the page shows, the caret at its start stands before that letter.
  for (const { about, shown, saved, sound } of [
    { about: 'before a letter the region took in, the region showing it', shown: 'Whttps://example.com', saved: 'gWhttps', sound: true },
    { about: 'after a letter the region took in, the region showing it', shown: 'Whttps://example.com', saved: 'Wghttps', sound: false },
    { about: 'after a letter left outside the region', shown: 'https://example.com', saved: 'Wghttps', sound: true },
    { about: 'before a letter left outside the region', shown: 'https://example.com', saved: 'gWhttps', sound: false },
  ]) {
    test(`${sound ? 'accepts' : 'rejects'} the next key at a region's start ${about}`, () => {
      const file = 'Intro.\n\nhttps://example.com\n\nEnd.\n';
      const start = file.indexOf('https');
      const region = { text: 'https://example.com', at: 0, before: 0, after: 0, markers: [], prefix: false, source: [start, start + 19] };
      const first = { kind: 'edge', body: file, offset: start, from: start, to: start + 19, region };
      const typed = file.replace('https', 'Whttps');
      assert.equal(judgeSave(first, file, typed, 'W'), null);
      const next = { kind: 'region', region: { text: shown, at: 0, before: 0, after: 0, markers: [], prefix: false }, ...regionAfterSave(first, file, typed, 'W') };
      const judged = judgeSave(next, typed, typed.replace('Whttps', saved), 'g');
      assert.equal(judged === null, sound, judged ?? 'accepted');
    });
  }

  test('accepts a letter in a CRLF file with front matter, at its place', () => {
    const { place } = caretAt('Alpha {**b¦old**}\n\nEnd.\n', 'region', { markers: BOLD });
    const file = '---\r\ntitle: t\r\n---\r\n\r\nAlpha **bold**\r\n\r\nEnd.\r\n';
    assert.equal(judgeSave(place, file, file.replace('bold', 'bXold'), 'X'), null);
    assert.match(judgeSave(place, file, file.replace('End', 'EXnd'), 'X') ?? 'accepted', /instead of/);
  });
});

// The sound forms (save-forms.mjs), one case each, which the save engine's tests also write: each
// allowed by the allowance of its name, which the judge's table lists for every form, in order.
describe('the sound forms the judge allows', () => {
  test('are the allowances of the judge, by name and in order', () => {
    assert.deepEqual(Object.keys(ALLOWANCES), SOUND_FORMS.map((form) => form.name));
  });

  for (const { form, marked, kind, markers, empty, saved } of SOUND_FORM_CASES) {
    test(`allows ${form} as that form`, () => {
      const { file, place } = caretAt(marked, kind, { markers, empty });
      assert.deepEqual(judgeSaveForm(place, file, saved, 'X'), { fault: null, form });
    });
  }
});

describe('the judge of what "Save Anyway" wrote', () => {
  const { file, place } = caretAt('Intro.\n\n* one {**b¦old**}\n* two\n\nEnd [x].\n\n[x]: https://example.com\n', 'region', { markers: BOLD });
  for (const { about, written, sound } of [
    { about: 'the list typed in written anew', written: 'Intro.\n\n- one **bXold**\n- two\n\nEnd [x].\n\n[x]: https://example.com\n', sound: true },
    { about: 'the file with the letter', written: file.replace('bold', 'bXold'), sound: true },
    { about: 'a block not typed in written anew', written: 'Intro.\n\n* one **bXold**\n* two\n\nEnd [x](https://example.com).\n\n[x]: https://example.com\n', sound: false },
    { about: 'the definitions moved', written: '[x]: https://example.com\n\nIntro.\n\n* one **bXold**\n* two\n\nEnd [x].\n', sound: false },
  ]) {
    test(`${sound ? 'accepts' : 'rejects'} ${about}`, () => {
      const judged = judgeWrittenAnyway(place, file, written, 'X');
      assert.equal(judged === null, sound, judged ?? 'accepted');
    });
  }
});
