// The judge of the save trial: whether the text a save wrote is the file before the key with exactly
// the typed letter added where the caret stood. Pure functions over texts, so that the judge itself
// can be tried on hand-made saves.
//
// What the trial notes of a key's place (`place`):
// - `kind`: "plain" (between two characters of plain text), "marked" (inside formatted text),
//   "edge" (where formatting begins or ends), "region" (moved inside an open source region) or
//   "marker" (between two syntax characters of an open region, or right after an escaping backslash);
// - `body`, `offset`, `from`, `to`: the loaded body, the caret's offset in it before any source region
//   opened, and the extent of its block's content (absent for a key placed inside a region that stayed
//   open since the last save, which gives `near` instead: a file offset inside that region);
// - `region`: the open source region at the caret, when there is one: its `text`, the caret's index
//   `at` in it, `before` and `after` (the syntax characters right before and after the caret), and
//   `markers` (the [start, end) runs of syntax characters in the text).
// A letter in plain text or in a region's text must land exactly at the caret; at an edge or between
// syntax characters it may land anywhere in the syntax run the caret stood in. Between syntax
// characters it may also change that syntax, within the lines of the region. Beyond that a save is
// sound only as one of the forms `ALLOWANCES` lists, each keyed by the name of the sound form it
// allows: e2e/save-forms.mjs names them all and holds a case of each, on which both this judge and
// the save engine are tested.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { commonEnds } from './editing.mjs';

// The reference CommonMark reader, for the extent of a text's top-level blocks.
const webRequire = createRequire(new URL('../web/package.json', import.meta.url));
const { HtmlRenderer, Parser } = webRequire('commonmark');
// The program's own reader, which differs from the reference one on a few runs of delimiters.
const { micromark } = await import(pathToFileURL(webRequire.resolve('micromark')).href);

/** Offsets in the file's text of each offset in its body (no byte-order mark or front matter, LF line ends). */
export function bodyToFile(file, body) {
  const map = [];
  for (let i = file.startsWith('\uFEFF') ? 1 : 0; i <= file.length; i++) {
    map.push(i);
    // A CRLF line end is one character of the LF text, and a line's end lies before its CR.
    if (file[i] === '\r' && file[i + 1] === '\n') i += 1;
  }
  // map[j] is the file offset of the j-th character of the LF text; the body is that text's tail.
  const start = map.length - 1 - body.length;
  return (offset) => map[Math.max(0, Math.min(start + offset, map.length - 1))];
}

/** The one insertion that makes `after` from `before`, as its widest range of equal places; null when there is none. */
export function insertion(before, after, letter) {
  if (after.length !== before.length + letter.length) return null;
  let prefix = 0;
  while (prefix < before.length && before[prefix] === after[prefix]) prefix += 1;
  if (after.slice(prefix + letter.length) !== before.slice(prefix)) return null;
  if (after.slice(prefix, prefix + letter.length) !== letter) return null;
  let first = prefix;
  while (first > 0 && before[first - 1] === letter) first -= 1;
  return { first, last: prefix };
}

const lineStart = (text, at) => text.lastIndexOf('\n', at - 1) + 1;
const lineEnd = (text, at) => (text.indexOf('\n', at) < 0 ? text.length : text.indexOf('\n', at));

/** A short description of what changed between two texts. */
export function textChange(before, after) {
  const { prefix, suffix } = commonEnds(before, after);
  const line = before.slice(0, prefix).split('\n').length;
  const cut = (s) => JSON.stringify(s.slice(prefix, s.length - suffix));
  return `line ${line}: ${cut(before)} became ${cut(after)}`;
}

/** The region's text with the file's line ends: CRLF where the file's text there has them. */
function inFileLines(text, crlf) {
  return crlf ? text.replaceAll('\n', '\r\n') : text;
}

/**
 * Where the region's text stands in the file: the extent the trial mapped for it (`source`, body
 * offsets), else the occurrence of its text in the block that holds `hint`, or is nearest to it.
 */
function regionExtent(file, place, hint) {
  const { region } = place;
  if (place.extent) {
    // A letter typed at an edge of the region may have joined it: the extent whose text the region shows.
    const shows = (e) => e && [false, true].some((crlf) => file.slice(e.start, e.end) === inFileLines(region.text, crlf));
    return !shows(place.extent) && shows(place.joined) ? place.joined : place.extent;
  }
  // An extent the loaded text could not map (it maps a block's inline content only as a whole)
  // leaves the region to be found by its text.
  if (region.source && region.source[1] > region.source[0]) {
    const at = bodyToFile(file, place.body);
    return { start: at(region.source[0]), end: at(region.source[1]) };
  }
  const reach = region.text.length;
  const block = blockLines(place, file) ?? { start: lineStart(file, Math.max(0, hint - reach)), end: lineEnd(file, Math.min(file.length, hint + reach)) };
  // A heading's prefix region shows the underline where the file has one: the line after its text.
  if (region.prefix && block.end < file.length && SETEXT.test(file.slice(block.end + 1, lineEnd(file, block.end + 1)).replace(/\r$/, ''))) {
    block.end = lineEnd(file, block.end + 1);
  }
  let best = null;
  for (const crlf of [false, true]) {
    const text = inFileLines(region.text, crlf);
    for (let s = file.indexOf(text, block.start); s >= 0 && s + text.length <= block.end; s = file.indexOf(text, s + 1)) {
      const distance = s <= hint && hint <= s + text.length ? 0 : Math.min(Math.abs(s - hint), Math.abs(s + text.length - hint));
      if (!best || distance < best.distance) best = { start: s, end: s + text.length, distance };
    }
  }
  return best;
}

