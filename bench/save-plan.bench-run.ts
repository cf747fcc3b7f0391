// Save engine timings on a 1 MB document with one character changed in its middle: building the
// source map on load, assembling and verifying the plan, next to writing (and reading back) the
// whole document. Prints its numbers; it asserts nothing about time.
import { it } from 'vitest';
import { bodyOf } from '../web/src/editor/core/frontmatter';
import { makeEditor } from '../web/src/editor/test-editor';
import { markdownToolsOf } from '../web/src/editor/editor';
import { buildSourceMap } from '../web/src/editor/save/source-map';
import { buildSavePlan } from '../web/src/editor/save/plan';

function corpus(size: number): string {
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const piece =
      i % 5 === 0
        ? `## Section ${i}\n\n`
        : i % 5 === 1
          ? `- item ${i} with *emphasis*\n- another item ${i}\n\n`
          : i % 5 === 2
            ? `| a | b |\n|---|---|\n| ${i} | x |\n\n`
            : `Paragraph ${i} with some **bold** text, a [link](http://example.com/${i}) and plain words to fill the line.\n\n`;
    parts.push(piece);
    length += piece.length;
  }
  return parts.join('');
}

function time(label: string, runs: number, work: () => void, warm = true): number {
  if (warm) work();
  const start = performance.now();
  for (let i = 0; i < runs; i++) work();
  const ms = (performance.now() - start) / runs;
  console.log(`${label.padEnd(44)} ${ms.toFixed(1)} ms`);
  return ms;
}

it('save plan on a 1 MB document', async () => {
  const editor = await makeEditor();
  const text = corpus(1024 * 1024);
  await editor.setMarkdown(text);
  const tools = markdownToolsOf(editor);
  const parsed = tools.parse(text);
  const view = editor.view();
  // One character typed in the middle paragraph.
  let middle = -1;
  view.state.doc.descendants((node, pos) => {
    if (middle < 0 && pos > view.state.doc.content.size / 2 && node.type.name === 'paragraph') middle = pos + 3;
    return middle < 0;
  });
  view.dispatch(view.state.tr.insertText('Z', middle));
  const doc = bodyOf(editor.shownDocument());
  const base = editor.saveBase();
  console.log(`document: ${text.length} characters, ${doc.childCount} blocks`);
  const map = time('source map on load', 5, () => buildSourceMap(parsed.tree!, parsed.doc, text));
  const plan = time('prepareSave (plan, verification included)', 5, () => buildSavePlan(tools, base, doc));
  // The whole-document runs are slow enough to be timed once.
  const write = time('whole document written', 1, () => tools.serialize(doc), false);
  const writeParse = time('whole document written and read back', 1, () => tools.parse(tools.serialize(doc)), false);
  console.log(`map + plan against a whole write: ${((map + plan) / write).toFixed(3)}`);
  console.log(`plan against a whole write: ${(plan / write).toFixed(3)} (goal below 0.1)`);
  console.log(`verified plan against a write and read-back: ${(plan / writeParse).toFixed(3)} (goal below 0.2)`);
  const result = buildSavePlan(tools, base, doc);
  console.log(`plan kind: ${result.plan.kind}, segments: ${result.plan.kind === 'spliced' ? result.plan.segments.length : '-'}`);
});

// The worst case of the search for one typed character in the loaded text: a long paragraph whose
// emphasis lost its closing delimiter (its text now shows an "_" that no single "_" put into the
// loaded text reads back as), so every place the search allows is tried; next to the plan of a
// letter typed in plain text of the same paragraph.
it('save plan where a typed character is searched for in a long paragraph', async () => {
  const editor = await makeEditor();
  const words = Array.from({ length: 300 }, (_, i) => `word${i}`).join(' ');
  await editor.setMarkdown(`Opening.\n\n${words} _foo_ ${words}\n\nClosing.\n`);
  const tools = markdownToolsOf(editor);
  const base = editor.saveBase();
  const view = editor.view();
  const start = view.state.doc.child(0).nodeSize + 1;
  const at = start + words.length + 1;
  const plain = view.state.tr.insertText('Z', start + 3).doc;
  const literal = view.state.tr.replaceWith(at, at + 3, view.state.schema.text('_foo')).doc;
  const plainMs = time('plan: a letter in plain text', 5, () => buildSavePlan(tools, base, plain));
  const searchMs = time('plan: a character searched for and not found', 5, () => buildSavePlan(tools, base, literal));
  console.log(`searched against plain: ${(searchMs / plainMs).toFixed(2)}`);
});
