import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { nodesEqual } from './core/equality';
import { planText } from './test-save';
import { makeEditor } from './test-editor';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: {} });
});

/** Loads a document, puts the typed text as the first paragraph's content, and writes it. */
async function writeTyped(loaded: string, typed: string): Promise<{ written: string; doc: ProseNode }> {
  await editor.setMarkdown(loaded);
  const view = editor.view();
  const first = view.state.doc.firstChild!;
  view.dispatch(view.state.tr.insertText(typed, 1, first.nodeSize - 1));
  return { written: editor.getMarkdown(), doc: view.state.doc };
}

function firstParagraphOf(written: string): string {
  return written.split('\n\n')[0]!.trimEnd();
}

describe('"<" after a literal address', () => {
  // A loaded text and how it is written: the "<" stays plain where no tag can form, since an
  // escaping backslash would be read as part of the address.
  it.each([
    ['a "<" ending a www address', 'www.example.com/he<lp\n', 'www.example.com/he<lp\n'],
    ['a "<" ending an http address', 'see https://example.com/x<y here\n', 'see https://example.com/x<y here\n'],
    ['a "<" that a later ">" in the text could close', 'https://example.com\\<b>x\n', 'https://example.com\\<b>x\n'],
    ['a "<" after white space', 'https://example.com \\<b\n', 'https://example.com \\<b\n'],
    ['a "<" with no address before it', 'plain \\<b\n', 'plain \\<b\n'],
    ['a "<" after a mail address', 'me@example.com<x\n', 'me@example.com<x\n'],
  ])('%s', async (_name, source, expected) => {
    await editor.setMarkdown(source);
    const written = editor.getMarkdown();
    expect(written).toBe(expected);
    expect(nodesEqual(editor.parse(written), editor.view().state.doc)).toBe(true);
  });

  // Typed text holds no link marks; what is written must read back as the same text.
  it.each([
    ['an address, a space and a link-like text', 'www.example.com [a](b) more'],
    ['a "<" right after an address', 'www.example.com/he<lp'],
  ])('writes typed %s so that it reads back as the same text', async (_name, typed) => {
    const { written } = await writeTyped('x\n', typed);
    const back = editor.parse(written).firstChild!;
    expect(back.textContent).toBe(typed);
    back.descendants((node) => {
      expect(node.type.name).toBe('text');
      expect(node.marks.map((mark) => mark.type.name).filter((name) => name !== 'link')).toEqual([]);
      return true;
    });
  });
});

describe('footnote-like text', () => {
  // The document loaded, the text typed into its first paragraph, and that paragraph as written.
  it.each([
    ['no footnotes in the document', 'x\n', 'a [^x] b', 'a [^x] b'],
    ['a label the document does not define', 'x\n\n[^y]: note\n', 'a [^x] b', 'a [^x] b'],
    ['text that also holds an address', 'x\n', 'www.example.com [^x]', 'www.example.com \\[^x]'],
    ['a label with an underscore', 'x\n', 'a [^note_1] b', 'a [^note_1] b'],
    ['a label of letters outside ASCII', 'x\n', 'a [^Ünï] b', 'a [^Ünï] b'],
    ['an undefined label beside a defined one', 'x\n\n[^y]: note\n', '[^note_1] b', '[^note_1] b'],
    ['a label holding an emphasis marker', 'x\n', '*a [^a*b]', '\\*a [^a\\*b]'],
    ['a label holding a code fence', 'x\n', 'a [^a`b] `c', 'a [^a\\`b] \\`c'],
  ])('%s', async (_name, loaded, typed, expected) => {
    const { written, doc } = await writeTyped(loaded, typed);
    expect(firstParagraphOf(written)).toBe(expected);
    const back = editor.parse(written);
    expect(back.firstChild!.textContent).toBe(typed);
    // Text written as typed reads back as plain text, not as a footnote reference.
    expect(back.firstChild!.childCount === 1 || expected !== typed).toBe(true);
    if (expected === typed) expect(nodesEqual(back, doc)).toBe(true);
  });

  // Text of a label the document defines becomes a reference (away from the caret), written as one.
  it.each([
    ['a label the document defines', 'x\n\n[^x]: note\n', 'a [^x] b', ['x']],
    ['a defined label in other letter case', 'x\n\n[^X]: note\n', 'a [^x] b', ['x']],
    ['only the defined one of two labels', 'x\n\n[^x]: note\n', '[^x] and [^z]', ['x']],
    ['a defined label with an underscore', 'x\n\n[^note_1]: note\n', 'a [^note_1] b', ['note_1']],
    ['a defined label outside ASCII in other letter case', 'x\n\n[^ünï]: note\n', 'a [^ÜNÏ] b', ['ÜNÏ']],
  ])('%s', async (_name, loaded, typed, labels) => {
    const { written } = await writeTyped(loaded, typed);
    expect(firstParagraphOf(written)).toBe(typed);
    const found: string[] = [];
    editor.parse(written).firstChild!.descendants((node) => {
      if (node.type.name === 'footnote_reference') found.push(String(node.attrs['label']));
    });
    expect(found).toEqual(labels);
  });

  it.each([
    ['an image-like "![^x]"', '![^x] b'],
    ['a link-like "[^x](y)"', '[^x](y) b'],
    ['a definition-like "[^x]:"', '[^x]: b'],
  ])('leaves %s to the writer\'s own escaping', async (_name, typed) => {
    const { written } = await writeTyped('x\n', typed);
    expect(editor.parse(written).firstChild!.textContent).toBe(typed);
    expect(firstParagraphOf(written)).not.toBe(typed);
  });
});

