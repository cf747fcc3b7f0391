// The edit trial: seeded random edits made with real keys in real Markdown files in the real program
// (Enter, Backspace inside text, Delete, Delete at the start of a list item's text, Backspace at a
// block's start, a word with a space, a letter typed over a selected word), the file saved after
// each and judged (edit-judge.mjs); then Ctrl+Z until the document is as before the edit, a save,
// and the file must be byte for byte what it was. A save that asks is answered "Save Anyway" and
// counted as a fault.
import { readFileSync, writeFileSync } from 'node:fs';
import { keys, waitFor } from './driver.mjs';
import { CTRL, openFile, pressKeys, windowTitle } from './editing.mjs';
import { judgeEdit, judgeUndo, lfText, wholeLines } from './edit-judge.mjs';
import { saveAnsweringAnyway } from './save-trial.mjs';
import { seededRandom } from './seeded-random.mjs';

const DELETE = '\uE017';

/** Every kind of edit the trial makes. */
export const EDIT_KINDS = ['enter', 'backspace', 'delete', 'item-delete', 'join', 'word', 'over'];

// Helpers of the page scripts: the document's blocks as lists, with regions closed.
const PAGE_HELPERS = `
const editor = window.__scribbetWindow.editor;
const view = editor.view();
const inCell = (node) => node.type.spec.tableRole === 'cell' || node.type.spec.tableRole === 'header_cell';
const blockText = (node) => node.textBetween(0, node.content.size, '\\n', '\\ufffc');
// Each block as its path of types (a heading with its level) and its text.
const blockList = (doc) => {
  const out = [];
  const walk = (node, path) => {
    node.forEach((child) => {
      const name = child.type.name === 'heading' ? 'heading' + child.attrs.level : child.type.name;
      if (child.isTextblock || child.isLeaf || child.type.spec.code) out.push({ path: [...path, name].join('/'), text: child.isTextblock ? blockText(child) : child.textContent });
      else walk(child, [...path, name]);
    });
  };
  walk(doc, []);
  return out;
};
// The text blocks an edit may be made in: not code, not in a table cell; with their positions.
const editable = (doc) => {
  const out = [];
  doc.descendants((node, pos, parent) => {
    if (inCell(node)) return false;
    if (!node.isTextblock) return true;
    if (!node.type.spec.code) out.push({ pos, node, parent });
    return false;
  });
  return out;
};
`;

