// The source view's Markdown parse through edits. CodeMirror's language package is patched so that
// a change in a long text parses nothing on the spot (the background parse catches up); the tree it
// reaches must still be the one a fresh parse of the same text gives, and a short text must still
// be parsed whole at each change.
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { ensureSyntaxTree, syntaxTree } from '@codemirror/language';
import { EditorState } from '@codemirror/state';
import { afterEach, describe, expect, it, vi } from 'vitest';

const block = [
  '# Heading with *emphasis*',
  '',
  'A paragraph with **strong** text, `code`, a [link](https://example.com) and ~~struck~~ words.',
  '',
  '- item one',
  '- item two with _emphasis_',
  '  continued line',
  '',
  '```js',
  'const value = "text";',
  '```',
  '',
  '> a quote',
  '> over two lines',
  '',
  '| a | b |',
  '| - | - |',
  '| 1 | 2 |',
  '',
].join('\n');

const textOf = (length: number): string => block.repeat(Math.ceil(length / block.length));

function stateOf(text: string): EditorState {
  return EditorState.create({ doc: text, extensions: [markdown({ base: markdownLanguage, addKeymap: false })] });
}

const fullTree = (state: EditorState): string => {
  const tree = ensureSyntaxTree(state, state.doc.length, 60_000);
  if (!tree) throw new Error('the parse did not finish');
  return tree.toString();
};

describe('the Markdown parse after edits', () => {
  // The parse on the spot has a time budget; with the clock held still, what it does within the
  // budget does not hang on how busy the machine is.
  afterEach(() => vi.useRealTimers());

  it.each([
    ['a long text, parsed again in the background', 400_000, false],
    ['a short text, parsed on the spot', 5_000, true],
  ])('%s', (_name, length, onTheSpot) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    let state = stateOf(textOf(length));
    fullTree(state);
    // Edits that change the structure: a fence opened and closed, a heading, text typed and deleted.
    const edits = [
      (doc: number) => ({ from: Math.floor(doc / 2), insert: '\n```\nopened' }),
      (doc: number) => ({ from: Math.floor(doc / 3), insert: 'typed **bold' }),
      (doc: number) => ({ from: Math.floor(doc / 2) + 3, insert: '\n```\n' }),
      (doc: number) => ({ from: 10, to: 40 }),
      (doc: number) => ({ from: doc, insert: '\n## End heading\n' }),
    ];
    for (const edit of edits) {
      state = state.update({ changes: edit(state.doc.length) }).state;
      expect(syntaxTree(state).length === state.doc.length).toBe(onTheSpot);
    }
    expect(fullTree(state)).toBe(fullTree(stateOf(state.doc.toString())));
  });
});
