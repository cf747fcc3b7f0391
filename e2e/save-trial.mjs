// The save trial: seeded random letters typed with real keys at random text positions of real
// Markdown files in the real program, the file saved after each key and its bytes compared. A save
// must add exactly the typed letter where the caret stood; where the caret stood at the edge of
// formatted text the letter may join either side, and inside shown syntax markers it may change that
// syntax, but never bytes outside its block.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { waitFor } from './driver.mjs';
import { CTRL, openFile, pressKeys, windowTitle } from './editing.mjs';
import { scriptAnswers, shownDialogs } from './scripted-dialogs.mjs';
import { seededRandom } from './seeded-random.mjs';

/** The seed of one file's run: the run's seed and the file's name, so one file can be run again alone. */
export function fileSeed(seed, name) {
  let h = seed >>> 0;
  for (const c of name) h = (Math.imul(h, 31) + c.charCodeAt(0)) >>> 0;
  return h;
}

const LETTERS = 'abcdefghijklmnopqrstuvwxyzQWXZ';
// How often the caret is moved once more inside the source region the first placement opened.
const IN_REGION = 0.15;

// Runs in the page: closes the open source regions, puts the caret at a random text position
// (outside code, math and HTML views), notes where that lies in the loaded text, then lets the
// region at the caret open and, when asked, moves the caret to a random place inside it.
const PLACE = `
const [pick, inside, which, where] = arguments;
const editor = window.__scribbetWindow.editor;
const view = editor.view();
view.focus();
const Selection = view.state.selection.constructor;
const regions = view.state.plugins.find((p) => p.key.startsWith('md-source$'));
const isMarker = (node) => !!node && node.marks.some((m) => m.type.name === 'mdMarker');
const hasRegion = (doc) => { let found = false; doc.descendants((n) => { if (n.marks.some((m) => m.type.name === 'mdSource')) found = true; return !found; }); return found; };
const put = (pos, quiet) => {
  const tr = view.state.tr.setSelection(Selection.near(view.state.doc.resolve(pos)));
  if (quiet) tr.setMeta(regions, { suspend: true });
  view.dispatch(tr);
};
for (const pos of [view.state.doc.content.size, 0]) { if (hasRegion(view.state.doc)) put(pos, true); }
if (hasRegion(view.state.doc)) return { error: 'a source region stays open away from the caret' };
const doc = view.state.doc;
const blocks = [];
let total = 0;
doc.descendants((node, pos) => {
  if (!node.isTextblock) return true;
  if (node.type.spec.code) return false;
  blocks.push({ pos, size: node.content.size });
  total += node.content.size + 1;
  return false;
});
if (total === 0) return { error: 'no text to type in' };
let k = Math.floor(pick * total);
const block = blocks.find((b) => (k <= b.size ? true : ((k -= b.size + 1), false)));
// No caret stands between the two halves of a character outside the basic plane.
const $k = doc.resolve(block.pos + 1 + k);
if ($k.textOffset > 0 && /[\\uDC00-\\uDFFF]/.test($k.parent.textBetween($k.parentOffset, $k.parentOffset + 1))) k += 1;
const p = block.pos + 1 + k;
const body = editor.saveBaseText();
const offsetAt = (pos) => { put(pos, true); return editor.caretInSource(body).offset; };
const from = offsetAt(block.pos + 1);
const to = offsetAt(block.pos + 1 + block.size);
const offset = offsetAt(p);
const $p = view.state.doc.resolve(p);
const marksOf = (node) => (node ? (node.isText ? node.marks : null) : []);
const before = marksOf($p.nodeBefore);
const after = marksOf($p.nodeAfter);
const edge = before === null || after === null || before.length !== after.length || before.some((m) => !m.isInSet(after));
// Inside formatted text the loaded text maps only the formatted span as a whole: its extent.
let span = null;
if (!edge && after.length > 0) {
  const parent = $p.parent;
  const kids = [];
  parent.forEach((node, at) => kids.push({ node, at }));
  const shares = (node) => node.marks.some((m) => m.isInSet(after));
  const rel = p - $p.start();
  let i = kids.findIndex((kid) => kid.at < rel && rel < kid.at + kid.node.nodeSize);
  if (i < 0) i = kids.findIndex((kid) => kid.at === rel);
  let j = i;
  while (i > 0 && shares(kids[i - 1].node)) i -= 1;
  while (j + 1 < kids.length && shares(kids[j + 1].node)) j += 1;
  span = [offsetAt($p.start() + kids[i].at), offsetAt($p.start() + kids[j].at + kids[j].node.nodeSize)];
}
put(p, false);
let kind = edge ? 'edge' : span ? 'marked' : 'plain';
if (inside < ${IN_REGION}) {
  const spans = [];
  view.state.doc.nodesBetween(block.pos, Math.min(block.pos + block.size + 40, view.state.doc.content.size), (node, pos) => {
    if (node.isText && node.marks.some((m) => m.type.name === 'mdSource')) spans.push([pos, pos + node.nodeSize]);
  });
  if (spans.length > 0) {
    const [a, b] = spans[Math.floor(which * spans.length)];
    const q = a + Math.floor(where * (b - a + 1));
    view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(q))));
    const $q = view.state.doc.resolve(view.state.selection.head);
    // Between two marker characters, before the markers that open the block (a heading's "#"), or
    // right after an escaping backslash, where the letter leaves the backslash standing for itself.
    const between = isMarker($q.nodeAfter) && (isMarker($q.nodeBefore) || $q.parentOffset === 0);
    const escape = isMarker($q.nodeBefore) && $q.nodeBefore.text.endsWith('\\\\');
    kind = between || escape ? 'marker' : 'region';
  }
}
const text = doc.textBetween(block.pos + 1, block.pos + 1 + block.size, '\\n', '\\ufffc');
return { body, offset, from, to, span, kind, context: text.slice(Math.max(0, k - 20), k) + '|' + text.slice(k, k + 20), at: k };
`;

