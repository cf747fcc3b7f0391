import { TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import type { Editor } from './editor';

// Typing into an editor view the way the browser hands keys and text to ProseMirror. For the
// editor's tests.

/** Types each character as text input: the editor's handlers first, else plain insertion. */
export function typeText(view: EditorView, text: string): void {
  for (const char of text) {
    const { from, to } = view.state.selection;
    const deflt = () => view.state.tr.insertText(char, from, to);
    const handled = view.someProp('handleTextInput', (f) => f(view, from, to, char, deflt));
    if (!handled) view.dispatch(deflt());
  }
}

export interface KeyOptions {
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  isComposing?: boolean;
}

/** Presses a key; true when a handler of the editor took it. */
export function pressKey(view: EditorView, key: string, options: KeyOptions = {}): boolean {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options });
  return Boolean(view.someProp('handleKeyDown', (f) => f(view, event)));
}

/** Puts the caret right after the first occurrence of the text in a text block (or at the end of the document's last text block for ""). */
export function caretAfter(view: EditorView, needle: string): number {
  let found = -1;
  view.state.doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    const index = node.textContent.indexOf(needle);
    if (needle === '') found = pos + 1 + node.content.size;
    else if (found < 0 && index >= 0) found = pos + 1 + index + needle.length;
    return false;
  });
  if (found < 0) throw new Error(`No text block holds ${JSON.stringify(needle)}.`);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, found)));
  return found;
}

/** Loads a text and returns the view with the caret at the end of the last text block. */
export async function loaded(editor: Editor, markdown: string): Promise<EditorView> {
  await editor.setMarkdown(markdown);
  const view = editor.view();
  caretAfter(view, '');
  return view;
}

/**
 * Loads `before` and adds a paragraph holding `line` as plain text (as if typed without any rule),
 * with the caret at its end.
 */
export async function withLine(editor: Editor, before: string, line: string): Promise<EditorView> {
  await editor.setMarkdown(before);
  const view = editor.view();
  const { schema } = view.state;
  const paragraph = schema.node('paragraph', null, line ? schema.text(line) : undefined);
  const doc = view.state.doc;
  const empty = doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' && doc.firstChild!.content.size === 0;
  const tr = empty ? view.state.tr.replaceWith(0, doc.content.size, paragraph) : view.state.tr.insert(doc.content.size, paragraph);
  tr.setSelection(TextSelection.create(tr.doc, tr.doc.content.size - 1));
  view.dispatch(tr);
  return view;
}
