import './test-setup';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { commandRegistry } from '../commands/registry';
import { createEditor, type Editor, type EditorOptions } from './editor';

/** A fresh editor on its own element, with the page's commands unless `options` names others. */
export async function makeEditor(options: EditorOptions = {}): Promise<Editor> {
  const element = document.createElement('main');
  element.id = 'editor';
  document.body.append(element);
  return createEditor(element, { commands: commandRegistry, ...options });
}

/** Loads a text, writes it, and reads the result again. */
export async function roundTrip(editor: Editor, markdown: string): Promise<{ first: ProseNode; written: string; second: ProseNode }> {
  await editor.setMarkdown(markdown);
  const first = editor.view().state.doc;
  const written = editor.getMarkdown();
  const second = editor.parse(written);
  return { first, written, second };
}

/** The document position of the `nth` occurrence of `text` (plus `offset`). */
export function posOf(doc: ProseNode, text: string, offset = 0, nth = 0): number {
  let found = -1;
  let seen = 0;
  doc.descendants((node, pos) => {
    if (found >= 0 || !node.isText) return found < 0;
    let index = (node.text ?? '').indexOf(text);
    while (index >= 0) {
      if (seen++ === nth) {
        found = pos + index + offset;
        return false;
      }
      index = (node.text ?? '').indexOf(text, index + 1);
    }
    return true;
  });
  if (found < 0) throw new Error(`"${text}" is not in the document`);
  return found;
}

/** The node view ProseMirror made for the n-th top-level block, as its view description holds it. */
export function topNodeView(editor: Editor, index: number): unknown {
  return (editor.view() as unknown as { docView: { children: Array<{ spec?: unknown }> } }).docView.children[index]?.spec;
}
