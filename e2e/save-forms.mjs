// The sound forms of a save: what a save may write for a letter typed, beyond the letter alone at
// its place. Each has one name, which the save engine's strategy that writes it bears (where one
// of its table does: web/src/editor/save/strategies) and which the save trial's judge keys what it
// allows by (e2e/save-judge.mjs). A case of each is tested on both sides: the engine writes it for
// the key, and the judge allows it, as that form. A new sound form is one row here, one strategy (or
// a place that writes it) and one allowance of the same name.

/**
 * Every sound form, in the order the judge asks for them. `writer` says what writes it: "strategy"
 * (the block strategy of that name), "containers" (the splice of a list, quote or table) or "writer"
 * (the Markdown writer, as it writes any inline content).
 */
export const SOUND_FORMS = [
  { name: 'emptyQuoteTyped', writer: 'containers', about: 'a letter in the empty paragraph of a quote that reads as empty, on a line of the quote' },
  { name: 'starsForUnderscores', writer: 'strategy', about: 'runs of "_" beside the letter, which cannot open or close beside it, and their partners written as "*"' },
  { name: 'referenceMadeFull', writer: 'writer', about: 'a shortcut or collapsed reference to a defined label made full when the letter went into its text' },
  { name: 'escapesMadeNecessary', writer: 'strategy', about: 'backslashes before punctuation of the letter\'s line that the letter makes necessary' },
  { name: 'emptyItemSpaced', writer: 'containers', about: 'a letter in an empty list item after the blanks that keep the next block out of the item' },
  { name: 'itemFirstLineTyped', writer: 'containers', about: 'a letter on the empty first line of a list item whose first block moves to the next line' },
  { name: 'emptyHeadingTyped', writer: 'writer', about: 'a letter in an empty heading closed by a "#" run, with a blank of its own before that run' },
  { name: 'letterAsReference', writer: 'strategy', about: 'the letter written as a character reference where the letter itself would read otherwise' },
  { name: 'cellKeptWidth', writer: 'containers', about: 'a letter in a padded table cell, which keeps its width' },
  { name: 'cellAddedToShortRow', writer: 'containers', about: 'a letter in a cell a short table row lacks, with the pipes that make the cell' },
  { name: 'addressClosed', writer: 'writer', about: 'a written-out address the letter would lengthen made a link to itself, the letter after it' },
  { name: 'headingMadeParagraph', writer: 'strategy', about: 'a letter in a heading\'s "#" run that makes the line a paragraph, kept apart by a blank line' },
];

/**
 * A place as the trial notes it, in `marked`: the file with "¦" at the caret, and "{" "}" around the
 * open region's text, whose syntax characters are listed in `markers` as [start, end) of the
 * region's text. `empty`: the caret stood in an empty block, whose content maps to one offset.
 */
export function caretAt(marked, kind, { markers = [], offsetAt = null, empty = false } = {}) {
  const open = marked.indexOf('{');
  const file = marked.replace(/[{}¦]/g, '');
  const bare = marked.replace(/[{}]/g, '');
  const caret = bare.indexOf('¦');
  const blockStart = file.lastIndexOf('\n\n', caret) < 0 ? 0 : file.lastIndexOf('\n\n', caret) + 2;
  const blockEnd = file.indexOf('\n', caret) < 0 ? file.length : file.indexOf('\n', caret);
  const place = { kind, body: file, offset: offsetAt ?? caret, from: blockStart, to: blockEnd };
  if (open >= 0) {
    const text = marked.slice(open + 1, marked.indexOf('}')).replace('¦', '');
    const at = caret - open;
    const isMarker = (i) => markers.some(([s, e]) => s <= i && i < e);
    let before = 0;
    while (at - before > 0 && isMarker(at - before - 1)) before += 1;
    let after = 0;
    while (at + after < text.length && isMarker(at + after)) after += 1;
    place.region = { text, at, before, after, markers };
    if (offsetAt === null) place.offset = open;
  }
  if (empty) place.to = place.from = place.offset;
  return { file, place };
}

