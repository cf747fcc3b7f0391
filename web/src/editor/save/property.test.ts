import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Selection, TextSelection } from '@milkdown/kit/prose/state';
import { canJoin, canSplit } from '@milkdown/kit/prose/transform';
import { beforeAll, describe, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { corpus, runSaveTrials, seededRandom, trialSeed, type TrialEdit } from '../test-trials';

// Random edits over a corpus of real-looking files, with source regions opened at the caret and
// closed again: a spliced plan must read back as the shown document and leave every block outside
// the edited ones as it was loaded.

const SEED = trialSeed(20240611);

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** One random edit inside top-level block k; null when the block offers no place for it. */
function randomEdit(next: () => number, k: number): TrialEdit | null {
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
function randomCommand(next: () => number, k: number, start: number, size: number): TrialEdit | null {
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

describe(`random edits over the corpus (seed ${SEED})`, () => {
  it.each(corpus)('%s', async (_name, text) => {
    const next = seededRandom(SEED + text.length);
    await runSaveTrials(editor, text, next, (k) => {
      const view = editor.view();
      view.dom.dispatchEvent(new FocusEvent('focus'));
      // Regions open at the caret before the edit; half the time the caret leaves the block after
      // it, which closes them, else the save sees them open.
      placeCaret(next, k);
      const edit = randomEdit(next, k);
      if (edit && next() < 0.5) view.dispatch(view.state.tr.setSelection(Selection.atStart(view.state.doc)));
      return edit;
    });
  });
});
