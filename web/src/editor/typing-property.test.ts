import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { nodesEqual } from './equality';
import { bodyOf } from './frontmatter';
import { normaliseForSave, trimTrailingEmptyParagraphs } from './save/normalise';
import { planText } from './save/save-helpers';
import { makeEditor } from './test-editor';
import { pressKey, typeText } from './test-typing';

// Random typing over the save engine's corpus with the typing rules at work: Markdown typed into a
// random text block (links, marks, tasks, pairs), or a whole-line construct typed on a new line and
// closed with Enter. Every save must read back as the shown document and keep the blocks around
// the edited one as they were loaded.

const SEED = process.env['SAVE_PROPERTY_SEED'] ? Number(process.env['SAVE_PROPERTY_SEED']) : 20261214;
const TRIALS = process.env['SAVE_PROPERTY_TRIALS'] ? Number(process.env['SAVE_PROPERTY_TRIALS']) : 8;

const dir = join(__dirname, 'save', 'fixtures');
const files = readdirSync(dir)
  .filter((name) => name.endsWith('.md'))
  .sort()
  .map((name) => [name, readFileSync(join(dir, name), 'utf8')] as const);

const SNIPPETS = [' https://e.x/a ', ' www.e.x.', ' [l](https://e.x/)', ' <https://e.x/>', ' ~~gone~~', ' (pair)', ' "q"', " don't", ' $x$', ' a@b.co '];
const LINES = ['## Head', '```js title', '~~~', '---', '***', '|a|b|', '| # a | b |', '$$', '<div>', '[toc]', '- [ ] task', '1. [x] done', '> ## quoted'];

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
  editor = await makeEditor({ settings: { inlineMath: true, toc: true, autoPairMarkdown: false } });
});

function pick<T>(next: () => number, list: readonly T[]): T {
  return list[Math.floor(next() * list.length)]!;
}

/** Types into top-level block k; answers a label, or null when the block offers no text block. */
function typeInto(next: () => number, k: number): string | null {
  const view = editor.view();
  const doc = view.state.doc;
  let start = 0;
  for (let i = 0; i < k; i++) start += doc.child(i).nodeSize;
  const block = doc.child(k);
  const spots: number[] = [];
  if (block.isTextblock && !block.type.spec.code) spots.push(start);
  block.descendants((node, pos) => {
    if (node.isTextblock && !node.type.spec.code) spots.push(start + 1 + pos);
    return !node.isTextblock;
  });
  if (spots.length === 0) return null;
  const spot = spots[Math.floor(next() * spots.length)]!;
  const node = view.state.doc.nodeAt(spot)!;
  const end = spot + 1 + node.content.size;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, end)));
  if (next() < 0.5) {
    const snippet = pick(next, SNIPPETS);
    typeText(view, snippet);
    return `typed ${JSON.stringify(snippet)}`;
  }
  // A new line after this text block, the construct typed on it, then Enter.
  pressKey(view, 'Enter');
  const line = pick(next, LINES);
  typeText(view, line);
  pressKey(view, 'Enter');
  return `line ${JSON.stringify(line)} + Enter`;
}

function readsBackAs(text: string, doc: ProseNode): boolean {
  const read = editor.parse(text);
  if (read.childCount !== doc.childCount) return false;
  for (let i = 0; i < doc.childCount; i++) if (!nodesEqual(read.child(i), doc.child(i))) return false;
  return true;
}

describe(`random typing with the typing rules over the corpus (seed ${SEED})`, () => {
  it.each(files)('%s', async (_name, text) => {
    const next = random(SEED + text.length);
    let done = 0;
    for (let trial = 0; done < TRIALS && trial < TRIALS * 5; trial++) {
      await editor.setMarkdown(text);
      const base = editor.saveBase();
      const nodes = base.map!.root.children!;
      const k = Math.floor(next() * nodes.length);
      const edit = typeInto(next, k);
      if (!edit) continue;
      done++;
      const label = `${edit} in block ${k + 1} (trial ${trial})`;
      const expected = trimTrailingEmptyParagraphs(base.doc, normaliseForSave(base.doc, bodyOf(editor.shownDocument())));
      const plan = editor.prepareSave();
      if (plan.kind !== 'spliced') {
        expect(plan.mismatch === null, label).toBe(readsBackAs(plan.markdown, expected));
        continue;
      }
      const written = planText(editor, plan);
      expect(readsBackAs(written, expected), `${label}: ${JSON.stringify(written)}`).toBe(true);
      if (plan.fallbacks.length > 0) continue;
      const from = k > 0 ? nodes[k - 1]!.to : 0;
      const to = k + 1 < nodes.length ? nodes[k + 1]!.from : text.length;
      const kept = written.length >= from + text.length - to && written.startsWith(text.slice(0, from)) && written.endsWith(text.slice(to));
      expect(kept, `${label}: only block ${k + 1} may change: ${JSON.stringify(written)}`).toBe(true);
    }
    expect(done).toBeGreaterThan(0);
  }, 60_000);
});
