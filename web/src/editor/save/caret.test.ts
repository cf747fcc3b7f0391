import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { positionAtSourceOffset, sourceOffsetAt } from './caret';
import { flatSourceMap } from './source-map';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

/** The document position right after the n-th occurrence of a text in the document's text nodes. */
function after(text: string, n = 0): number {
  const hits: number[] = [];
  editor.view().state.doc.descendants((node, pos) => {
    if (node.isText) {
      let at = node.text!.indexOf(text);
      while (at >= 0) {
        hits.push(pos + at + text.length);
        at = node.text!.indexOf(text, at + 1);
      }
    }
    return true;
  });
  if (hits[n] === undefined) throw new Error(`no ${text}`);
  return hits[n]!;
}

/** A text with "‸" marking an offset: the text without it and the offset. */
function marked(text: string): [string, number] {
  const at = text.indexOf('‸');
  return [text.replace('‸', ''), at];
}

async function load(text: string): Promise<void> {
  await editor.setMarkdown(text);
}

const base = () => editor.saveBase();

// A caret after a text in the document maps to the marked offset.
const toText: Array<[string, string, string, number]> = [
  ['plain text', 'Some ‸words here\n', 'Some ', 0],
  ['inside bold: the start of its source', 'Some ‸**bold** text\n', 'bo', 0],
  ['at the end of bold: its end', 'Some **bold**‸ text\n', 'bold', 0],
  ['inside a literal address: its start', 'See ‸https://a.example/x now\n', 'https://a.ex', 0],
  ['after a literal address: its end', 'See https://a.example/x‸ now\n', 'https://a.example/x', 0],
  ['after an escaped character: past the escape', 'a \\*‸ b\n', 'a *', 0],
  ['after a character reference', 'x &amp;‸ y\n', 'x &', 0],
  ['third code line inside a quote', '> ```\n> l1\n> l2\n> l‸3\n> ```\n', 'l', 2],
  ['a heading with a closing sequence', '## Title‸ ##\n', 'Title', 0],
  ['a nested list item', '- a\n  - inner‸\n', 'inner', 0],
  ['a table cell', '| a | b |\n|---|---|\n| xy‸ | z |\n', 'xy', 0],
];

const toPosition: Array<[string, string, string, number]> = [
  ['blank line before a block: its start', 'One\n‸\nTwo\n', '', 1],
  ['inside a list marker: the item content start', '-‸ item\n', '', 0],
  ['inside a task box: the item content start', '- [‸ ] item\n', '', 0],
  ['early in bold source: its start', 'A **b‸old** z\n', 'A ', 0],
  ['late in bold source: its end', 'A **bold*‸* z\n', 'bold', 0],
  ['third code line inside a quote', '> ```\n> l1\n> l2\n> l‸3\n> ```\n', 'l', 2],
];

describe('caret mapping', () => {
  it.each(toText)('position to offset: %s', async (_name, source, text, n) => {
    const [plain, offset] = marked(source);
    await load(plain);
    const { doc, map } = base();
    expect(sourceOffsetAt(doc!, map!, after(text, n))).toBe(offset);
  });

  // The caret right after a line break stands on the next line, after its indentation (or after
  // the character reference that wrote the break), where a letter typed there reads back as typed.
  it.each<[string, string]>([
    ['two spaces, an indented next line', 'foo  \n     ‸bar\n'],
    ['a backslash, an indented next line', 'foo\\\n   ‸bar\n'],
    ['in a quote', '> foo  \n>    ‸bar\n'],
    ['before emphasis on the next line', 'foo  \n  ‸*bar*\n'],
    ['a line feed written as a character reference', 'foo&#10;‸&#10;bar\n'],
  ])('position after a line break to offset and back: %s', async (_name, source) => {
    const [plain, offset] = marked(source);
    await load(plain);
    const { doc, map } = base();
    const position = after('foo') + 1;
    expect(doc!.resolve(position).nodeBefore?.type.name).toBe('hardbreak');
    expect(sourceOffsetAt(doc!, map!, position)).toBe(offset);
    expect(positionAtSourceOffset(doc!, map!, offset)).toBe(position);
  });

  it.each(toPosition)('offset to position: %s', async (_name, source, text, n) => {
    const [plain, offset] = marked(source);
    await load(plain);
    const { doc, map } = base();
    const expected = text === '' ? (() => {
      // The start of the n-th paragraph's content.
      const starts: number[] = [];
      doc!.descendants((node, pos) => {
        if (node.type.name === 'paragraph') starts.push(pos + 1);
        return true;
      });
      return starts[n]!;
    })() : after(text, n);
    // Positions before a block resolve to the start of its content.
    const got = positionAtSourceOffset(doc!, map!, offset);
    expect(got === expected || doc!.resolve(got).nodeAfter?.isTextblock && got + 1 === expected).toBe(true);
  });

  it('plain paragraphs map every position there and back', async () => {
    await load('First line\nsecond line\n\nThird *x* para\n');
    const { doc, map } = base();
    doc!.descendants((node, pos) => {
      if (node.isText && node.marks.length === 0) {
        for (let p = pos; p <= pos + node.nodeSize; p++) {
          expect(positionAtSourceOffset(doc!, map!, sourceOffsetAt(doc!, map!, p))).toBe(p);
        }
      }
      return true;
    });
  });

  it('an empty or unmapped map gives 0 both ways', async () => {
    await load('   \n');
    const { doc, map } = base();
    expect(map!.empty).toBe(true);
    expect(sourceOffsetAt(doc!, map!, 1)).toBe(0);
    expect(positionAtSourceOffset(doc!, map!, 2)).toBe(0);
    await load('Alpha\n\nBeta\n');
    const flat = flatSourceMap('Alpha\n\nBeta\n');
    expect(sourceOffsetAt(base().doc!, flat, 8)).toBe(0);
    expect(positionAtSourceOffset(base().doc!, flat, 8)).toBe(0);
  });

  it('the editor carries the caret into the source text and back', async () => {
    await editor.setMarkdown('Intro\n\n> quoted **bold** words\n', { fence: '---', text: 'title: x' });
    const view = editor.view();
    const at = after('quoted ');
    const { TextSelection } = await import('@milkdown/kit/prose/state');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    const body = 'Intro\n\n> quoted **bold** words\n';
    expect(editor.caretInSource(body)).toEqual({ part: 'body', offset: body.indexOf('**bold**') });
    editor.setCaretFromSource(body, 'body', body.indexOf('words') + 2);
    expect(view.state.selection.head).toBe(after('wo'));
  });
});