/** The lines of the block that holds the caret, from the place's body offsets; null without them. */
function blockLines(place, file) {
  if (place.from === undefined) return null;
  const at = bodyToFile(file, place.body);
  const from = at(place.from);
  return { start: lineStart(file, from), end: Math.max(at(place.to), lineEnd(file, at(place.to))) };
}

/**
 * Maps indexes of the region's text to file offsets in its extent, through the characters the two
 * texts share in order (they differ where the region shows a form of its own: an escape, a full
 * reference, other delimiters); null for an index between characters of the region's own.
 */
function regionIndex(file, region, extent) {
  const slice = file.slice(extent.start, extent.end);
  const crlf = slice.includes('\r\n');
  const text = inFileLines(region.text, crlf);
  const pairs = alignment(text, slice);
  return (i) => {
    const c = i + (crlf ? region.text.slice(0, i).split('\n').length - 1 : 0);
    if (c === 0) return extent.start;
    if (c === text.length) return extent.end;
    // Before a line break the caret stands before the break's own syntax (the blanks or backslash
    // of a hard break), right after the text it follows.
    if (region.text[i] === '\n' && pairs[c - 1] !== undefined) return extent.start + pairs[c - 1] + 1;
    if (pairs[c] !== undefined) return extent.start + pairs[c];
    if (pairs[c - 1] !== undefined) return extent.start + pairs[c - 1] + 1;
    return null;
  };
}

