import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { describeChange, saveAndWait, writeAndOpen } from '../editing.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';

// Letters typed with real keys into the Markdown source that opens at the caret (links, references,
// autolinks, emphasis) and beside it, each saved with Ctrl+S and the file compared byte for byte:
// the file changes by the letter and by nothing the letter does not make necessary, and no question
// is asked.

const CTRL = '\uE009';
const SHIFT = '\uE008';
const GUIDE = '[Project Guide]: https://example.com/guide\n';
const INTRO = ' for a complete introduction\nto the project.\n\n';

/**
 * Each case: the file, then its steps: where the caret goes (right after the first occurrence of
 * `after` in a text block as the editor shows it, open sources included; without it, the caret
 * stays where the last letter and save left it), the letter typed there
 * (none: the caret only moves) and the whole file after that letter's save; with `inFile`, the text
 * of the file the caret's place in the source then lies right after; with `shown`, the text the
 * caret's text block shows (open sources included) before the caret moves; with `undo` or `redo`,
 * Ctrl+Z or Ctrl+Shift+Z is pressed in place of a letter.
 */
const cases = [
  ...[
    ['a shortcut', '**[Project Guide]**'],
    ['a collapsed', '**[Project Guide][]**'],
    ['a full', '**[Project Guiude][Project Guide]**'],
  ].map(([kind, link]) => {
    const typed = link.includes('Guiude') ? 'Guiuude' : 'Guiude';
    const full = `**[Project ${typed}][Project Guide]**`;
    return {
      about: `a letter before the open source of ${kind} reference in bold`,
      text: `See the ${link}${INTRO}${GUIDE}`,
      steps: [
        { after: 'Gui', letter: 'u', written: `See the ${full}${INTRO}${GUIDE}` },
        { after: 'See the ', letter: 'f', written: `See the f${full}${INTRO}${GUIDE}` },
      ],
    };
  }),
  {
    about: 'letters in two autolinks one after the other',
    text: '* Ann Lee <ann@example.com>\n* Bo Chen <bo.chen@example.org>\n',
    steps: [
      { after: 'ann@exa', letter: 'q', written: '* Ann Lee <ann@exaqmple.com>\n* Bo Chen <bo.chen@example.org>\n' },
      { after: 'bo.ch', letter: 'r', written: '* Ann Lee <ann@exaqmple.com>\n* Bo Chen <bo.chren@example.org>\n' },
    ],
  },
  {
    about: 'a letter in a link on a lazy continuation line of a list item',
    text: '1. It is explained in [the section\nabove](guide.md#setup).\n',
    steps: [{ after: 'ab', letter: 't', written: '1. It is explained in [the section\nabtove](guide.md#setup).\n' }],
  },
  {
    about: 'a letter between the text and the label of a full reference',
    text: `See the [Project Guiude][Project Guide] for it.\n\n${GUIDE}`,
    steps: [
      { after: 'Guiude' },
      { after: 'Guiude]', letter: 'f', written: `See the [Project Guiude]f[Project Guide] for it.\n\n${GUIDE}` },
    ],
  },
  {
    about: 'a letter between the text and the address of a link whose scheme reads as text',
    text: 'mj[**bold** star](htotps://example.com/b) and more\n',
    steps: [
      { after: 'bo' },
      { after: 'star]', letter: 'w', written: 'mj[**bold** star]w(htotps://example.com/b) and more\n' },
    ],
  },
  {
    about: 'a letter in a shortcut reference whose label holds escapes',
    text: "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Foo*bar\\]]\n",
    steps: [{ after: 'Foo', letter: 'k', written: "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Fook*bar\\]][Foo*bar\\]]\n" }],
  },
  {
    about: 'a letter in a shortcut reference whose definition has a title over several lines',
    text: "[foo]: /url '\ntitle\nline1\nline2\n'\n\n[foo]\n",
    steps: [{ after: 'f', letter: 'i', written: "[foo]: /url '\ntitle\nline1\nline2\n'\n\n[fioo][foo]\n" }],
  },
  // Written otherwise by the writer (the inner delimiters dropped): the letter goes in as typed.
  {
    about: 'a letter in strong text within strong',
    text: '____foo__ bar__\n',
    steps: [{ after: 'foo b', letter: 'z', written: '____foo__ bzar__\n' }],
  },
  {
    about: 'a letter in a link\'s address whose parentheses pair',
    text: 'An opening paragraph.\n\n[link](foo(and(bar)))\n\nA closing paragraph.\n',
    steps: [
      { after: 'link' },
      { after: '](fo', letter: 'Z', written: 'An opening paragraph.\n\n[link](foZo(and(bar)))\n\nA closing paragraph.\n' },
    ],
  },
  {
    about: 'letters in the text and the address of a link whose address stands in pointy brackets',
    text: 'An opening paragraph.\n\n[link](<foo(and(bar)>)\n\nA closing paragraph.\n',
    steps: [
      { after: 'lin', letter: 'd', written: 'An opening paragraph.\n\n[lindk](<foo(and(bar)>)\n\nA closing paragraph.\n' },
      { after: '<foo', letter: 'u', written: 'An opening paragraph.\n\n[lindk](<foou(and(bar)>)\n\nA closing paragraph.\n' },
    ],
  },
  {
    about: 'letters in the address and the title of a link that hold escapes',
    text: 'An opening paragraph.\n\n[foo](/bar\\* "ti\\*tle")\n\nA closing paragraph.\n',
    steps: [
      { after: 'foo' },
      { after: '/bar\\*', letter: 'e', written: 'An opening paragraph.\n\n[foo](/bar\\*e "ti\\*tle")\n\nA closing paragraph.\n' },
      { after: 'ti\\*t', letter: 'X', written: 'An opening paragraph.\n\n[foo](/bar\\*e "ti\\*tXle")\n\nA closing paragraph.\n' },
    ],
  },
  {
    about: 'a letter in emphasis around a link with emphasised text',
    text: '*foo [*bar*](/url)*\n',
    steps: [{ after: 'fo', letter: 'q', written: '*foqo [*bar*](/url)*\n' }],
  },
  {
    about: 'the letter a link begins with, typed before it in emphasis',
    text: '*foo [*bar*](/url)*\n',
    steps: [{ after: 'foo ', letter: 'b', written: '*foo b[*bar*](/url)*\n' }],
  },
  {
    about: 'a letter between two "_" under lines of other punctuation',
    text: '--\n**\n__\n',
    steps: [{ after: '**\n_', letter: 'e', written: '--\n**\n_e\\_\n' }],
  },
  // The caret first opens the source, then goes where the letter is typed. The letter keeps an
  // inner "_" from opening or emphasis from closing, or goes beside brackets the open source escapes
  // and the file leaves bare: the letter alone is written.
  ...[
    ['a letter before an inner emphasis in strong text', '__foo _bar_ baz__\n', 'foo ', '__foo ', 'a', '__foo a_bar_ baz__\n'],
    ['a letter before emphasis in a link whose text holds a link', '[foo *[bar [baz](/uri)](/uri)*](/uri)\n', 'bar', '[foo ', 'b', '[foo b*[bar [baz](/uri)](/uri)*](/uri)\n'],
    ['a letter after emphasis of an escaped "_", which then cannot close', 'foo _\\__\n', 'foo _', '_\\__', 't', 'foo _\\__t\n'],
    ['a letter in the bracketed text that a link inside a link leaves literal', '[foo *[bar [baz](/uri)](/uri)*](/uri)\n', 'bar', 'baz](/uri)](/ur', 'd', '[foo *[bar [baz](/uri)](/urdi)*](/uri)\n'],
  ].map(([about, text, opening, after, letter, written]) => ({ about, text, steps: [{ after: opening }, { after, letter, written }] })),
  // A letter right after underscores that cannot close beside it: only the delimiters of that strong change.
  {
    about: 'a letter after strong within strong, its outer delimiters made stars',
    text: '____foo__ bar__\n',
    steps: [{ after: 'foo bar', letter: 'x', written: '**__foo__ bar**x\n' }],
  },
  // List items whose first block is not a paragraph: the item's other blocks keep their bytes.
  {
    about: 'a letter in a paragraph after indented code that opens a list item',
    text: '1.     indented code\n\n   paragraph\n\n       more code\n',
    steps: [{ after: 'paragr', letter: 'q', written: '1.     indented code\n\n   paragrqaph\n\n       more code\n' }],
  },
  {
    about: 'a letter on the lazy line of a quote that opens a list item in a quote',
    text: '> 1. > Blockquote\ncontinued here.\n',
    steps: [{ after: 'contin', letter: 'u', written: '> 1. > Blockquote\ncontinuued here.\n' }],
  },
  {
    about: 'a letter on the empty first line of an item of a quote that opens with a quote',
    text: '> 1. > Blockquote\ncontinued here.\n',
    steps: [{ item: 0, letter: 'j', written: '> 1. j\n>    > Blockquote\ncontinued here.\n' }],
  },
  {
    about: 'a letter on the empty first line of a loose item that opens with a fence',
    text: '1. ```\n   foo\n   ```\n\n   bar\n',
    steps: [{ item: 0, letter: 'Z', written: '1. Z\n   ```\n   foo\n   ```\n\n   bar\n' }],
  },
  {
    about: 'a letter on the empty first line of an item whose marker stands alone, before a fence',
    text: '-\n  foo\n-\n  ```\n  bar\n  ```\n',
    steps: [{ item: 1, letter: 'Q', written: '-\n  foo\n-\n  Q\n  ```\n  bar\n  ```\n' }],
  },
  {
    about: 'a letter on the empty first line of an item that opens with a setext heading',
    text: '- # Foo\n- Bar\n  ---\n  baz\n',
    steps: [{ item: 1, letter: 's', written: '- # Foo\n- s\n  ## Bar\n  baz\n' }],
  },
  // The list moved to a line of its own interrupts the typed line; a list opened inside it on the
  // same line does not, and may start at 2.
  {
    about: 'a letter on the empty first line of an item that opens with a list whose item opens an ordered list from 2',
    text: '1. - 2. foo\n',
    steps: [{ item: 0, letter: 'k', written: '1. k\n   - 2. foo\n' }],
  },
  // Tabs after the marker: the letter follows the marker and one space, the code's line keeps its tabs.
  {
    about: 'a letter on the empty first line of an item that opens with indented code from tabs',
    text: 'An opening paragraph.\n\n-\t\tfoo\n\nA closing paragraph.\n',
    steps: [{ item: 0, letter: 'd', written: 'An opening paragraph.\n\n- d\n\n \t\tfoo\n\nA closing paragraph.\n' }],
  },
  {
    about: 'a letter in the second of three links to one address on three lines',
    text: '[one](/url "title")\n[two](/url \'title\')\n[six](/url (title))\n',
    steps: [{ after: 'tw', letter: 'Q', written: '[one](/url "title")\n[twQo](/url \'title\')\n[six](/url (title))\n' }],
  },
  // Escapes no reading needs: only what the letter makes necessary is escaped.
  {
    about: 'a letter in escaped text that would otherwise read as an address',
    text: '<foo\\+@bar.example.com>\n',
    steps: [{ after: '+@b', letter: 'x', written: '<foo\\+@bxar.example.com>\n' }],
  },
  {
    about: 'a letter in escaped text after a reference',
    text: '&copy; <foo\\+@bar.example.com>\n',
    steps: [{ after: 'foo+', letter: 'Q', written: '&copy; <foo\\+Q@bar.example.com>\n' }],
  },
  {
    about: 'a letter typed right before a bare address, which then reads as text',
    text: '< https://foo.bar >\n',
    steps: [{ after: '< ', letter: 'm', written: '< mhttps://foo.bar >\n' }],
  },
  {
    about: 'letters beside bare mailto: and xmpp: addresses',
    text: 'An opening paragraph.\n\nmailto:foo@bar.baz\n\nxmpp:foo@bar.baz.\n',
    steps: [
      { after: 'An op', letter: 'i', written: 'An opiening paragraph.\n\nmailto:foo@bar.baz\n\nxmpp:foo@bar.baz.\n' },
      { after: 'xmpp:', letter: 'k', written: 'An opiening paragraph.\n\nmailto:foo@bar.baz\n\nxmpp:kfoo@bar.baz.\n' },
      { after: 'xmp', letter: 'X', written: 'An opiening paragraph.\n\nmailto:foo@bar.baz\n\nxmpXp:kfoo@bar.baz.\n' },
    ],
  },
  {
    about: 'letters typed inside a bare mail address and then at the end of its open source',
    text: 'An opening paragraph.\n\nfoo@bar.baz\n',
    steps: [
      { after: 'foo@bar.ba', letter: 'z', written: 'An opening paragraph.\n\nfoo@bar.bazz\n' },
      { after: 'foo@bar.bazz', letter: 'f', written: 'An opening paragraph.\n\nfoo@bar.bazzf\n' },
    ],
  },
  {
    about: 'a letter typed after the caret passed through a bare address that ends before "&hl;"',
    text: 'An opening paragraph.\n\nwww.google.com/search?q=commonmark&hl;\n\nA closing paragraph.\n',
    steps: [
      { after: 'www.goo' },
      { after: 'An opening', letter: 'Z', written: 'An openingZ paragraph.\n\nwww.google.com/search?q=commonmark&hl;\n\nA closing paragraph.\n' },
    ],
  },
  {
    about: 'a letter typed into the scheme of a bare address',
    text: '(Visit https://encrypted.google.com/search?q=Markup+(business))\n',
    steps: [{ after: 'Visit htt', letter: 'e', written: '(Visit htteps://encrypted.google.com/search?q=Markup+(business))\n' }],
  },
  // Code spans over several lines: their line breaks stay, and two spans on two lines are two sources.
  {
    about: 'a letter in a code span whose fences stand on lines of their own',
    text: 'An opening paragraph.\n\n``\nfoo\nbar  \nbaz\n``\n',
    steps: [{ after: 'foo\nbar', letter: 'z', written: 'An opening paragraph.\n\n``\nfoo\nbarz  \nbaz\n``\n' }],
  },
  {
    about: 'a letter in the closing run of a code span over lines, after a letter saved in it',
    text: 'An opening paragraph.\n\n``\nfoo\nbar  \nbaz\n``\n',
    steps: [
      { after: 'foo\nbar', letter: 'q', written: 'An opening paragraph.\n\n``\nfoo\nbarq  \nbaz\n``\n' },
      { after: 'baz\n`', letter: 'j', written: 'An opening paragraph.\n\n``\nfoo\nbarq  \nbaz\n`j`\n' },
    ],
  },
  {
    about: 'a letter before a code span over two lines',
    text: 'See `foo   bar \nbaz` here.\n',
    steps: [{ after: 'See', letter: 'c', written: 'Seec `foo   bar \nbaz` here.\n' }],
  },
  {
    about: 'a letter in the second of two code spans on two lines',
    text: '`a`\n`bc`\n',
    steps: [{ after: 'a\nb', letter: 'x', written: '`a`\n`bxc`\n' }],
  },
  // Emphasis within emphasis is shown and saved as the file has it.
  {
    about: 'a letter after emphasis within strong within emphasis',
    text: '*foo **bar *baz* bim** bop*\n',
    steps: [{ after: 'bim bo', letter: 'h', written: '*foo **bar *baz* bim** bohp*\n' }],
  },
  {
    about: 'a letter in emphasis within emphasis',
    text: '_foo _bar_ baz_\n',
    steps: [{ after: 'foo ba', letter: 'c', written: '_foo _bacr_ baz_\n' }],
  },
  // A letter between a "_" delimiter and the literal "_" of its run: the "_" cannot close before a
  // letter (nor open after one), so the letter alone is written as a character reference.
  {
    about: 'a letter after the closing "_" of open emphasis, before the literal "_" of its run',
    text: '_foo____\n',
    steps: [
      { after: 'foo' },
      { after: '_foo_', letter: 'q', written: '_foo_&#x71;___\n' },
    ],
  },
  {
    about: 'a letter at the end of strong whose closing "__" runs on into a literal "_"',
    text: '__foo___\n',
    steps: [{ after: 'foo', letter: 'i', written: '__foo__&#x69;_\n' }],
  },
  {
    about: 'a letter before emphasis whose opening "_" a literal "_" runs into',
    text: '__foo_\n',
    steps: [{ after: '_', letter: 'k', written: '_&#x6B;_foo_\n' }],
  },
  // A letter between literal "_" that it would make pair: the "_" after it is escaped, and the
  // character reference before them stays as the file wrote it.
  {
    about: 'a letter between literal "_" after a letter the file writes as a character reference',
    text: '_&#x78;__*foo*d\n',
    steps: [{ after: '_x_', letter: 'x', written: '_&#x78;_x\\_*foo*d\n' }],
  },
  {
    about: 'a letter before emphasis within emphasis that then cannot open with "_"',
    text: '_foo _bar_ baz_\n',
    steps: [{ after: '', letter: 'k', written: 'k*foo _bar_ baz*\n' }],
  },
  // An empty list item that a blank line ends, before a paragraph indented as far as the item's text
  // would begin: the letter goes after as many blanks as keep that paragraph out of the item.
  {
    about: 'a letter in an empty list item before an indented paragraph',
    text: '-\n\n  foo\n\nA closing paragraph.\n',
    steps: [
      { item: 0, letter: 'v', written: '-  v\n\n  foo\n\nA closing paragraph.\n' },
      { after: 'v', letter: 'w', written: '-  vw\n\n  foo\n\nA closing paragraph.\n' },
    ],
  },
  // An empty heading closed by a "#" run: the letter takes a blank of its own before the run.
  {
    about: 'a letter in an empty heading with a closing run',
    text: '### ###\n\nA closing paragraph.\n',
    steps: [{ after: '', letter: 'w', written: '### w ###\n\nA closing paragraph.\n' }],
  },
  // An open source shows the file's own characters for what was loaded: a letter typed in it lands
  // there, whatever the writer would write for that text.
  {
    about: 'a letter in the open source of a reference whose label holds an escaped bracket',
    text: "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Foo*bar\\]]\n",
    steps: [
      { after: 'Foo' },
      { after: '[Foo*b', letter: 'q', written: "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Foo*bqar\\]][Foo*bar\\]]\n" },
    ],
  },
  {
    about: 'a letter in the open source of emphasis within emphasis, before the inner delimiter',
    text: '_foo _bar_ baz_\n',
    steps: [{ after: 'foo' }, { after: '_foo _', letter: 'k', written: '_foo _kbar_ baz_\n' }],
  },
  {
    about: 'a letter in the open source of strong around a link that holds emphasis',
    text: '**foo [*bar*](/url)**\n',
    steps: [{ after: 'foo' }, { after: '[*b', letter: 'q', written: '**foo [*bqar*](/url)**\n' }],
  },
  {
    about: 'a letter after an underscore in the open source of emphasis',
    text: 'foo *_*\n',
    steps: [{ after: 'foo _' }, { after: '*_', letter: 'k', written: 'foo *_k*\n' }],
  },
  {
    about: 'a letter right after emphasis within emphasis, which keeps the outer "_" from closing',
    text: '_*foo*_\n',
    steps: [{ after: 'foo' }, { after: '*foo*_', letter: 'X', written: '_*foo*_X\n' }],
  },
  {
    about: 'a letter in the second of two emphasis spans on two lines',
    text: '*a*\n*bc*\n',
    steps: [{ after: 'a' }, { after: '*a*\nb', letter: 'x', written: '*a*\n*bxc*\n' }],
  },
  {
    about: 'a letter before the open source of strong in a table cell, which makes its delimiters literal',
    text: '| f |\n| - |\n| b **\\|** im |\n',
    steps: [{ after: 'b ' }, { after: 'b ', letter: 'a', written: '| f |\n| - |\n| b a**\\|** im |\n' }],
  },
  // A hard break the file writes as trailing spaces shows them in the open source, with the file's
  // escapes around it: a letter typed there is all that changes, in a link's text too.
  {
    about: 'a letter after an escape in strong text before a hard break of two spaces',
    text: '**ab\\!  \ncd**\n',
    steps: [{ after: 'ab' }, { after: '**ab\\!', letter: 'q', written: '**ab\\!q  \ncd**\n' }],
  },
  {
    about: 'a letter on the line after a hard break of three spaces in emphasis',
    text: '*foo   \nbar*\n',
    steps: [{ after: 'fo' }, { after: '   \nb', letter: 'q', written: '*foo   \nbqar*\n' }],
  },
  {
    about: 'a letter in a shortcut reference whose text holds a hard break of two spaces',
    text: '[foo  \nbar]\n\n[foo\nbar]: /u\n',
    steps: [{ after: 'fo' }, { after: '[fo', letter: 'q', written: '[foqo  \nbar][foo  \nbar]\n\n[foo\nbar]: /u\n' }],
  },
  // An underlined heading shows its underline as its marker: a letter typed in it goes into that line.
  {
    about: 'a letter in the underline of a heading',
    text: 'An opening paragraph.\n\nFoo\nBar\n---\n',
    steps: [{ after: 'Fo' }, { after: '\n-', letter: 'e', written: 'An opening paragraph.\n\nFoo\nBar\n-e--\n' }],
  },
  {
    about: 'a letter in the underline of a heading that ends with a backslash, which then makes a hard break',
    text: 'An opening paragraph.\n\nFoo\\\n----\n\nA closing paragraph.\n',
    steps: [
      { after: 'Fo' },
      { after: '\n---', letter: 'o', written: 'An opening paragraph.\n\nFoo\\\n---o-\n\nA closing paragraph.\n' },
      { after: 'A clos', inFile: 'A clos' },
      { after: 'A clos', letter: 'q', written: 'An opening paragraph.\n\nFoo\\\n---o-\n\nA closqing paragraph.\n' },
    ],
  },
  {
    about: 'a letter after the underline of a heading',
    text: 'Foo\n===\n\nA closing paragraph.\n',
    steps: [{ after: 'Fo' }, { after: '\n===', letter: 'x', written: 'Foo\n===x\n\nA closing paragraph.\n' }],
  },
  // A quote that holds nothing: the letter follows its marker as the file has it.
  // An underline typed longer or shorter is saved as typed.
  {
    about: 'an "=" typed at the end of an underline',
    text: 'Foo\n===\n\nA closing paragraph.\n',
    steps: [{ after: 'Fo' }, { after: '\n===', letter: '=', written: 'Foo\n====\n\nA closing paragraph.\n' }],
  },
  {
    about: 'a "-" taken out of an underline with Backspace',
    text: 'Foo\n---\n\nA closing paragraph.\n',
    steps: [{ after: 'Fo' }, { after: '\n---', letter: '\uE003', written: 'Foo\n--\n\nA closing paragraph.\n' }],
  },
  // A letter typed in an underline makes it a line that the next paragraph reads on from: the file
  // gets the letter alone, and the document then holds the one paragraph the file reads as.
  {
    about: 'a letter in an underline that the next line then reads on from',
    text: '<a title="a lot\n---\nof dashes"/>\n\nA closing paragraph.\n',
    steps: [
      { after: 'a lot' },
      { after: '\n-', letter: 'x', written: '<a title="a lot\n-x--\nof dashes"/>\n\nA closing paragraph.\n' },
      { after: 'A clos', letter: 'q', written: '<a title="a lot\n-x--\nof dashes"/>\n\nA closqing paragraph.\n' },
    ],
  },
  // A letter typed in an underline's line (among the blanks that indent or end it, or in its run)
  // makes the line paragraph text: the letter lands where it was typed, the blanks on both sides of
  // it stay, and the caret later in the file maps to where it stands.
  ...[
    // [where, between the line and the next paragraph, the shown text the caret goes after, the line saved]
    ['among the blanks after an underline, a blank line after it', '\n\n', '\n   ----   ', '   ----   m   '],
    ['among the blanks after an underline, the next paragraph reading on', '\n', '\n   ----   ', '   ----   m   '],
    ['among the blanks that indent an underline', '\n\n', '\n ', ' m  ----      '],
    ['in the run of an underline, the next paragraph reading on', '\n', '\n   --', '   --m--      '],
  ].map(([what, between, caret, line]) => {
    const file = (line, closing) => `Foo\n${line}${between}A closing paragraph ${closing} the example.\n`;
    return {
      about: `a letter ${what}`,
      text: file('   ----      ', 'after'),
      steps: [
        { after: 'Fo' },
        { after: caret, letter: 'm', written: file(line, 'after') },
        { after: 'paragraph afte', inFile: 'paragraph afte' },
        { after: 'paragraph afte', letter: 'q', written: file(line, 'afteqr') },
      ],
    };
  }),
  // A letter typed in a heading's "#" run that makes the line a paragraph: the line as typed, no
  // escape, what only the heading had after its text gone (blanks alone that end the line stay),
  // and a blank line keeping apart a line before or after it that would read on with it.
  ...[
    ['alone', '# Title\n\nA closing paragraph.\n', '#X Title\n\nA closing paragraph.\n'],
    ['before a line that would read on into it', '# Title\nnext line\n', '#X Title\n\nnext line\n'],
    ['indented, inside its run', '  ## Title\n', '  #X# Title\n'],
    ['whose closing run goes with it', '# *Title* ##\nnext line\n', '#X *Title*\n\nnext line\n'],
    ['the blanks that end its line kept', '### Title  \n\nA closing paragraph.\n', '#X## Title  \n\nA closing paragraph.\n'],
    ['after a line it would read on from', 'line before\n# Title\n', 'line before\n\n#X Title\n'],
    // Inside a container, the blank line takes the container's prefix.
    ['opening a list item, before a line of it', '- # Title\n  next\n', '- #X Title\n\n  next\n'],
    ['opening a list item, before the next item', '- # Title\n- two\n', '- #X Title\n- two\n'],
    ['opening an ordered item, with a closing run', '1. ## Title ##\n', '1. #X# Title\n'],
    ['in a quote, before a line of it', '> # Title\n> more\n', '> #X Title\n>\n> more\n'],
    ['in a quote, after a line of it', '> line before\n> # Title\n', '> line before\n> \n> #X Title\n'],
  ].map(([what, text, written]) => ({
    about: `a letter after the "#" of a heading, ${what}`,
    text,
    steps: [{ after: 'Ti' }, { after: '#', letter: 'X', written }],
  })),
  // The item's first line then holds the paragraph: a letter typed on in the item after the caret
  // left the heading's source lands where it was typed.
  {
    about: 'a letter after the "#" of a heading opening a list item, then one in the item\'s next line',
    text: '- # Title\n  next\n',
    steps: [
      { after: 'Ti' },
      { after: '#', letter: 'X', written: '- #X Title\n\n  next\n' },
      { after: 'nex', letter: 'q', written: '- #X Title\n\n  nexqt\n' },
    ],
  },
  // A letter typed after what ends a bare address: nothing but the letter, or the address written
  // as a link to itself where the letter would make it read longer; no escape either way.
  {
    about: 'an "&" typed right after a bare address',
    text: 'see www.e.com/a now\n',
    steps: [{ after: 'see www.e.com/a', letter: '&', written: 'see www.e.com/a& now\n' }],
  },
  {
    about: 'a letter typed after a character-reference-like trail of a bare address',
    text: 'www.google.com/search?q=commonmark&hl;\n',
    steps: [
      {
        after: 'commonmark&hl;',
        letter: 't',
        written: '[www.google.com/search?q=commonmark](https://www.google.com/search?q=commonmark)&hl;t\n',
      },
    ],
  },
  // A save that writes strong with "*" where the file had "_" (a letter now touches the run): the
  // region at the caret then shows the file's characters, and the next letter lands where shown.
  {
    about: 'a letter in strong within strong, after a letter before it was saved',
    text: '____foo__ bar__\n\nA closing paragraph.\n',
    steps: [
      { after: '', letter: 'd', written: 'd**__foo__ bar**\n\nA closing paragraph.\n' },
      { shown: 'd**__foo__ bar**', after: 'd**__foo', letter: 'p', written: 'd**__foop__ bar**\n\nA closing paragraph.\n' },
    ],
  },
  // Undone, the save writes the loaded bytes; redone after that save, the letter and its markers
  // come again.
  {
    about: 'a letter after strong written with "_", which then cannot close, undone and redone',
    text: 'x __foo__ y\n',
    steps: [
      { after: 'x ' },
      { after: 'x __foo__', letter: 'a', written: 'x **foo**a y\n' },
      { undo: true, written: 'x __foo__ y\n' },
      { redo: true, written: 'x **foo**a y\n' },
    ],
  },
  {
    about: 'a letter in an empty quote',
    text: '>\n\nA closing paragraph.\n',
    steps: [{ after: '', letter: 'b', written: '>b\n\nA closing paragraph.\n' }],
  },
  {
    about: 'a letter in a quote that holds only a reference definition',
    text: '> [foo]: /url\n\n[foo]\n',
    steps: [{ after: '', letter: 'b', written: '> [foo]: /url\n> b\n\n[foo]\n' }],
  },
  {
    about: 'a letter after a tag\'s quoted attribute, which then no longer opens a tag',
    text: 'Say <a foo="bar" bam = \'baz <em>"</em>\'\n_boolean zoop:33=zoop:33 />\n',
    steps: [
      { after: 'Say ' },
      { after: '\'baz <em>"</em>\'', letter: 'j', written: 'Say <a foo="bar" bam = \'baz <em>"</em>\'j\n_boolean zoop:33=zoop:33 />\n' },
    ],
  },
  // Two tags with nothing between them are read raw; a letter typed between them makes them the
  // element the file then reads as; the caret stays in it, and the next letter goes in likewise.
  // Undone, the letters go and the two tags come back; redone after that save, the element comes again.
  {
    about: 'letters between an opening and a closing tag that held nothing, then undone and redone',
    text: 'See <a id="top"></a> here.\n',
    steps: [
      { after: 'See ' },
      { after: 'id="top">', letter: 'W', written: 'See <a id="top">W</a> here.\n' },
      { letter: 'n', written: 'See <a id="top">Wn</a> here.\n' },
      { undo: true, written: 'See <a id="top">W</a> here.\n' },
      { undo: true, written: 'See <a id="top"></a> here.\n' },
      { redo: true, written: 'See <a id="top">W</a> here.\n' },
      { redo: true, written: 'See <a id="top">Wn</a> here.\n' },
    ],
  },
  {
    about: 'a letter of strong within strong taken out with Backspace',
    text: '____foo__ bar__\n',
    steps: [{ after: 'fo' }, { after: 'foo', letter: '\uE003', written: '____fo__ bar__\n' }],
  },
  // The redo of a letter typed in the open source of a span puts it back in that source.
  ...[
    ['emphasis, before its closing delimiter', 'x *foo* y\n', 'x *foop* y\n'],
    ['the text of a link', 'x [foo](u) y\n', 'x [foop](u) y\n'],
    ['emphasis within strong', 'x **a *foo* b** y\n', 'x **a *foop* b** y\n'],
    ['strong within strong', '____foo__ bar__\n', '____foop__ bar__\n'],
  ].map(([what, text, typed]) => ({
    about: `a letter at the end of ${what}, undone and redone`,
    text,
    steps: [{ after: 'fo' }, { after: 'foo', letter: 'p', written: typed }, { undo: true, written: text }, { redo: true, written: typed }],
  })),
  {
    about: 'a letter at the end of emphasis, undone, and redone after the caret left the emphasis',
    text: 'x *foo* y\n\nA closing paragraph.\n',
    steps: [
      { after: 'fo' },
      { after: 'foo', letter: 'p', written: 'x *foop* y\n\nA closing paragraph.\n' },
      { undo: true, written: 'x *foo* y\n\nA closing paragraph.\n' },
      { after: 'A clos' },
      { redo: true, written: 'x *foop* y\n\nA closing paragraph.\n' },
    ],
  },
  {
    about: 'a letter in the element that typed tags became, the caret moved into it',
    text: 'See <a id="top"></a> here.\n',
    steps: [
      { after: 'See ' },
      { after: 'id="top">', letter: 'W', written: 'See <a id="top">W</a> here.\n' },
      { after: 'W', letter: 'q', written: 'See <a id="top">Wq</a> here.\n' },
    ],
  },
];

