import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor/editor';
import { yieldToPage } from '../editor/core/next-frame';
import { plainTextOf } from '../editor/read/plain-text';
import { makeEditor } from '../editor/test-editor';
import { countText, wordCountText } from './count-text';
import { countedInSlices, createStatusBar } from './status-bar';
import { waitFor } from '../test-wait';

// The word count of a long document just opened: its blocks have no figures yet, and counting them
// all in one task would hold the page.

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

const text = Array.from({ length: 60 }, (_, i) => `## Part ${i}\n\nSome words of part ${i}, and *more*.\n\n- item ${i}\n`).join('\n');

function blocksOf(doc: ProseNode): ProseNode[] {
  const list: ProseNode[] = [];
  doc.forEach((block) => list.push(block));
  return list;
}

describe('counting the blocks of a document', () => {
  it('yields to the page between slices where the slices ask, and counts every block once', async () => {
    const blocks = blocksOf(editor.parse(text));
    let asked = 0;
    let ran = 0;
    const ticking = setInterval(() => ran++, 0);
    try {
      const counting = countedInSlices(blocks, 0, () => (++asked % 10 === 0 ? yieldToPage() : null));
      expect(counting).not.toBeNull();
      await counting;
      expect(asked).toBe(blocks.length);
      expect(ran).toBeGreaterThan(0);
      // Counted now: another count asks nothing further of the page.
      expect(countedInSlices(blocks, 0, () => yieldToPage())).toBeNull();
    } finally {
      clearInterval(ticking);
    }
  });

  it('shows the same figures as counting the whole plain text at once', async () => {
    const doc = editor.parse(text);
    const parent = document.createElement('div');
    document.body.append(parent);
    const bar = createStatusBar(parent, { plainText: () => ({ text: '', selection: false }), plainTextBlocks: () => blocksOf(doc), readDocument: async () => doc, onChange: () => undefined }, () => undefined, () => 1);
    try {
      const words = countText(blocksOf(doc).map(plainTextOf).join('\n\n')).words;
      await waitFor(() => expect(parent.querySelector('.status-words')?.textContent).toBe(wordCountText(words, false)));
    } finally {
      bar.destroy();
      parent.remove();
    }
  });
});