// Runs in the page: closes the open regions, picks the place of an edit of the kind, puts the caret
// (or the selection) there as a user's would stand, and answers what the judge needs; { skip } when
// the document has no place for the kind.
const PLACE = `
const [kind, pick, which] = arguments;
${PAGE_HELPERS}
view.focus();
const Selection = view.state.selection.constructor;
const regions = view.state.plugins.find((p) => p.key.startsWith('md-source$'));
const put = (from, to, quiet) => {
  const tr = view.state.tr.setSelection(from === to ? Selection.near(view.state.doc.resolve(from)) : Selection.between(view.state.doc.resolve(from), view.state.doc.resolve(to)));
  if (quiet) tr.setMeta(regions, { suspend: true });
  view.dispatch(tr);
};
const shown = () => editor.shownDocument();
put(view.state.doc.content.size, view.state.doc.content.size, true);
put(0, 0, true);
const doc = view.state.doc;
if (!doc.eq(shown())) return { error: 'a source region stays open away from the caret' };
const blocks = editable(doc);
const texts = blocks.map((b) => blockText(b.node));
// The block before each editable one in document order, among all blocks without blocks inside
// (code, rules, HTML, math, tables' cells): a join is judged only after an editable text block.
const leaves = [];
doc.descendants((node, pos) => {
  if (node.isTextblock || node.isLeaf || inCell(node)) { leaves.push(pos); return false; }
  return true;
});
const afterEditable = blocks.map((b, i) => i > 0 && leaves[leaves.indexOf(b.pos) - 1] === blocks[i - 1].pos);
// The inline node at each offset of a block's text, and its marks.
const charAt = (node, k) => {
  let found = null;
  node.forEach((child, at) => { if (at <= k && k < at + child.nodeSize) found = child; });
  return found;
};
const sameMarks = (a, b) => a && b && a.marks.length === b.marks.length && a.marks.every((m) => m.isInSet(b.marks));
const SIMPLE = /^[\\p{L}\\p{N} ,.;:!?'"()-]$/u;
// Places for each kind: [block index, offset, end].
const places = [];
blocks.forEach((b, i) => {
  const t = texts[i];
  const n = b.node;
  const inItem = b.parent.type.name === 'list_item' && b.parent.firstChild === n;
  const simple = (k) => k >= 0 && k < t.length && SIMPLE.test(t[k]) && charAt(n, k)?.isText;
  // Between two characters of the same formatting (or plain), away from its edges.
  const inside = (k) => simple(k - 1) && simple(k) && sameMarks(charAt(n, k - 1), charAt(n, k));
  if (kind === 'enter') {
    if (t.length === 0 || /^\\s*(\\||\\$\\$|<|\`\`\`|~~~)/.test(t)) return;
    for (let k = 1; k < t.length; k++) if (inside(k)) places.push([i, k]);
  } else if (kind === 'backspace') {
    for (let k = 2; k < t.length; k++) if (inside(k - 1) && inside(k)) places.push([i, k]);
  } else if (kind === 'delete') {
    for (let k = 1; k < t.length - 1; k++) if (inside(k) && inside(k + 1)) places.push([i, k]);
  } else if (kind === 'item-delete') {
    if (inItem && t.length > 1 && simple(0) && simple(1) && charAt(n, 0).marks.length === 0) places.push([i, 0]);
  } else if (kind === 'join') {
    if (afterEditable[i] && t.length > 0 && simple(0) && charAt(n, 0).marks.length === 0) places.push([i, 0]);
  } else if (kind === 'word') {
    for (let k = 1; k < t.length; k++) if (inside(k) && t[k - 1] !== ' ' && t[k] !== ' ') places.push([i, k]);
  } else if (kind === 'over') {
    const re = /[A-Za-z]{2,}/g;
    for (let m; (m = re.exec(t)); ) {
      const [a, e] = [m.index, m.index + m[0].length];
      let plain = true;
      for (let k = a; k < e; k++) if (!charAt(n, k)?.isText || charAt(n, k).marks.length > 0) plain = false;
      if (plain) places.push([i, a, e]);
    }
  }
});
if (places.length === 0) return { skip: true };
const [index, offset, end = offset] = places[Math.floor(pick * places.length)];
const block = blocks[index];
// The block's extent in the loaded text, and that of the blocks a join or a split reaches.
const body = editor.saveBaseText();
const offsetAt = (pos) => { put(pos, pos, true); return editor.caretInSource(body).offset; };
const extent = (b) => [offsetAt(b.pos + 1), offsetAt(b.pos + 1 + b.node.content.size)];
const reach = [extent(block)];
if (kind === 'join') reach.push(extent(blocks[index - 1]));
const before = blockList(shown());
const start = block.pos + 1;
const context = texts[index].slice(Math.max(0, offset - 20), offset) + '|' + texts[index].slice(end, end + 20);
// A heading written with "#" shows its prefix before its text while the caret is in it.
const underlined = typeof block.node.attrs.underline === 'string' && block.node.attrs.underline !== '';
const hashes = block.node.type.name === 'heading' && !underlined ? '#'.repeat(block.node.attrs.level) : '';
// The caret as a user's stands: regions open at it.
put(start + offset, start + end, false);
return { body, texts, before, reach, index, offset, end, hashes, context, docBefore: JSON.stringify(shown().toJSON()) };
`;

// Runs in the page: the document as shown, as a block list and as the texts of its editable blocks.
const SHOWN = `
${PAGE_HELPERS}
const doc = editor.shownDocument();
// The front matter is read apart from the body: the body's blocks are compared.
const list = blockList(doc).filter((b) => b.path !== 'frontmatter');
return { list, texts: editable(doc).map((b) => blockText(b.node)), json: JSON.stringify(doc.toJSON()) };
`;

// Runs in the page: the block list a text reads as.
const READ = `
const [text] = arguments;
${PAGE_HELPERS}
return blockList(editor.parse(text));
`;

/** The body of a file as the reader takes it: no byte-order mark, LF line ends. */
const bodyText = (file) => lfText(file);

/** The body of the saved file: after the front matter the file had before, where it still starts with it. */
function bodyAfter(file, body, saved) {
  const lf = bodyText(file);
  const head = lf.slice(0, lf.length - body.length);
  const now = bodyText(saved);
  return now.startsWith(head) ? now.slice(head.length) : now;
}

/** Saves with Ctrl+S, a question answered "Save Anyway"; answers the question's text, or null. */
async function save(session, path) {
  const question = await saveAnsweringAnyway(session, path);
  return question ? question.message.replace(/\s+/g, ' ').slice(0, 200) : null;
}