describe('tildes in text', () => {
  // A "~" is escaped only where the reader would take it as strikethrough (two) or, with subscript
  // on, as subscript (one that pairs). Each case: the subscript setting, the text typed into the
  // first paragraph (or loaded, when it holds markup), and that paragraph as written.
  const editors = new Map<boolean, Editor>();
  const editorWith = async (subscript: boolean): Promise<Editor> => {
    if (!editors.has(subscript)) editors.set(subscript, await makeEditor({ settings: { subscript } }));
    return editors.get(subscript)!;
  };

  it.each([
    ['a lone tilde in bold, subscript off', false, 'loaded', 'Run took **~40 s total**.', 'Run took **~40 s total**.'],
    ['a lone tilde in bold, subscript on', true, 'loaded', 'Run took **~40 s total**.', 'Run took **~40 s total**.'],
    ['two approximate numbers, subscript on', true, 'typed', 'a ~40 and ~50 b', 'a ~40 and ~50 b'],
    ['single tildes around a word, subscript off', false, 'typed', 'a ~x~ b', 'a ~x~ b'],
    ['single tildes around a word, subscript on', true, 'typed', 'a ~x~ b', 'a \\~x\\~ b'],
    ['a tilde that would pair with a subscript', true, 'loaded', 'a\\~b~c~ d', 'a\\~b~c~ d'],
    ['a tilde a space away from a subscript', true, 'loaded', 'a\\~b ~c~ d', 'a~b ~c~ d'],
    ['pairs of tildes around a word', false, 'typed', 'a ~~x~~ b', 'a \\~~x\\~~ b'],
    ['pairs of tildes around a word, subscript on', true, 'typed', 'a ~~x~~ b', 'a \\~\\~x\\~\\~ b'],
    ['a pair of tildes with nothing to close it', false, 'typed', 'x~~ y', 'x~~ y'],
    ['a tilde touching strikethrough', false, 'loaded', '\\~~~b~~ c', '\\~~~b~~ c'],
    ['a tilde inside a subscript', true, 'loaded', 'H~2\\~3~O', 'H~2\\~3~O'],
    ['a run of three tildes inside a line', false, 'typed', 'a ~~~ b', 'a ~~~ b'],
  ])('%s', async (_name, subscript, how, text, expected) => {
    const editor = await editorWith(subscript);
    let doc: ProseNode;
    if (how === 'typed') {
      await editor.setMarkdown('x\n');
      const view = editor.view();
      view.dispatch(view.state.tr.insertText(text, 1, view.state.doc.firstChild!.nodeSize - 1));
      doc = view.state.doc;
    } else {
      await editor.setMarkdown(`${text}\n`);
      doc = editor.view().state.doc;
    }
    const written = editor.getMarkdown();
    expect(written).toBe(`${expected}\n`);
    expect(nodesEqual(editor.parse(written), doc)).toBe(true);
  });
});

describe('"_" delimiters beside letters', () => {
  /** Puts a plain letter right after the first occurrence of a word, outside the marks around it. */
  function insertAfter(word: string, letter: string): void {
    const view = editor.view();
    let at = -1;
    view.state.doc.descendants((node, pos) => {
      if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word) + word.length;
      return at < 0;
    });
    view.dispatch(view.state.tr.insert(at, view.state.schema.text(letter)));
  }

  // A loaded text, a letter put right outside its "_" strong or emphasis, and the paragraph written:
  // "_" touching a letter cannot close or open, so the run takes "*" and reads back the same.
  it.each([
    ['a letter after strong', 'keep __bed names__ short\n', 'names', 'i', 'keep **bed names**i short'],
    ['a letter after emphasis', 'keep _bed names_ short\n', 'names', 'i', 'keep *bed names*i short'],
    ['a letter before strong', 'keep __bed names__ short\n', 'keep ', 'x', 'keep x**bed names** short'],
    ['a space after strong keeps "_"', 'keep __bed names__ short\n', 'names', ' ', 'keep __bed names__  short'],
  ])('%s', async (_name, loaded, word, letter, expected) => {
    await editor.setMarkdown(loaded);
    insertAfter(word, letter);
    expect(firstParagraphOf(editor.getMarkdown())).toBe(expected);
    // Saved, the paragraph is written so and reads back as shown, with no question to ask.
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    expect(firstParagraphOf(planText(editor, plan))).toBe(expected);
  });

  // A letter typed into a run of "_" that is partly the delimiter and partly literal: the delimiter
  // keeps its "_" and the letter is written as a reference, so the whole text reads back as shown.
  it.each([
    ['after emphasis', 'keep _bed names____ short\n', 'keep _bed names_&#x69;\\_\\_\\_ short', 'names'],
    ['after strong', 'keep __bed names___ short\n', 'keep __bed names__&#x69;\\_ short', 'names'],
    ['before emphasis', 'keep ___bed names_ short\n', 'keep \\_\\_&#x69;_bed names_ short', 'keep __'],
  ])('a letter %s whose "_" delimiter shares its run with literal ones', async (_name, loaded, expected, word) => {
    await editor.setMarkdown(loaded);
    insertAfter(word, 'i');
    const written = editor.getMarkdown();
    expect(firstParagraphOf(written)).toBe(expected);
    expect(nodesEqual(editor.parse(written), editor.view().state.doc)).toBe(true);
  });
});
