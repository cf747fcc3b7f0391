import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import { expect, it } from 'vitest';
import { makeEditor, posOf } from './test-editor';

// The editor must not keep the documents of earlier states: a cache that held, for each document,
// the one before it kept every version of a long document in memory as the user typed.

setFlagsFromString('--expose-gc');
const collect = runInNewContext('gc') as () => void;

it('lets the documents of earlier states go as the user types', async () => {
  const editor = await makeEditor();
  await editor.setMarkdown(Array.from({ length: 80 }, (_, i) => `Paragraph ${i} with **bold** words.`).join('\n\n'));
  const view = editor.view();
  view.dom.dispatchEvent(new FocusEvent('focus'));
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, posOf(view.state.doc, 'with', 0, 40))));
  const early: Array<WeakRef<ProseNode>> = [];
  for (let i = 0; i < 30; i++) {
    early.push(new WeakRef(view.state.doc));
    view.dispatch(view.state.tr.insertText('x'));
  }
  // The first is the document as loaded, which the save keeps as its base; the history and the
  // editor's caches may keep the last few; the typed versions in between are gone.
  for (let round = 0; round < 3; round++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    collect();
  }
  expect(early[0]!.deref()).toBeDefined();
  expect(early.slice(1, 20).filter((ref) => ref.deref() !== undefined)).toHaveLength(0);
});