const dirty = (session) => waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title', 3000).then(() => true, () => false);

/** A random word with a space in it: two to four letters, a space, one to three letters. */
function wordWithSpace(next) {
  const letters = (n) => Array.from({ length: n }, () => 'abcdefghijklmnopqrstuvwxyz'[Math.floor(next() * 26)]).join('');
  return `${letters(2 + Math.floor(next() * 3))} ${letters(1 + Math.floor(next() * 3))}`;
}

/**
 * Makes `edits` random edits of the given kinds in the file at `path` (a copy the trial may change),
 * each saved, undone and saved again; answers the faults (each with its kind, edit number and what
 * reproduces it) and the count of edits made of each kind.
 */
export async function editTrial(session, path, { seed, edits, kinds = EDIT_KINDS, undo = true, name = path }) {
  const next = seededRandom(seed);
  const faults = [];
  const made = {};
  // A file that has to be put back is written under a new name: the disk watch would load the shown
  // one again at a time of its own choosing.
  let current = path;
  let copies = 0;
  await openFile(session, current);
  for (let n = 0; n < edits; n++) {
    const kind = kinds[Math.floor(next() * kinds.length)];
    const pick = next();
    const typed = kind === 'word' ? wordWithSpace(next) : kind === 'over' ? 'abcdefghijklmnopqrstuvwxyz'[Math.floor(next() * 26)] : '';
    const place = await session.execute(PLACE, kind, pick);
    if (place.error) {
      faults.push({ kind, n, fault: place.error });
      break;
    }
    if (place.skip) continue;
    made[kind] = (made[kind] ?? 0) + 1;
    const fault = (what, phase = 'save') => faults.push({ kind, phase, n, name, where: `${kind} at ${JSON.stringify(place.context)}${typed ? ` typing ${JSON.stringify(typed)}` : ''}`, fault: what });
    const file = readFileSync(current, 'utf8');
    if (kind === 'enter') await session.pressKeys(keys.ENTER);
    else if (kind === 'backspace' || kind === 'join') await session.pressKeys(keys.BACKSPACE);
    else if (kind === 'delete' || kind === 'item-delete') await session.pressKeys(DELETE);
    else await session.typeText(typed);
    if (!(await dirty(session))) {
      fault('the edit made no change');
      current = path.replace(/(\.md)?$/, `-${(copies += 1)}.md`);
      writeFileSync(current, file);
      await openFile(session, current);
      continue;
    }
    const shown = await session.execute(SHOWN);
    const question = await save(session, current);
    const saved = readFileSync(current, 'utf8');
    if (question) fault(`the save asked: ${question}`);
    // The lines of the edited blocks in the old file's LF text.
    const body = bodyText(file);
    const lead = body.length - place.body.length;
    const from = lead + Math.min(...place.reach.map((r) => r[0]));
    const to = lead + Math.max(...place.reach.map((r) => r[1]));
    const wrong = judgeEdit({
      edit: { kind, index: place.index, offset: place.offset, end: place.end, typed, hashes: place.hashes },
      texts: place.texts,
      shownTexts: shown.texts,
      shown: shown.list,
      readBack: await session.execute(READ, bodyAfter(file, place.body, saved)),
      before: file,
      saved,
      lines: wholeLines(body, from, to),
    });
    if (wrong) fault(wrong);
    if (!undo) continue;
    // Undo until the document is as it was before the edit.
    let back = false;
    for (let z = 0; z < 8 && !back; z++) {
      await pressKeys(session, CTRL, 'z');
      back = (await session.execute(SHOWN)).json === place.docBefore;
    }
    if (!back) {
      fault('Ctrl+Z did not give back the document as it was before the edit', 'undo');
    } else if (!(await dirty(session))) {
      fault('Undo left the document unmodified', 'undo');
    } else {
      const asked = await save(session, current);
      if (asked) fault(`the save after Undo asked: ${asked}`, 'undo');
      const undone = judgeUndo(file, readFileSync(current, 'utf8'));
      if (undone) fault(undone, 'undo');
    }
    // The next edit starts from the file as it was, as the program shows it.
    if (readFileSync(current, 'utf8') !== file || !back) {
      current = path.replace(/(\.md)?$/, `-${(copies += 1)}.md`);
      writeFileSync(current, file);
      await openFile(session, current);
    }
  }
  return { faults, made };
}
