import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Selection, TextSelection } from '@milkdown/kit/prose/state';
import { canJoin, canSplit } from '@milkdown/kit/prose/transform';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { nodesEqual } from '../equality';
import { bodyOf } from '../frontmatter';
import { makeEditor } from '../test-editor';
import { normaliseForSave, trimTrailingEmptyParagraphs } from './normalise';
import { planText } from './save-helpers';

// Random edits over a corpus of real-looking files, with source regions opened at the caret and
// closed again: a spliced plan must read back as the shown document and leave every block outside
// the edited ones as it was loaded. The seed and the
// number of trials can be set from outside for longer runs.

const SEED = process.env['SAVE_PROPERTY_SEED'] ? Number(process.env['SAVE_PROPERTY_SEED']) : 20240611;
const TRIALS = process.env['SAVE_PROPERTY_TRIALS'] ? Number(process.env['SAVE_PROPERTY_TRIALS']) : 8;

const dir = join(__dirname, 'fixtures');
const files = readdirSync(dir)
  .filter((name) => name.endsWith('.md'))
  .sort()
  .map((name) => [name, readFileSync(join(dir, name), 'utf8')] as const);

function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

interface Edit {
  name: string;
  /** Top-level blocks the edit touched. */
  touched: [number, number];
}

/** One random edit inside top-level block k; null when the block offers no place for it. */
function randomEdit(next: () => number, k: number): Edit | null {
  const view = editor.view();
  const doc = view.state.doc;
  let start = 0;
  for (let i = 0; i < k; i++) start += doc.child(i).nodeSize;
  const block = doc.child(k);
  const spots: Array<{ pos: number; node: ProseNode; parent: ProseNode }> = [];
  if (block.isTextblock) spots.push({ pos: start, node: block, parent: doc });
  block.descendants((node, pos, parent) => {
    if (node.isTextblock) spots.push({ pos: start + 1 + pos, node, parent: parent! });
    return true;
  });
  if (spots.length === 0) return null;
  const spot = spots[Math.floor(next() * spots.length)]!;
  const size = spot.node.content.size;
  const at = spot.pos + 1 + Math.floor(next() * (size + 1));
  const code = spot.node.type.spec.code === true || spot.node.type.name === 'code_block';
  const inCell = spot.parent.type.name === 'table_cell' || spot.parent.type.name === 'table_header';
  const words = ['new', 'edit', 'x', 'more words', 'Zed'];
  const tr = view.state.tr;
  const kind = Math.floor(next() * 6);
  if (kind === 5) return randomCommand(next, k, spot.pos + 1, size);
  let name: string;
  let touched: [number, number] = [k, k];
  if (kind === 1 && size > 0) {
    const from = spot.pos + 1 + Math.floor(next() * size);
    const to = Math.min(spot.pos + 1 + size, from + 1 + Math.floor(next() * 3));
    tr.delete(from, to);
    name = 'delete';
  } else if (kind === 2 && !code && !inCell && canSplit(tr.doc, at)) {
    tr.split(at);
    name = 'split';
  } else if (kind === 3 && k + 1 < doc.childCount && canJoin(tr.doc, start + block.nodeSize) && block.type === doc.child(k + 1).type && block.isTextblock) {
    tr.join(start + block.nodeSize);
    name = 'join';
    touched = [k, k + 1];
  } else if (kind === 4 && !code && size > 1) {
    const from = spot.pos + 1 + Math.floor(next() * (size - 1));
    const to = Math.min(spot.pos + 1 + size, from + 1 + Math.floor(next() * 4));
    const mark = view.state.schema.marks[next() < 0.5 ? 'strong' : 'emphasis']!;
    if (!spot.node.type.allowsMarkType(mark)) return null;
    if (view.state.doc.rangeHasMark(from, to, mark)) tr.removeMark(from, to, mark);
    else tr.addMark(from, to, mark.create());
    name = 'toggle mark';
  } else {
    tr.insertText(words[Math.floor(next() * words.length)]!, at);
    name = 'type';
  }
  if (!tr.docChanged) return null;
  view.dispatch(tr);
  return { name, touched };
}

/**
 * Puts the caret at a random place of top-level block k, which opens the source region there when
 * the place is formatted text, an inline element or a heading.
 */
