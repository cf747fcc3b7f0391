// The save trial: seeded random letters typed with real keys at random text positions of real
// Markdown files in the real program, the file saved after each key and its bytes compared (the
// judge is save-judge.mjs). Besides single keys it types short sequences at nearby places of one
// block: inside an open source region and then at its edge, a few characters away, in the next
// block (the next list item). A save that asks is answered "Save Anyway", and what it wrote is
// judged too: only the block typed in may differ from the file with the letter.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { waitFor } from './driver.mjs';
import { CTRL, openFile, pressKeys, windowTitle } from './editing.mjs';
import { judgeSave, judgeWrittenAnyway, regionAfterSave } from './save-judge.mjs';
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
// How often a key starts a sequence, and how long one runs (2 to 5 keys, this one included).
const SEQUENCE = 0.3;
const SEQUENCE_KEYS = [2, 5];
// How far (in characters of the block) a key of a sequence moves from the one before.
const NEAR = 6;

// Runs in the page. `mode` is how the caret is placed:
// - "random": at a random text position of the document (outside code, math and HTML views);
// - "near": a few characters (`delta`) away from the caret in its block;
// - "next": at a random place of the text block after the caret's;
// - "region": inside the source region open at the caret, at one of its edges or a random place,
//   without closing it (answers { kind: "none" } when no region is open there).
// For the first three it closes the open source regions, puts the caret there, notes where that lies
// in the loaded text, then lets the region at the caret open and, when asked, moves the caret to a
// random place inside it. It notes the open region the caret ends in, with the caret's index in it.
const PLACE = `
const [mode, pick, inside, which, where, delta] = arguments;
const editor = window.__scribbetWindow.editor;
const view = editor.view();
view.focus();
const Selection = view.state.selection.constructor;
const regions = view.state.plugins.find((p) => p.key.startsWith('md-source$'));
const sourceMark = (node) => node?.marks.find((m) => m.type.name === 'mdSource') ?? null;
const isMarker = (node) => !!node && node.marks.some((m) => m.type.name === 'mdMarker');
const hasRegion = (doc) => { let found = false; doc.descendants((n) => { if (sourceMark(n)) found = true; return !found; }); return found; };
const put = (pos, quiet) => {
  const tr = view.state.tr.setSelection(Selection.near(view.state.doc.resolve(pos)));
  if (quiet) tr.setMeta(regions, { suspend: true });
  view.dispatch(tr);
};
const textBlocks = (doc) => {
  const blocks = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    if (node.type.spec.code) return false;
    blocks.push({ pos, size: node.content.size });
    return false;
  });
  return blocks;
};
// The region around the caret: its extent, its text, the caret's index in it and its syntax runs.
const regionAt = (inline) => {
  const $h = view.state.doc.resolve(view.state.selection.head);
  if (!$h.parent.isTextblock) return null;
  const mark = [sourceMark($h.nodeBefore), sourceMark($h.nodeAfter)].find((m) => m && (!inline || m.attrs.kind === 'inline'));
  if (!mark) return null;
  // A line break between two nodes of the region lies inside it, though it carries no region mark.
  const all = [];
  $h.parent.forEach((node, at) => all.push({ node, at, own: node.marks.some((m) => m.type.name === 'mdSource' && m.attrs.id === mark.attrs.id) }));
  const first = all.findIndex((kid) => kid.own);
  const last = all.findLastIndex((kid) => kid.own);
  const kids = all.slice(first, last + 1);
  const start = $h.start() + kids[0].at;
  let text = '';
  const markers = [];
  for (const { node } of kids) {
    const piece = node.isText ? node.text : node.type.name === 'hardbreak' ? '\\n' : '\\ufffc';
    if (isMarker(node)) {
      const last = markers[markers.length - 1];
      if (last && last[1] === text.length) last[1] += piece.length; else markers.push([text.length, text.length + piece.length]);
    }
    text += piece;
  }
  const at = $h.pos - start;
  // The characters of a heading's prefix region before it, which the closed document does without.
  let prefix = 0;
  $h.parent.forEach((node, off) => { if (off < kids[0].at && node.marks.some((m) => m.type.name === 'mdSource' && m.attrs.kind !== 'inline')) prefix += node.nodeSize; });
  const inMarker = (i) => markers.some(([s, e]) => s <= i && i < e);
  let before = 0;
  while (at - before > 0 && inMarker(at - before - 1)) before += 1;
  let after = 0;
  while (at + after < text.length && inMarker(at + after)) after += 1;
  return { from: start, to: start + text.length, text, at, before, after, markers, inline: mark.attrs.kind === 'inline', original: mark.attrs.original, prefix };
};
const noted = (region) => region && { text: region.text, at: region.at, before: region.before, after: region.after, markers: region.markers, prefix: !region.inline };
// Where a caret moved inside a region stands: between two syntax characters, before the markers
// that open the block (a heading's "#"), or right after an escaping backslash, where the letter
// leaves the backslash standing for itself.
const markerKind = () => {
  const $q = view.state.doc.resolve(view.state.selection.head);
  const between = isMarker($q.nodeAfter) && (isMarker($q.nodeBefore) || $q.parentOffset === 0);
  const escape = isMarker($q.nodeBefore) && $q.nodeBefore.text.endsWith('\\\\');
  return between || escape ? 'marker' : 'region';
};
const contextOf = (doc, pos, size, k) => {
  const text = doc.textBetween(pos + 1, pos + 1 + size, '\\n', '\\ufffc');
  return text.slice(Math.max(0, k - 20), k) + '|' + text.slice(k, k + 20);
};
if (mode === 'region') {
  const region = regionAt(false);
  if (!region) return { kind: 'none' };
  const q = where < 0.5 ? (where < 0.25 ? region.from : region.to) : region.from + Math.floor(which * (region.to - region.from + 1));
  view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(q))));
  const $q = view.state.doc.resolve(view.state.selection.head);
  return { kind: markerKind(), region: noted(regionAt(false)), context: contextOf(view.state.doc, $q.before(), $q.parent.content.size, $q.parentOffset) };
}
// The text block the caret stands in, counted among the text blocks, before any region closes.
const headBlock = (() => {
  const head = view.state.selection.head;
  const i = textBlocks(view.state.doc).findIndex((b) => b.pos < head && head <= b.pos + 1 + b.size);
  return { index: i, offset: i < 0 ? 0 : head - textBlocks(view.state.doc)[i].pos - 1 };
})();
for (const pos of [view.state.doc.content.size, 0]) { if (hasRegion(view.state.doc)) put(pos, true); }
if (hasRegion(view.state.doc)) return { error: 'a source region stays open away from the caret' };
const doc = view.state.doc;
const blocks = textBlocks(doc);
const total = blocks.reduce((n, b) => n + b.size + 1, 0);
if (total === 0) return { error: 'no text to type in' };
let block;
let k;
if (mode === 'random' || headBlock.index < 0) {
  k = Math.floor(pick * total);
  block = blocks.find((b) => (k <= b.size ? true : ((k -= b.size + 1), false)));
} else if (mode === 'near') {
  block = blocks[headBlock.index];
  k = Math.max(0, Math.min(block.size, headBlock.offset + delta));
} else {
  block = blocks[Math.min(headBlock.index + 1, blocks.length - 1)];
  k = Math.floor(pick * (block.size + 1));
}
// No caret stands inside a character as the user sees it: between the two halves of a character
// outside the basic plane, or between a letter and the combining marks after it; the arrow keys
// and a click step over them whole.
let blockText = '';
doc.nodeAt(block.pos).forEach((node) => { blockText += node.isText ? node.text : '\\ufffc'.repeat(node.nodeSize); });
for (const { index, segment } of new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(blockText)) {
  if (index < k && k < index + segment.length) { k = index + segment.length; break; }
}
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
let kind = edge ? 'edge' : span ? 'marked' : 'plain';
// Lets the region at p open and, when asked, moves the caret to a random place of a region near it.
const open = () => {
  put(p, false);
  if (mode !== 'random' || inside >= ${IN_REGION}) return false;
  const spans = [];
  view.state.doc.nodesBetween(block.pos, Math.min(block.pos + block.size + 40, view.state.doc.content.size), (node, pos) => {
    if (node.isText && sourceMark(node)) spans.push([pos, pos + node.nodeSize]);
  });
  if (spans.length === 0) return false;
  const [a, b] = spans[Math.floor(which * spans.length)];
  view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(a + Math.floor(where * (b - a + 1))))));
  return true;
};
if (open()) kind = markerKind();
const inline = kind === 'marked' || kind === 'edge';
let region = kind === 'plain' ? null : regionAt(inline);
let source = null;
if (region?.inline) {
  // The region's extent in the loaded text, from the closed document; then it opens again as it was.
  const Fragment = view.state.doc.content.constructor;
  const start = region.from - region.prefix;
  const end = start + Fragment.fromJSON(view.state.schema, JSON.parse(region.original)).size;
  source = [offsetAt(start), offsetAt(end)];
  // From another block: a region opened again from a caret already in the block may leave the caret
  // where it stood in the closed document.
  put(block.pos === blocks[0].pos ? view.state.doc.content.size : 0, true);
  open();
  region = regionAt(inline);
}
return { body, offset, from, to, span, kind, region: region && { ...noted(region), source }, context: contextOf(doc, block.pos, block.size, k) };
`;

