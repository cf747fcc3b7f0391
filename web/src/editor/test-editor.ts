import './test-setup';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { createEditor, type Editor, type EditorOptions } from './editor';

/** A fresh editor on its own element. */
export async function makeEditor(options: EditorOptions = {}): Promise<Editor> {
  const element = document.createElement('main');
  element.id = 'editor';
  document.body.append(element);
  return createEditor(element, options);
}

/** Loads a text, writes it, and reads the result again. */
export async function roundTrip(editor: Editor, markdown: string): Promise<{ first: ProseNode; written: string; second: ProseNode }> {
  await editor.setMarkdown(markdown);
  const first = editor.view().state.doc;
  const written = editor.getMarkdown();
  const second = editor.parse(written);
  return { first, written, second };
}