describe('letters typed in and beside open Markdown sources', () => {
  let session;
  const folder = join(process.env.SCRIBBET_E2E_WORK, 'typed-sources-e2e');

  /**
   * Puts the caret right after the first occurrence of `text` in a text block as shown (line breaks
   * as "\n"), or with `item`, at the start of the first line of that list item (counted from 0).
   */
  async function caretAfterShown(text, item = null) {
    const placed = await session.execute(
      `const [text, item] = arguments;
       const view = window.__scribbetWindow.editor.view();
       let at = -1;
       let items = 0;
       view.state.doc.descendants((node, pos) => {
         if (at >= 0) return false;
         if (item !== null) {
           if (node.type.name === 'list_item' && items++ === item) at = pos + 2;
           return at < 0;
         }
         if (!node.isTextblock) return true;
         const index = node.textBetween(0, node.content.size, undefined, '\\n').indexOf(text);
         if (index >= 0) at = pos + 1 + index + text.length;
         return false;
       });
       if (at < 0) return false;
       view.focus();
       const Selection = view.state.selection.constructor;
       view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, at)));
       return true;`,
      text,
      item,
    );
    assert.equal(placed, true, item === null ? `${JSON.stringify(text)} is shown` : `item ${item} is shown`);
  }

  before(async () => {
    mkdirSync(folder, { recursive: true });
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
  });

  /** Selects the first occurrence of `text` in a text block as shown. */
  async function selectShown(text) {
    await caretAfterShown(text);
    const selected = await session.execute(
      `const [length] = arguments;
       const view = window.__scribbetWindow.editor.view();
       const Selection = view.state.selection.constructor;
       const head = view.state.selection.head;
       view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, head - length, head)));
       return view.state.doc.textBetween(head - length, head);`,
      text.length,
    );
    assert.equal(selected, text, `${JSON.stringify(text)} is selected`);
  }

  // Italic, bold italic and bold set with the format keys on words that touch: the writer lays their
  // delimiter runs so that the file reads back with the same marks (here and in other readers).
  test('italic, bold italic and bold side by side, set with Ctrl+I and Ctrl+B', async () => {
    const text = 'Say onetwothree now.\n\nA closing paragraph.\n';
    const path = await writeAndOpen(session, join(folder, 'typed-runs.md'), text);
    for (const [word, keys] of [['one', ['i']], ['two', ['i', 'b']], ['three', ['b']]]) {
      await selectShown(word);
      for (const key of keys) await session.pressKeys(CTRL, key);
    }
    await waitFor(async () => (await session.execute('return document.title')).startsWith('*'), 'the dirty title');
    await saveAndWait(session, path);
    const written = 'Say _one**two**_**three** now.\n\nA closing paragraph.\n';
    assert.equal(readFileSync(path, 'utf8'), written, describeChange(Buffer.from(text), readFileSync(path)));
    assert.deepEqual(shownDialogs(), [], 'no question was asked');
  });

  for (const [index, { about, text, steps }] of cases.entries()) {
    test(about, async () => {
      const path = await writeAndOpen(session, join(folder, `typed-${index}.md`), text);
      let last = text;
      for (const step of steps) {
        if (step.shown !== undefined) {
          const shown = await session.execute(
            `const view = window.__scribbetWindow.editor.view();
             const parent = view.state.selection.$head.parent;
             return parent.textBetween(0, parent.content.size, undefined, '\\n');`,
          );
          assert.equal(shown, step.shown, "the caret's text block shows the file's characters");
        }
        if (step.after !== undefined || step.item !== undefined) await caretAfterShown(step.after, step.item ?? null);
        if (step.inFile) {
          // Where the source view would put the caret: right after that text in the file.
          const mapped = await session.execute('const editor = window.__scribbetWindow.editor; return editor.caretInSource(editor.saveBaseText()).offset;');
          assert.equal(mapped, last.indexOf(step.inFile) + step.inFile.length, `the caret maps to after ${JSON.stringify(step.inFile)} in the file`);
        }
        if (step.undo) await session.pressKeys(CTRL, 'z');
        else if (step.redo) await session.pressKeys(CTRL, SHIFT, 'z');
        else if (step.letter) await session.typeText(step.letter);
        else continue;
        await waitFor(async () => (await session.execute('return document.title')).startsWith('*'), 'the dirty title');
        await saveAndWait(session, path);
        const saved = readFileSync(path);
        assert.equal(saved.toString('utf8'), step.written, describeChange(Buffer.from(last), saved));
        assert.deepEqual(shownDialogs(), [], 'no question was asked');
        last = step.written;
      }
    });
  }
});