/** Saves with Ctrl+S, a question answered "Save Anyway"; answers the question the save asked, or null. */
export async function saveAnsweringAnyway(session, path) {
  scriptAnswers('Save Anyway');
  const inode = existsSync(path) ? statSync(path).ino : null;
  await pressKeys(session, CTRL, 's');
  await waitFor(() => existsSync(path) && statSync(path).ino !== inode, `${path} to be written`);
  await waitFor(async () => !(await windowTitle(session)).startsWith('*'), 'the clean title');
  return shownDialogs()[0] ?? null;
}

/** Saves as saveAnsweringAnyway does; answers the question's mismatch sentence, or null when it asked nothing. */
async function save(session, path) {
  const question = await saveAnsweringAnyway(session, path);
  if (!question) return null;
  return /cannot be saved exactly as shown: (.*)\.\n\nSave Anyway/s.exec(question.message)?.[1] ?? question.message;
}

/**
 * Spoils every save of the window for a trial's own test: each writes the whole text, and the
 * writer doubles its first letter or digit, so the first block no longer reads as it stood.
 * Answers the function that puts the saves back.
 */
export async function spoilSaves(session) {
  await session.execute(
    `const { editor } = window.__scribbetWindow;
     const prepare = editor.prepareSave;
     window.__restorePrepareSave = () => { editor.prepareSave = prepare; };
     editor.prepareSave = (options) => prepare.call(editor, { ...options, fullReason: options?.fullReason ?? 'whole for the test' });
     editor.setSerializeHook((text) => text.replace(/(\\w)/, "$1$1"));
     return null;`,
  );
  return () => session.execute('window.__restorePrepareSave(); window.__scribbetWindow.editor.setSerializeHook(null); return null;');
}

