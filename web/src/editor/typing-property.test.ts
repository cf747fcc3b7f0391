import { TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, describe, it } from 'vitest';
import type { Editor } from './editor';
import { corpus, pick, runSaveTrials, seededRandom, trialSeed } from './test-trials';
import { makeEditor } from './test-editor';
import { pressKey, typeText } from './test-typing';

// Random typing over the save engine's corpus with the typing rules at work: Markdown typed into a
// random text block (links, marks, tasks, pairs), or a whole-line construct typed on a new line and
// closed with Enter. Every save must read back as the shown document and keep the blocks around
// the edited one as they were loaded.

const SEED = trialSeed(20261214);

const SNIPPETS = [' https://e.x/a ', ' www.e.x.', ' [l](https://e.x/)', ' <https://e.x/>', ' ~~gone~~', ' (pair)', ' "q"', " don't", ' $x$', ' a@b.co '];
const LINES = ['## Head', '```js title', '~~~', '---', '***', '|a|b|', '| # a | b |', '$$', '<div>', '[toc]', '- [ ] task', '1. [x] done', '> ## quoted'];

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: { inlineMath: true, toc: true, autoPairMarkdown: false } });
});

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

describe(`random typing with the typing rules over the corpus (seed ${SEED})`, () => {
  it.each(corpus)('%s', async (_name, text) => {
    const next = seededRandom(SEED + text.length);
    await runSaveTrials(editor, text, next, (k) => {
      const name = typeInto(next, k);
      return name === null ? null : { name, touched: [k, k] };
    });
  });
});