/** Offsets in the file's text of each offset in its body (no byte-order mark or front matter, LF line ends). */
function bodyToFile(file, body) {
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
function insertion(before, after, letter) {
  if (after.length !== before.length + letter.length) return null;
  let prefix = 0;
  while (prefix < before.length && before[prefix] === after[prefix]) prefix += 1;
  if (after.slice(prefix + letter.length) !== before.slice(prefix)) return null;
  if (after.slice(prefix, prefix + letter.length) !== letter) return null;
  let first = prefix;
  while (first > 0 && before[first - 1] === letter) first -= 1;
  return { first, last: prefix };
}

/** Lines `from..to` of the text widened to whole lines. */
function lineRange(text, from, to) {
  return { start: text.lastIndexOf('\n', from - 1) + 1, end: Math.max(to, text.indexOf('\n', to) < 0 ? text.length : text.indexOf('\n', to)) };
}

/** A short description of what changed between two texts. */
export function textChange(before, after) {
  let prefix = 0;
  while (prefix < before.length && before[prefix] === after[prefix]) prefix += 1;
  let suffix = 0;
  while (suffix < Math.min(before.length, after.length) - prefix && before[before.length - 1 - suffix] === after[after.length - 1 - suffix]) suffix += 1;
  const line = before.slice(0, prefix).split('\n').length;
  const cut = (s) => JSON.stringify(s.slice(prefix, s.length - suffix));
  return `line ${line}: ${cut(before)} became ${cut(after)}`;
}

/**
 * Whether the save is the block's text with the letter typed into the text of a shortcut or collapsed
 * reference (`[label]`, `[label][]`), which no longer matches its label and so becomes a full reference.
 */
function referenceMadeFull(text, saved, file, block, letter) {
  const head = file.slice(0, block.start);
  const tail = file.slice(block.end);
  if (!saved.startsWith(head) || !saved.endsWith(tail)) return false;
  const written = saved.slice(head.length, saved.length - tail.length);
  for (const m of text.matchAll(/\[([^[\]\n]+)\](?:\[\])?/g)) {
    const label = m[1];
    for (let i = 0; i <= label.length; i++) {
      const full = `[${label.slice(0, i)}${letter}${label.slice(i)}][${label}]`;
      if (written === text.slice(0, m.index) + full + text.slice(m.index + m[0].length)) return true;
    }
  }
  return false;
}

/**
 * Judges one save: answers null when it is sound, else what is wrong. `place` is what PLACE noted,
 * `file` the text before the key, `saved` the text after the save.
 */
export function judgeSave(place, file, saved, letter) {
  const at = bodyToFile(file, place.body);
  const offset = at(place.offset);
  const block = lineRange(file, at(place.from), at(place.to));
  const found = insertion(file, saved, letter);
  const outsideKept = saved.startsWith(file.slice(0, block.start)) && saved.endsWith(file.slice(block.end));
  if (place.kind === 'marker') {
    if (found) return null;
    // A block's syntax may run on to its next blank line (a heading's underline).
    const gap = /\r?\n[ \t]*(?:\r?\n|$)/g;
    gap.lastIndex = block.end;
    const end = gap.exec(file)?.index ?? file.length;
    const kept = saved.startsWith(file.slice(0, block.start)) && saved.endsWith(file.slice(end));
    return kept ? null : `a letter typed in syntax markers changed bytes outside its block: ${textChange(file, saved)}`;
  }
  if (!found && place.kind === 'edge' && outsideKept && insertion(file.replaceAll('_', '*'), saved.replaceAll('_', '*'), letter)) {
    // A letter against "_" delimiters: they cannot open or close beside it, and "*" takes their place.
    return null;
  }
  if (!found && place.kind !== 'plain' && referenceMadeFull(file.slice(block.start, block.end), saved, file, block, letter)) return null;
  if (!found) return saved === file ? 'the key made no change to the saved file' : `not just the letter was written: ${textChange(file, saved)}`;
  if (place.kind === 'plain' && (offset < found.first || offset > found.last)) {
    return `the letter went to ${found.last} instead of ${offset}: ${textChange(file, saved)}`;
  }
  if (place.kind === 'marked' && (found.last < at(place.span[0]) || found.first > at(place.span[1]))) {
    return `the letter went to ${found.last}, outside its formatted text at ${at(place.span[0])}..${at(place.span[1])}: ${textChange(file, saved)}`;
  }
  if (found.last < block.start || found.first > block.end) {
    return `the letter went outside its block (to ${found.last}, the block is ${block.start}..${block.end}): ${textChange(file, saved)}`;
  }
  return null;
}

/** Saves with Ctrl+S; answers 'saved', or 'asked' when the save showed a question (then dismissed). */
async function save(session, path) {
  scriptAnswers();
  const inode = existsSync(path) ? statSync(path).ino : null;
  await pressKeys(session, CTRL, 's');
  await waitFor(() => shownDialogs().length > 0 || (existsSync(path) && statSync(path).ino !== inode), `${path} to be written`);
  if (shownDialogs().length > 0) return 'asked';
  await waitFor(async () => !(await windowTitle(session)).startsWith('*'), 'the clean title');
  return 'saved';
}

/**
 * Types `keys` random letters into the file at `path` (already a copy the trial may change), saving
 * after each; answers the faults found, each with its key number, and counts of the kinds of places.
 */
export async function trialFile(session, path, { seed, keys, name = path }) {
  const next = seededRandom(seed);
  const faults = [];
  const kinds = {};
  await openFile(session, path);
  let key = 0;
  for (; key < keys; key++) {
    const letter = LETTERS[Math.floor(next() * LETTERS.length)];
    const place = await session.execute(PLACE, next(), next(), next(), next());
    if (place.error) {
      faults.push({ name, seed, key, fault: place.error });
      break;
    }
    kinds[place.kind] = (kinds[place.kind] ?? 0) + 1;
    const file = readFileSync(path, 'utf8');
    await session.typeText(letter);
    const dirty = await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title', 3000).catch(() => false);
    const where = `key ${key} "${letter}" at ${JSON.stringify(place.context)} (${place.kind})`;
    if (!dirty) {
      faults.push({ name, seed, key, where, fault: 'the key made no change' });
      continue;
    }
    if ((await save(session, path)) === 'asked') {
      // The question was dismissed and the document is left edited: this file's trial ends here.
      faults.push({ name, seed, key, where, fault: 'the save asked whether to write a text that reads back differently' });
      key += 1;
      break;
    }
    const fault = judgeSave(place, file, readFileSync(path, 'utf8'), letter);
    if (fault) faults.push({ name, seed, key, where, fault });
  }
  return { faults, kinds, keys: key };
}