/** For each index of `a`, the index of `b` it is paired with in a longest common subsequence of the two. */
function alignment(a, b) {
  const { prefix, suffix } = commonEnds(a, b);
  const pairs = [];
  for (let i = 0; i < prefix; i++) pairs[i] = i;
  for (let k = 1; k <= suffix; k++) pairs[a.length - k] = b.length - k;
  const x = a.slice(prefix, a.length - suffix);
  const y = b.slice(prefix, b.length - suffix);
  if (x.length * y.length > 250_000) return pairs;
  const width = y.length + 1;
  const table = new Uint16Array((x.length + 1) * width);
  for (let i = x.length - 1; i >= 0; i--) {
    for (let j = y.length - 1; j >= 0; j--) {
      table[i * width + j] = x[i] === y[j] ? table[(i + 1) * width + j + 1] + 1 : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  for (let i = 0, j = 0; i < x.length && j < y.length; ) {
    if (x[i] === y[j]) pairs[prefix + i++] = prefix + j++;
    else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) i += 1;
    else j += 1;
  }
  return pairs;
}

/** Whether the caret stood in an empty text block, with no source region open. */
const inEmptyBlock = (place) => !place.region && place.from !== undefined && place.from === place.to;

/** The file offset the trial noted for the caret, before any source region opened. */
const caretHint = (place, file) => place.near ?? bodyToFile(file, place.body)(place.offset);

/**
 * Where the caret stood in the file: `caret` (the offset the letter belongs at), `lo`..`hi` (the
 * places it may land), `region` (the region's extent in the file, or null), `typed` (the region's
 * text with the letter, in the file's line ends) and `markerAt` (whether a file offset holds one of
 * the region's syntax characters).
 */
function caretPlace(place, file, letter) {
  const hint = caretHint(place, file);
  const region = place.region;
  if (!region) {
    if (place.kind === 'marked' && place.span) {
      const at = bodyToFile(file, place.body);
      return { caret: null, lo: at(place.span[0]), hi: at(place.span[1]), region: null, markerAt: () => false };
    }
    if (place.from === undefined || place.from !== place.to) return { caret: hint, lo: hint, hi: hint, region: null, markerAt: () => false };
    // An empty block maps to the start of its line, before its markers: the letter goes at its end.
    // Where the rest of the line is the block's own content, syntax that shows nothing (a link
    // without text), the caret stands at its start as much as at its end.
    const end = lineEnd(file, hint);
    const rest = render(file.slice(hint, end));
    const own = hint < end && rest.startsWith('<p>');
    // A line of reference definitions is none of the block's: the letter has no place on it.
    if (definedLabels(file.slice(hint, end)).size > 0) return { caret: end, lo: end + 1, hi: end, region: null, markerAt: () => false };
    // Nor is a line of another block's text (an item that opens with indented code): only the rules
    // for an item's first line may place the letter there.
    if (!own && /\S/.test(rest.replace(/<[^>]*>/g, ''))) return { caret: end, lo: end, hi: end, none: true, region: null, markerAt: () => false };
    return { caret: end, lo: end, hi: end, also: own ? hint : undefined, region: null, markerAt: () => false };
  }
  let extent = regionExtent(file, place, hint);
  // A heading's prefix region where the file underlines the heading instead: the letter goes before it.
  const block = blockLines(place, file);
  if (!extent && region.prefix && block) {
    // Before its text, after the markers of the containers it stands in.
    const start = bodyToFile(file, place.body)(place.from);
    extent = { start, end: start };
  }
  if (!extent) return null;
  const index = regionIndex(file, region, extent);
  const run = place.kind === 'edge' || place.kind === 'marker';
  const caret = index(region.at);
  const lo = run ? index(region.at - region.before) ?? caret : caret;
  const hi = run ? index(region.at + region.after) ?? caret : caret;
  const marks = region.markers.map(([s, e]) => [index(s), index(e)]).filter(([s, e]) => s !== null && e !== null);
  const crlf = file.slice(extent.start, extent.end).includes('\r\n');
  return {
    caret,
    lo: lo ?? Infinity,
    hi: hi ?? -Infinity,
    region: extent,
    typed: inFileLines(region.text.slice(0, region.at) + letter + region.text.slice(region.at), crlf),
    markerAt: (i) => marks.some(([s, e]) => s <= i && i < e),
  };
}

/** The file offsets where the letter may land: `lo` to `hi`, and `also` when there is one. */
function* placesOf(caret) {
  if (caret.none) return;
  for (let z = caret.lo; z <= caret.hi; z++) yield z;
  if (caret.also !== undefined && (caret.also < caret.lo || caret.also > caret.hi)) yield caret.also;
}

const withLetter = (file, z, letter) => file.slice(0, z) + letter + file.slice(z);

/**
 * The letter at one of the places, with only "_" delimiters of the region turned into "*": whole
 * runs or the part at one end of a run, an even number of characters, among them a run beside the
 * letter. They can no longer open or close beside it, and "*" can. With no region open at the caret
 * (a letter typed beside formatting at a block's start), the runs turned must be delimiters by the
 * reading itself: the file reads the same with them turned, and the letter beside "_" does not.
 */
function starsForUnderscores(file, saved, letter, caret) {
  // A run of "_" that holds one of the region's syntax characters: a region that shows the run
  // shorter ("___foo___" for "_____foo_____") maps only some of its characters.
  const delimiterRun = (i) => {
    if (!caret.region) return true;
    const run = runOf(file, i);
    for (let j = run.start; j < run.end; j++) if (caret.markerAt(j)) return true;
    return false;
  };
  const readsAsTurned = (turned, expected) => {
    if (caret.region) return true;
    const stars = [...file].map((c, i) => (turned.includes(i) ? '*' : c)).join('');
    const same = (a, b) => render(a) === render(b) && micromark(a) === micromark(b);
    return same(stars, file) && !same(expected, saved);
  };
  for (const z of placesOf(caret)) {
    const expected = withLetter(file, z, letter);
    if (expected.length !== saved.length) return false;
    const turned = [];
    let fits = true;
    for (let e = 0; e < expected.length && fits; e++) {
      if (expected[e] === saved[e]) continue;
      const i = e < z ? e : e - 1;
      fits = e !== z && expected[e] === '_' && saved[e] === '*' && delimiterRun(i);
      turned.push(i);
    }
    if (!fits || turned.length === 0 || turned.length % 2 !== 0) continue;
    // Each run turned whole, or the part of it at one end: the outer delimiters of emphasis whose
    // inner ones share the run ("____foo__ bar__" read as strong within strong).
    const runs = turned.map((i) => runOf(file, i));
    const ends = runs.every((run) => {
      const inRun = turned.filter((i) => run.start <= i && i < run.end);
      const first = Math.min(...inRun);
      const last = Math.max(...inRun);
      return last - first + 1 === inRun.length && (first === run.start || last === run.end - 1);
    });
    if (ends && runs.some((run) => run.start === z || run.end === z) && readsAsTurned(turned, expected)) return true;
  }
  return false;
}

/** The run of "_" around a file offset. */
function runOf(text, i) {
  let start = i;
  while (start > 0 && text[start - 1] === '_') start -= 1;
  let end = i;
  while (end < text.length && text[end] === '_') end += 1;
  return { start, end };
}

const PUNCTUATION = /[!-/:-@[-`{-~]/;
const render = (text) => new HtmlRenderer().render(new Parser().parse(text));

/**
 * The letter at one of the places, with backslashes before ASCII punctuation of its line that the
 * letter makes necessary: without them the text would read otherwise, to the reference reader or to
 * the program's own (a "**" before a letter can open strong emphasis that it could not open before,
 * and the "**" that would close it needs its escapes too). Likewise one space right before the letter.
 */
function escapesMadeNecessary(file, saved, letter, caret) {
  for (const z of placesOf(caret)) {
    const expected = withLetter(file, z, letter);
    const extra = saved.length - expected.length;
    if (extra <= 0 || extra > 4) return false;
    const lo = lineStart(expected, z);
    const hi = lineEnd(expected, z);
    let i = 0;
    let j = 0;
    let fits = true;
    while (j < saved.length && fits) {
      if (saved[j] === expected[i]) {
        i += 1;
      } else {
        const letterAt = i >= z && i < z + letter.length;
        const escape = saved[j] === '\\' && i >= lo && i < hi && !letterAt && PUNCTUATION.test(expected[i] ?? '');
        // A space before a letter typed into an empty list item, which is not one without it.
        fits = escape || (saved[j] === ' ' && i === z && extra === 1);
      }
      j += 1;
    }
    // Necessary where either reader would read the text otherwise without them.
    if (fits && i === expected.length && (render(expected) !== render(saved) || micromark(expected) !== micromark(saved))) return true;
  }
  return false;
}

/**
 * The letter typed into an empty list item after two to four blanks: the least that keep the next
 * block (after the blank lines that end the item) from reading as part of the item, where one would.
 * Each count of blanks fewer reads otherwise.
 */
function emptyItemSpaced(file, saved, letter, caret) {
  for (const z of placesOf(caret)) {
    if (!/^[ >]*(?:[-+*]|[0-9]{1,9}[.)])$/.test(file.slice(lineStart(file, z), z))) continue;
    for (let k = 2; k <= 4; k++) {
      if (saved !== withLetter(file, z, ' '.repeat(k) + letter)) continue;
      const read = render(saved);
      for (let j = 0; j < k; j++) if (render(withLetter(file, z, ' '.repeat(j) + letter)) === read) return false;
      return true;
    }
  }
  return false;
}

/**
 * The letter typed into the empty first line of a list item whose first block (another list, a
 * quote, code) stands on the marker's line: the letter follows the marker, and that block moves to
 * the next line with the item's indentation, after a blank line only where it would read on from
 * the letter's line without one.
 */
function itemFirstLineTyped(file, saved, letter, place, hint) {
  if (!inEmptyBlock(place)) return false;
  for (const [z, indent, lead = ''] of itemFirstLines(file, lineStart(file, hint))) {
    const moved = (gap) => file.slice(0, z) + lead + letter + gap + file.slice(z);
    const tight = moved(`\n${indent}`);
    if (saved === tight) return true;
    if (saved === moved(`\n${indent.trimEnd()}\n${indent}`)) return shape(tight) !== shape(saved);
    // An underlined heading moved down would take in the letter's line: it is marked with "#" instead.
    const setext = /^([^\n]*)\n([ >]*)(=+|-+)[ \t]*(?=\n|$)/.exec(file.slice(z));
    if (setext && setext[2] === indent) {
      const marks = setext[3][0] === '=' ? '#' : '##';
      if (saved === `${file.slice(0, z)}${letter}\n${indent}${marks} ${setext[1]}${file.slice(z + setext[0].length)}`) return true;
    }
  }
  return false;
}

/**
 * The letter typed into the empty paragraph shown in a block quote that reads as empty. A quote of
 * markers and blanks alone may take it at the end of any one of its lines: the caret stands on all
 * of them alike. A quote of reference definitions alone takes it on a line of its own after them,
 * marked as its last line is. Either way the quote then holds a paragraph of the letter.
 */
function emptyQuoteTyped(file, saved, letter, place, hint) {
  if (!inEmptyBlock(place)) return false;
  const block = topBlockAt(file, hint);
  const quote = file.slice(block.start, block.end);
  if (block.start !== lineStart(file, hint) || !render(quote).startsWith('<blockquote>')) return false;
  const endOf = (at) => lineEnd(file, at) - (file[lineEnd(file, at) - 1] === '\r' ? 1 : 0);
  if (/^[ \t>\r\n]*$/.test(quote)) {
    // Read back as the letter at the end of its first line, where the caret maps.
    for (let at = block.start; at <= block.end; at = lineEnd(file, at) + 1) {
      if (saved === withLetter(file, endOf(at), letter)) return render(saved) === render(withLetter(file, endOf(block.start), letter));
    }
    return false;
  }
  if (render(quote) !== '<blockquote>\n</blockquote>\n' || definedLabels(quote).size === 0) return false;
  const markers = /^(?: {0,3}>[ \t]?)+/.exec(file.slice(lineStart(file, block.end), block.end))?.[0] ?? '';
  const line = block.end < file.length ? `${markers}${letter}${file[block.end - 1] === '\r' ? '\r\n' : '\n'}` : `\n${markers}${letter}`;
  const z = block.end < file.length ? block.end + 1 : block.end;
  const holdsLetter = render(saved.slice(block.start, block.end + line.length)) === `<blockquote>\n<p>${letter}</p>\n</blockquote>\n`;
  return saved === file.slice(0, z) + line + file.slice(z) && holdsLetter;
}

/**
 * Where the first line of a list item whose first block stands on the marker's line would begin
 * (the block moving to the next line), or, for a marker alone on its line, of the block on the next
 * line: each as [file offset, the item's indentation, what goes before the letter there].
 */
function* itemFirstLines(file, start) {
  const line = file.slice(start, lineEnd(file, start));
  for (const opening of line.matchAll(/(?<=^[ >]*(?:(?:[-+*]|[0-9]{1,9}[.)]) +)*)((?:[-+*]|[0-9]{1,9}[.)]))( +)(?=\S)/g)) {
    // Past four blanks the item's text begins after one: the rest is indented code.
    const [, marker, blanks] = opening;
    const z = start + opening.index + marker.length + (blanks.length > 4 ? 1 : blanks.length);
    yield [z, file.slice(start, z).replace(/[^>\t]/g, ' ')];
  }
  // A marker followed by tabs: the letter goes after the marker and a blank, and the block keeps its
  // tabs on the next line, the marker there a blank, so it stays at its columns.
  for (const opening of line.matchAll(/(?<=^[ >]*)((?:[-+*]|[0-9]{1,9}[.)]))(?=\t[ \t]*\S)/g)) {
    const z = start + opening.index + opening[1].length;
    yield [z, file.slice(start, z).replace(/[^>\t]/g, ' '), ' '];
  }
  // A marker alone on its line (this one or the one before): the block on the next line keeps the
  // item's indentation, one blank past the marker.
  for (const bare of [start, lineStart(file, Math.max(0, start - 1))]) {
    const marker = /^[ >]*(?:[-+*]|[0-9]{1,9}[.)])[ \t]*$/.exec(file.slice(bare, lineEnd(file, bare)));
    if (!marker || lineEnd(file, bare) >= file.length) continue;
    const next = lineEnd(file, bare) + 1;
    const indent = `${marker[0].trimEnd().replace(/[^>\t]/g, ' ')} `;
    const own = file.slice(next, next + indent.length);
    if (own.replace(/[^>\t]/g, ' ') === indent && !/\S/.test(own.replace(/>/g, ''))) yield [next + indent.length, own];
  }
}

/**
 * The letter typed into an empty heading whose opening and closing "#" runs share one blank: a
 * blank of its own goes after the letter, which the closing run would else take in.
 */
function emptyHeadingTyped(file, saved, letter, place, hint) {
  if (!inEmptyBlock(place)) return false;
  const start = lineStart(file, hint);
  const heading = /^( {0,3}#{1,6}[ \t]+)#+[ \t]*$/.exec(file.slice(start, lineEnd(file, start)));
  return !!heading && saved === withLetter(file, start + heading[1].length, `${letter} `);
}

/** What a text reads as, loose or tight lists alike. */
const shape = (text) => render(text).replace(/<\/?p>|\s+/g, '');

/**
 * The letter at one of the places written as a character reference, where the letter itself would
 * read otherwise: beside a closing delimiter after punctuation, which no letter lets close.
 */
function letterAsReference(file, saved, letter, caret) {
  const reference = `&#x${letter.codePointAt(0).toString(16).toUpperCase()};`;
  for (const z of placesOf(caret)) {
    if (saved === withLetter(file, z, reference)) return render(withLetter(file, z, letter)) !== render(saved);
  }
  return false;
}

/**
 * The nearest pipe from `at` in the direction `step` that ends a table cell: a pipe after an odd
 * number of backslashes is text of the cell. -1 when there is none.
 */
function cellPipe(text, at, step) {
  for (let i = at; i >= 0 && i < text.length; i += step) {
    if (text[i] !== '|') continue;
    let slashes = 0;
    while (text[i - slashes - 1] === '\\') slashes += 1;
    if (slashes % 2 === 0) return i;
  }
  return -1;
}

/**
 * The letter at one of the places in a table cell whose padding gave way to it: the cell keeps its
 * width (the blanks around its text shrink, or move as its column's alignment wants), and nothing
 * else of the row changes.
 */
function cellKeptWidth(file, saved, letter, caret) {
  for (const z of placesOf(caret)) {
    const expected = withLetter(file, z, letter);
    const shrink = expected.length - saved.length;
    if (shrink <= 0) return false;
    const left = cellPipe(expected, z - 1, -1);
    const right = cellPipe(expected, z + letter.length, 1);
    if (left < lineStart(expected, z) || right < 0 || right > lineEnd(expected, z)) continue;
    const cell = expected.slice(left + 1, right);
    const kept = saved.slice(left + 1, right - shrink);
    const same = saved.startsWith(expected.slice(0, left + 1)) && saved.endsWith(expected.slice(right));
    if (same && cell.trim() === kept.trim()) return true;
  }
  return false;
}

/** How many cells a table row's line holds: pipes that end cells, less the outer ones. */
function rowCellCount(line) {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|') && cellPipe(row, row.length - 1, -1) === row.length - 1) row = row.slice(0, -1);
  let count = 1;
  for (let at = cellPipe(row, 0, 1); at >= 0; at = cellPipe(row, at + 1, 1)) count += 1;
  return count;
}

const DELIMITER_ROW = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

/**
 * The letter typed in a cell that a short table row's text lacks: after the row's last cell, the
 * row gains the pipes (and blanks) of the cells up to the letter's, the letter's the last, and no
 * cell beyond the table's columns.
 */
function cellAddedToShortRow(file, saved, letter, caret) {
  for (const z of placesOf(caret)) {
    const start = lineStart(file, z);
    const row = file.slice(start, lineEnd(file, z));
    // The table's delimiter row: the nearest line above that reads as one, no blank line between.
    let delimiter = null;
    for (let below = start; below > 0 && delimiter === null; below = lineStart(file, below - 1)) {
      const above = file.slice(lineStart(file, below - 1), below - 1);
      if (DELIMITER_ROW.test(above)) delimiter = above;
      else if (above.trim() === '') break;
    }
    if (delimiter === null) continue;
    const columns = rowCellCount(delimiter);
    const at = start + row.trimEnd().length;
    const added = saved.length - file.length;
    if (added <= letter.length || saved.slice(0, at) !== file.slice(0, at) || saved.slice(at + added) !== file.slice(at)) continue;
    const gained = saved.slice(at, at + added);
    if (!/^[ \t|]+$/.test(gained.replace(letter, '')) || gained.split(letter).length !== 2) continue;
    const before = rowCellCount(row);
    const after = rowCellCount(saved.slice(start, lineEnd(saved, start)));
    const letterCell = rowCellCount(saved.slice(start, at + gained.indexOf(letter) + letter.length));
    if (before < after && after <= columns && letterCell === after) return true;
  }
  return false;
}

/**
 * A letter typed after an address written out in the text (and the punctuation or character
 * reference that ends it), which would read as part of a longer address: the address is written as
 * a link to itself, in angle brackets or as a link's text, and the letter after it.
 */
function addressClosed(file, saved, letter, caret) {
  for (const z of placesOf(caret)) {
    const run = /[^\s<>[\]()]*(?:@|:\/\/|www\.)[^\s<>[\]]*$/i.exec(file.slice(lineStart(file, z), z));
    if (!run) continue;
    // The address may begin anywhere in the run ("xmpp:" before a mail address is not part of it).
    for (let start = z - run[0].length; start < z; start++) {
      let [, address, tail] = /^(.*?)((?:[.,:;!?*_~'")]|&[A-Za-z0-9]+;)*)$/.exec(file.slice(start, z));
      // A closing parenthesis that pairs with one in the address is the address's own.
      const count = (text, char) => text.split(char).length - 1;
      while (tail.startsWith(')') && count(address, '(') > count(address, ')')) [address, tail] = [address + ')', tail.slice(1)];
      const before = file.slice(0, start);
      const after = `${tail}${letter}${file.slice(z)}`;
      // The link's destination may escape its parentheses.
      const destinations = [address, address.replace(/[()]/g, '\\$&')];
      const forms = [`<${address}>`, ...['', 'https://', 'http://', 'mailto:'].flatMap((scheme) => destinations.map((to) => `[${address}](${scheme}${to})`))];
      if (forms.some((form) => saved === before + form + after)) return true;
    }
  }
  return false;
}

/** A reference label as the reader matches it: case and inner white space do not count. */
const labelKey = (label) => label.trim().replace(/\s+/g, ' ').toLowerCase();

/** The labels of the file's reference definitions. */
function definedLabels(file) {
  const labels = new Set();
  for (const m of file.matchAll(/^[ \t>*+\-\d.)]*\[((?:[^[\]\\\n]|\\.)+)\]:/gm)) labels.add(labelKey(m[1]));
  return labels;
}

/**
 * The letter typed into the text of a shortcut or collapsed reference to a defined label, at the
 * caret, and the reference made full to the unchanged label: `[text][label]`.
 */
function referenceMadeFull(file, saved, letter, caret) {
  const labels = definedLabels(file);
  for (const m of file.matchAll(/\[((?:[^[\]\\\n]|\\.)+)\](?:\[\])?(?![[(:])/g)) {
    const label = m[1];
    if (!labels.has(labelKey(label))) continue;
    const textStart = m.index + 1;
    for (let z = Math.max(caret.lo, textStart); z <= Math.min(caret.hi, textStart + label.length); z++) {
      const i = z - textStart;
      const full = `[${label.slice(0, i)}${letter}${label.slice(i)}][${label}]`;
      if (saved === file.slice(0, m.index) + full + file.slice(m.index + m[0].length)) return true;
    }
  }
  return false;
}

const ATX = /^ {0,3}#{1,6}(?:[ \t]|$)/;
const SETEXT = /^ {0,3}(?:=+|-+)[ \t]*$/;

/**
 * How far a letter typed in syntax may change the file: the lines of its region, and on to the next
 * blank line where a heading became a paragraph (which the next lines may then join) or where the
 * block has a setext underline.
 */
function syntaxReach(file, saved, caret, block, prefix) {
  // A heading's prefix region that the file does not hold (it underlines the heading) stands for the heading's lines.
  const region = caret.region && !(prefix && block && caret.region.start === caret.region.end) ? caret.region : null;
  const from = region ? region.start : block ? block.start : caret.lo;
  const to = region ? region.end : block ? block.end : caret.hi;
  const start = lineStart(file, from);
  let end = lineEnd(file, to);
  const nextLine = file.slice(end + 1, lineEnd(file, end + 1)).replace(/\r$/, '');
  const first = file.slice(start, lineEnd(file, start));
  const heading = ATX.test(first) && !ATX.test(saved.slice(start, lineEnd(saved, start)));
  if (heading || (end < file.length && SETEXT.test(nextLine))) {
    const gap = /\r?\n[ \t]*(?:\r?\n|$)/g;
    gap.lastIndex = end;
    end = gap.exec(file)?.index ?? file.length;
  }
  return { start, end };
}

/**
 * The innermost block of a type (a reference reader's node type) whose lines hold a text offset, at
 * any depth: the offsets of its first line's start and its last line's end. Null when none does.
 */
function blockOfTypeAt(text, at, type) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  const walker = new Parser().parse(text).walker();
  let found = null;
  for (let step = walker.next(); step; step = walker.next()) {
    const { node, entering } = step;
    if (!entering || node.type !== type) continue;
    const [[first], [last]] = node.sourcepos;
    const start = starts[first - 1];
    const end = lineEnd(text, starts[Math.min(last, starts.length) - 1]);
    if (start <= at && at <= end) found = { start, end };
  }
  return found;
}

/**
 * The heading whose lines hold a file offset: its extent, where its text ends (before its underline
 * line, if it has one) and whether it is underlined. Null when no heading is there.
 */
/** What stands before a block on its line: block quote marks, indentation, a list item's marker. */
const CONTAINER_MARKS = /^(?: {0,3}>)*[ \t]*(?:(?:[-+*]|[0-9]{1,9}[.)])[ \t]+)?/;

function headingAt(text, at) {
  const heading = blockOfTypeAt(text, at, 'heading');
  if (!heading) return null;
  const { start, end } = heading;
  const underlined = !ATX.test(text.slice(start, lineEnd(text, start)).replace(CONTAINER_MARKS, ''));
  return { start, textEnd: underlined ? lineStart(text, end) - 1 : end, end, underlined };
}

/**
 * A letter typed in a heading's "#" run (or in the run shown for an underlined heading) so that the
 * line opens a paragraph instead: the line as typed, where only what the heading alone had after its
 * text goes (its closing run, its underline line), and a blank line before or after the paragraph
 * where the line there would else read on with it. Nothing else.
 */
function headingMadeParagraph(file, saved, letter, caret) {
  const heading = headingAt(file, caret.caret ?? caret.lo);
  if (!heading) return false;
  const typedAt = [...placesOf(caret)].map((z) => [z, withLetter(file, z, letter)]);
  // A run shown for an underlined heading, which the file does not hold: it goes before the text.
  if (caret.region && caret.region.start === caret.region.end) {
    const { start } = caret.region;
    typedAt.push([start, file.slice(0, start) + caret.typed + file.slice(start)]);
  }
  for (const [z, typed] of typedAt) {
    const shift = typed.length - file.length;
    const textEnd = heading.textEnd + shift;
    const end = heading.end + shift;
    // Its underline line, or a closing run after a blank, is the heading's own syntax.
    const closing = heading.underlined ? null : /[ \t]+#+[ \t]*$/.exec(typed.slice(lineStart(typed, z), end));
    const cut = heading.underlined ? textEnd : closing ? end - closing[0].length : end;
    const forms = [typed, typed.slice(0, cut) + typed.slice(end)];
    for (const form of forms) {
      // A blank line before or after the line, only where the line there would read on with it
      // (into a paragraph, or a heading that an underline further on makes of them).
      const read = blockOfTypeAt(form, z, 'paragraph') ?? blockOfTypeAt(form, z, 'heading');
      const gapAt = form === typed ? end : cut;
      // Inside a container the blank line carries the container's prefix: before the line, what
      // stands before the heading on its line (a quote's marks, an item's indentation); after it,
      // those marks without the item's marker and trailing blanks, where the next line has them.
      const eol = (at) => (form.slice(at - 2, at) === '\r\n' ? '\r\n' : '\n');
      const own = CONTAINER_MARKS.exec(form.slice(heading.start, lineEnd(form, heading.start)))[0];
      const marks = own.replace(/[^>\s]/g, ' ').trimEnd();
      const nextLine = form.slice(gapAt + eol(gapAt + 2).length, lineEnd(form, gapAt + eol(gapAt + 2).length));
      const befores = /^[ \t>]*$/.test(own) ? [...new Set([own, own.includes('>') ? own : ''])] : [''];
      for (const ownBlank of befores) {
        const before = read && read.start < heading.start ? ownBlank + eol(heading.start) : '';
        const after = read && read.end > gapAt ? eol(gapAt + 2) + (nextLine.startsWith(marks) ? marks : '') : '';
        const kept = form.slice(0, heading.start) + before + form.slice(heading.start, gapAt) + after + form.slice(gapAt);
        if (saved === kept && !headingAt(kept, z + before.length)) return true;
      }
    }
  }
  return false;
}

/**
 * What the judge allows beyond the letter alone at its place, keyed by the names of the sound forms
 * (e2e/save-forms.mjs), which the save engine's strategies that write them also bear; in the order
 * they are tried. Each answers whether the save is that form, given `place` (what the trial noted),
 * `file`, `saved`, `letter`, `caret` (where the caret stood in the file) and `hint` (the file offset
 * the trial noted for it); `when` narrows the places it is asked for. An `early` one is asked before
 * the caret's place is judged at all (it has no place of its own in the file).
 */
export const ALLOWANCES = {
  emptyQuoteTyped: { early: true, allows: ({ file, saved, letter, place, hint }) => emptyQuoteTyped(file, saved, letter, place, hint) },
  starsForUnderscores: {
    when: ({ place, caret }) => (caret.region && place.kind !== 'plain') || place.kind === 'edge',
    allows: ({ file, saved, letter, caret }) => starsForUnderscores(file, saved, letter, caret),
  },
  referenceMadeFull: { when: ({ place }) => place.kind !== 'plain', allows: ({ file, saved, letter, caret }) => referenceMadeFull(file, saved, letter, caret) },
  escapesMadeNecessary: { allows: ({ file, saved, letter, caret }) => escapesMadeNecessary(file, saved, letter, caret) },
  emptyItemSpaced: { allows: ({ file, saved, letter, caret }) => emptyItemSpaced(file, saved, letter, caret) },
  itemFirstLineTyped: { allows: ({ file, saved, letter, place, hint }) => itemFirstLineTyped(file, saved, letter, place, hint) },
  emptyHeadingTyped: { allows: ({ file, saved, letter, place, hint }) => emptyHeadingTyped(file, saved, letter, place, hint) },
  letterAsReference: { allows: ({ file, saved, letter, caret }) => letterAsReference(file, saved, letter, caret) },
  cellKeptWidth: { allows: ({ file, saved, letter, caret }) => cellKeptWidth(file, saved, letter, caret) },
  cellAddedToShortRow: { allows: ({ file, saved, letter, caret }) => cellAddedToShortRow(file, saved, letter, caret) },
  addressClosed: { allows: ({ file, saved, letter, caret }) => addressClosed(file, saved, letter, caret) },
  headingMadeParagraph: { when: ({ place }) => place.kind === 'marker', allows: ({ file, saved, letter, caret }) => headingMadeParagraph(file, saved, letter, caret) },
};

/** The name of the first allowance (of the early ones, or of the rest) that allows the save; null when none does. */
export function allowanceFor(judged, early = false) {
  for (const [name, allowance] of Object.entries(ALLOWANCES)) {
    if (!!allowance.early !== early || (allowance.when && !allowance.when(judged))) continue;
    if (allowance.allows(judged)) return name;
  }
  return null;
}

/**
 * Judges one save: answers null when it is sound, else what is wrong. `place` is what the trial noted
 * of the key's place, `file` the text before the key, `saved` the text after the save.
 */
export function judgeSave(place, file, saved, letter) {
  return judgeSaveForm(place, file, saved, letter).fault;
}

/**
 * Judges one save: `fault` (null when it is sound, else what is wrong) and, for a sound save, `form`:
 * the name of the allowance that allowed it, or null for the letter alone at its place (or the
 * region's own text as typed in).
 */
export function judgeSaveForm(place, file, saved, letter) {
  const fault = (text) => ({ fault: text, form: null });
  const sound = (form = null) => ({ fault: null, form });
  if (saved === file) return fault('the key made no change to the saved file');
  const caret = caretPlace(place, file, letter);
  if (!caret) return fault(`the caret's source region ${JSON.stringify(place.region.text)} is not in the file where the caret stood`);
  const judged = { place, file, saved, letter, caret, hint: caretHint(place, file) };
  const early = allowanceFor(judged, true);
  if (early) return sound(early);
  if (caret.lo > caret.hi && !caret.region) return fault(`the caret stood on a line of reference definitions: ${textChange(file, saved)}`);
  if (caret.lo > caret.hi) return fault(`the caret's place in its source region ${JSON.stringify(place.region.text)} has no place in the file's ${JSON.stringify(file.slice(caret.region.start, caret.region.end))}`);
  for (const z of placesOf(caret)) if (saved === withLetter(file, z, letter)) return sound();
  // The region's own text as typed in, where it shows the file's text in a form of its own.
  if (caret.region && saved === file.slice(0, caret.region.start) + caret.typed + file.slice(caret.region.end)) return sound();
  const found = insertion(file, saved, letter);
  const where = caret.lo === caret.hi ? `${caret.lo}` : `${caret.lo}..${caret.hi}`;
  if (found) return fault(`the letter went to ${found.last} instead of ${where}: ${textChange(file, saved)}`);
  const form = allowanceFor(judged);
  if (form) return sound(form);
  if (place.kind === 'marker') {
    const reach = syntaxReach(file, saved, caret, blockLines(place, file), place.region?.prefix);
    const { prefix, suffix } = commonEnds(file, saved);
    if (prefix < reach.start || file.length - suffix > reach.end) {
      return fault(`a letter typed in syntax markers changed bytes outside the lines of its region (${reach.start}..${reach.end}): ${textChange(file, saved)}`);
    }
    return fault(`a letter typed in syntax markers changed more than the letter at ${where} and what its syntax makes necessary: ${textChange(file, saved)}`);
  }
  return fault(`not just the letter was written at ${where}: ${textChange(file, saved)}`);
}

/**
 * After a sound save of a key typed in an open region: the region's extent in the saved text and an
 * offset in it, for the next key typed in that region while it stays open; null when there is none.
 */
export function regionAfterSave(place, file, saved, letter) {
  const caret = place.region && caretPlace(place, file, letter);
  if (!caret?.region || caret.lo > caret.hi) return null;
  const { start, end } = caret.region;
  for (const z of placesOf(caret)) {
    if (saved !== withLetter(file, z, letter)) continue;
    // A letter before the region's first character or after its last one was typed outside it,
    // unless the region the page then shows holds it.
    const shift = z <= start ? letter.length : 0;
    const grow = z > start && z < end ? letter.length : 0;
    // Typed at the region's first or last character, the letter may have gone into it instead.
    const joined = z === start || z === end ? { start, end: end + letter.length } : undefined;
    return { extent: { start: start + shift, end: end + shift + grow }, joined, near: z + letter.length };
  }
  if (saved === file.slice(0, start) + caret.typed + file.slice(end)) {
    return { extent: { start, end: start + caret.typed.length }, near: start + caret.typed.length };
  }
  return null;
}

/** The [start, end) extent of the top-level block that holds a text offset; the whole text when none does. */
function topBlockAt(text, at) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  for (let node = new Parser().parse(text).firstChild; node; node = node.next) {
    const [[first], [last]] = node.sourcepos;
    const start = starts[first - 1];
    const end = lineEnd(text, starts[Math.min(last, starts.length) - 1]);
    if (start <= at && at <= end) return { start, end };
  }
  return { start: 0, end: text.length };
}

/**
 * Judges what "Save Anyway" wrote after a save asked: the file with the letter at its caret, where
 * only the top-level block typed in may differ. Answers null when so, else what else changed.
 */
export function judgeWrittenAnyway(place, file, written, letter) {
  const caret = caretPlace(place, file, letter);
  if (!caret) return `the caret's source region ${JSON.stringify(place.region.text)} is not in the file where the caret stood`;
  let change = 'the letter has no place in the file';
  for (const z of placesOf(caret)) {
    const expected = withLetter(file, z, letter);
    if (written === expected) return null;
    const block = topBlockAt(expected, z);
    const { prefix, suffix } = commonEnds(expected, written);
    if (prefix >= block.start && expected.length - suffix <= block.end) return null;
    change = `outside its block (${block.start}..${block.end}): ${textChange(expected, written)}`;
  }
  return change;
}