function placeCaret(next: () => number, k: number): void {
  const view = editor.view();
  const doc = view.state.doc;
  let start = 0;
  for (let i = 0; i < k; i++) start += doc.child(i).nodeSize;
  const places: number[] = [];
  doc.child(k).descendants((node, pos) => {
    if (node.isTextblock && !node.type.spec.code) for (let i = 0; i <= node.content.size; i++) places.push(start + 2 + pos + i);
    return !node.isTextblock;
  });
  if (doc.child(k).isTextblock && !doc.child(k).type.spec.code) for (let i = 0; i <= doc.child(k).content.size; i++) places.push(start + 1 + i);
  if (places.length === 0) return;
  const pos = places[Math.floor(next() * places.length)]!;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
}

const COMMANDS = [
  'format.strong',
  'format.emphasis',
  'format.underline',
  'format.code',
  'format.strike',
  'format.clear',
  'format.link',
  'paragraph.heading1',
  'paragraph.heading3',
  'paragraph.paragraph',
  'paragraph.headingUp',
  'paragraph.headingDown',
  'paragraph.codeBlock',
  'paragraph.quote',
  'paragraph.orderedList',
  'paragraph.bulletList',
  'paragraph.indent',
  'paragraph.outdent',
];

/** A random format command on a caret or a range inside the text block at `start` (content size `size`). */
function randomCommand(next: () => number, k: number, start: number, size: number): Edit | null {
  const view = editor.view();
  const anchor = start + Math.floor(next() * (size + 1));
  const head = next() < 0.5 ? anchor : Math.min(start + size, anchor + Math.floor(next() * 6));
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, anchor, head)));
  const id = COMMANDS[Math.floor(next() * COMMANDS.length)]!;
  const before = view.state.doc;
  if (!editor.runCommand(id) || view.state.doc.eq(before)) return null;
  // Block commands may join the block with a list or quote beside it.
  return { name: id, touched: id.startsWith('paragraph.') ? [Math.max(0, k - 1), k + 1] : [k, k] };
}

function readsBackAs(text: string, doc: ProseNode): boolean {
  const read = editor.parse(text);
  if (read.childCount !== doc.childCount) return false;
  for (let i = 0; i < doc.childCount; i++) if (!nodesEqual(read.child(i), doc.child(i))) return false;
  return true;
}

describe(`random edits over the corpus (seed ${SEED})`, () => {
  it.each(files)('%s', async (_name, text) => {
    const next = random(SEED + text.length);
    let done = 0;
    for (let trial = 0; done < TRIALS && trial < TRIALS * 5; trial++) {
      await editor.setMarkdown(text);
      const view = editor.view();
      view.dom.dispatchEvent(new FocusEvent('focus'));
      const base = editor.saveBase();
      const nodes = base.map!.root.children!;
      const k = Math.floor(next() * nodes.length);
      // Regions open at the caret before the edit; half the time the caret leaves the block after
      // it, which closes them, else the save sees them open.
      placeCaret(next, k);
      const edit = randomEdit(next, k);
      if (!edit) continue;
      if (next() < 0.5) view.dispatch(view.state.tr.setSelection(Selection.atStart(view.state.doc)));
      done++;
      const label = `${edit.name} in block ${k + 1} (trial ${trial})`;
      const expected = trimTrailingEmptyParagraphs(base.doc, normaliseForSave(base.doc, bodyOf(editor.shownDocument())));
      const plan = editor.prepareSave();
      if (plan.kind !== 'spliced') {
        // A full plan says whether its text reads back; it never claims a false match.
        expect(plan.mismatch === null, label).toBe(readsBackAs(plan.markdown, expected));
        continue;
      }
      const written = planText(editor, plan);
      expect(readsBackAs(written, expected), `${label}: ${JSON.stringify(written)}`).toBe(true);
      if (plan.fallbacks.length > 0) continue;
      // The text before the block ahead of the edit and after the block behind it stays; where an
      // insertion lies between those is left open (its first character may match the next block's).
      const [first, last] = edit.touched;
      const from = first > 0 ? nodes[first - 1]!.to : 0;
      const to = last + 1 < nodes.length ? nodes[last + 1]!.from : text.length;
      const kept = written.length >= from + text.length - to && written.startsWith(text.slice(0, from)) && written.endsWith(text.slice(to));
      expect(kept, `${label}: only blocks ${first + 1} to ${last + 1} may change: ${JSON.stringify(written)}`).toBe(true);
    }
    expect(done).toBeGreaterThan(0);
  });
});