/**
 * A case of each sound form: the file with the caret marked (see `caretAt`), the place's kind and
 * region markers, and what the save wrote for the letter "X". `engine` says how the engine's test
 * puts the caret there: after the text `after` in the first text block that holds it (after `open`
 * first, which opens a region), or in the text block numbered `textblock` (in document order) at
 * `offset` (its end when absent), where with `unmarked` the letter goes in without the marks around
 * it (as a key typed just outside formatting).
 */
export const SOUND_FORM_CASES = [
  {
    form: 'emptyQuoteTyped',
    marked: 'Intro.\n\n¦> >\n> >\n\nEnd.\n',
    kind: 'plain',
    empty: true,
    saved: 'Intro.\n\n> >\n> >X\n\nEnd.\n',
    engine: { textblock: 1 },
  },
  {
    form: 'starsForUnderscores',
    marked: 'Intro.\n\n¦_A small tool._ It reads.\n',
    kind: 'edge',
    saved: 'Intro.\n\nX*A small tool.* It reads.\n',
    engine: { textblock: 1, offset: 0 },
  },
  {
    form: 'referenceMadeFull',
    marked: 'See {[no¦te]} here.\n\n[Note]: https://example.com\n',
    kind: 'marked',
    markers: [[0, 1], [5, 6]],
    saved: 'See [noXte][note] here.\n\n[Note]: https://example.com\n',
    engine: { open: 'no', after: '[no' },
  },
  {
    form: 'escapesMadeNecessary',
    marked: 'Intro.\n\n_&#x78;_¦_*foo*d\n',
    kind: 'plain',
    saved: 'Intro.\n\n_&#x78;_X\\_*foo*d\n',
    engine: { textblock: 1, offset: 3 },
  },
  {
    form: 'emptyItemSpaced',
    marked: 'Intro.\n\n-¦\n\n  foo\n',
    kind: 'plain',
    empty: true,
    saved: 'Intro.\n\n-  X\n\n  foo\n',
    engine: { textblock: 1 },
  },
  {
    form: 'itemFirstLineTyped',
    marked: 'Intro.\n\n¦1.     code\n',
    kind: 'plain',
    empty: true,
    saved: 'Intro.\n\n1. X\n\n       code\n',
    engine: { textblock: 1 },
  },
  {
    form: 'emptyHeadingTyped',
    marked: 'Intro.\n\n¦### ###\n',
    kind: 'plain',
    empty: true,
    saved: 'Intro.\n\n### X ###\n',
    engine: { textblock: 1 },
  },
  {
    form: 'letterAsReference',
    marked: 'Intro.\n\nSay **hello.**¦ now\n',
    kind: 'edge',
    saved: 'Intro.\n\nSay **hello.**&#x58; now\n',
    engine: { textblock: 1, offset: 10, unmarked: true },
  },
  {
    form: 'cellKeptWidth',
    marked: '| a  | b |\n| --- | --- |\n| a¦b  | c |\n',
    kind: 'plain',
    saved: '| a  | b |\n| --- | --- |\n| aXb | c |\n',
    engine: { textblock: 2, offset: 1 },
  },
  {
    form: 'cellAddedToShortRow',
    marked: '| a | b | c |\n| - | - | - |\n| x |¦\n',
    kind: 'plain',
    saved: '| a | b | c |\n| - | - | - |\n| x |  | X |\n',
    engine: { textblock: 5 },
  },
  {
    form: 'addressClosed',
    marked: 'See www.commonmark.org/a.b.¦\n',
    kind: 'plain',
    saved: 'See [www.commonmark.org/a.b](https://www.commonmark.org/a.b).X\n',
    engine: { textblock: 0 },
  },
  {
    form: 'headingMadeParagraph',
    marked: '{#¦# }Title\nnext line\n\nEnd.\n',
    kind: 'marker',
    markers: [[0, 3]],
    saved: '#X# Title\n\nnext line\n\nEnd.\n',
    engine: { open: 'Ti', after: '#' },
  },
];