/** How the next key is placed: a new random place, or the next step of a sequence. */
function nextMode(next, sequence) {
  if (sequence.left > 0) {
    sequence.left -= 1;
    const r = next();
    return r < 0.4 && sequence.inRegion ? 'region' : r < 0.8 ? 'near' : 'next';
  }
  const [least, most] = SEQUENCE_KEYS;
  sequence.left = next() < SEQUENCE ? least - 1 + Math.floor(next() * (most - least + 1)) : 0;
  return 'random';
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
  const sequence = { left: 0, inRegion: false };
  // The file offset right after the last letter, when it went in at its caret.
  let lastCaret = null;
  let key = 0;
  for (; key < keys; key++) {
    const letter = LETTERS[Math.floor(next() * LETTERS.length)];
    let mode = nextMode(next, sequence);
    if (mode === 'region' && (lastCaret === null || !sequence.inRegion)) mode = 'near';
    const draws = [next(), next(), next(), next(), Math.round((next() * 2 - 1) * NEAR)];
    let place = await session.execute(PLACE, mode, ...draws);
    if (place.kind === 'none') place = await session.execute(PLACE, (mode = 'near'), ...draws);
    if (place.error) {
      faults.push({ name, seed, key, fault: place.error });
      break;
    }
    // The region open at the caret now may be another one than the sequence's (a heading's prefix
    // region beside the span the last letter went after): the key is placed near the caret instead.
    if (mode === 'region' && place.region?.prefix) place = await session.execute(PLACE, (mode = 'near'), ...draws);
    if (mode === 'region') Object.assign(place, lastCaret);
    const label = mode === 'random' ? place.kind : `${place.kind}, ${mode}`;
    kinds[place.kind] = (kinds[place.kind] ?? 0) + 1;
    if (mode !== 'random') kinds[`then ${mode}`] = (kinds[`then ${mode}`] ?? 0) + 1;
    const file = readFileSync(path, 'utf8');
    await session.typeText(letter);
    const dirty = await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title', 3000).catch(() => false);
    const where = `key ${key} "${letter}" at ${JSON.stringify(place.context)} (${label})`;
    lastCaret = null;
    if (!dirty) {
      faults.push({ name, seed, key, where, fault: 'the key made no change' });
      continue;
    }
    const mismatch = await save(session, path);
    const saved = readFileSync(path, 'utf8');
    if (mismatch !== null) {
      faults.push({ name, seed, key, where, fault: `the save asked whether to write a text that reads back differently: ${mismatch}` });
      const wrong = judgeWrittenAnyway(place, file, saved, letter);
      if (wrong) faults.push({ name, seed, key, where, fault: `"Save Anyway" wrote more than the block typed in: ${wrong}` });
      continue;
    }
    const fault = judgeSave(place, file, saved, letter);
    if (fault) {
      faults.push({ name, seed, key, where, fault });
      continue;
    }
    // Where the next key of a sequence finds the region still open at the caret; none when the letter
    // changed the syntax it was typed in.
    lastCaret = regionAfterSave(place, file, saved, letter);
    sequence.inRegion = !!place.region && !place.region.prefix;
  }
  return { faults, kinds, keys: key };
}
