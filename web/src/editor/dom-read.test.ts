import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { makeEditor } from './test-editor';

// What the browser leaves in the DOM after a key is read back into the document: a text block whose
// text holds a line feed (a code span over two lines) keeps it.

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

describe('a letter the browser typed into the DOM', () => {
  it.each<[string, string, string, string, string]>([
    // [what, the block, the DOM text it is typed into, as it becomes, the block's text after]
    ['inside a code span over two lines', 'x `foo\nbar` y', 'foo\nbar', 'foo\nbaQr', 'x foo\nbaQr y'],
    ['before a code span over two lines', 'x `foo\nbar` y', 'x ', 'xQ ', 'xQ foo\nbar y'],
  ])('%s', async (_what, block, from, to, after) => {
    await editor.setMarkdown(`A\n\n${block}\n`);
    const view = editor.view();
    const walker = document.createTreeWalker(view.dom, NodeFilter.SHOW_TEXT);
    let node: Text | null = null;
    while (!node && walker.nextNode()) if ((walker.currentNode as Text).data === from) node = walker.currentNode as Text;
    expect(node, `the DOM text ${JSON.stringify(from)}`).not.toBeNull();
    node!.data = to;
    document.getSelection()!.collapse(node, to.indexOf('Q') + 1);
    (view as unknown as { domObserver: { flush: () => void } }).domObserver.flush();
    expect(view.state.doc.child(1).textContent).toBe(after);
  });
});
