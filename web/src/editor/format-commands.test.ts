import { undoDepth } from '@milkdown/kit/prose/history';
import { TextSelection } from '@milkdown/kit/prose/state';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { nodesEqual } from './core/equality';
import { commandRegistry } from '../commands/registry';
import { buildEditorShortcuts, editorShortcutTest } from './format-keymap';
import { regionAt } from './regions/region-source';
import { makeEditor, posOf } from './test-editor';

const heard: string[] = [];
let editor: Editor;
let noMath: Editor;
beforeAll(async () => {
  editor = await makeEditor({ settings: { inlineMath: true }, onCommand: (id) => heard.push(id) });
  noMath = await makeEditor({ settings: { inlineMath: false } });
});
afterEach(() => {
  heard.length = 0;
});

/** Loads a text and puts the caret at `at` plus `offset`, or selects from `at` to the end of `to`. */
async function load(target: Editor, markdown: string, at: string, offset = 0, to?: string): Promise<void> {
  await target.setMarkdown(markdown);
  const view = target.view();
  // Source regions open only in a focused editor.
  view.dom.dispatchEvent(new FocusEvent('focus'));
  const doc = view.state.doc;
  const anchor = posOf(doc, at, offset);
  const head = to === undefined ? anchor : posOf(doc, to, to.length);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, anchor, head)).setMeta('addToHistory', false));
}

/** The text as a save would write it now: regions closed. */
function written(target: Editor = editor): string {
  const text = target.getMarkdown();
  expect(nodesEqual(target.parse(text), target.shownDocument())).toBe(true);
  return text;
}

const depth = (target: Editor = editor): number => undoDepth(target.view().state);
const shownText = (target: Editor = editor): string => target.view().state.doc.textContent;

describe('inline format commands', () => {
  it.each([
    ['Bold on a caret in a word makes the word bold', 'a word here\n', 'word', 2, undefined, 'format.strong', 'a **word** here\n'],
    ['Bold again removes it from the whole bold run', 'a **bold run** here\n', 'run', 1, undefined, 'format.strong', 'a bold run here\n'],
    ['Bold on a half bold selection makes all of it bold', 'ab **cd** ef\n', 'ab', 0, 'cd', 'format.strong', '**ab cd** ef\n'],
    ['Bold on an all bold selection removes it', '**ab cd** ef\n', 'ab', 0, 'cd', 'format.strong', 'ab cd ef\n'],
    ['Bold leaves the spaces at the ends of a selection out', 'x  ab  y\n', ' ', 0, 'ab  ', 'format.strong', 'x  **ab**  y\n'],
    ['Italic on a word', 'a word\n', 'word', 1, undefined, 'format.emphasis', 'a *word*\n'],
    ['Underline on a word', 'a word\n', 'word', 1, undefined, 'format.underline', 'a <u>word</u>\n'],
    ['Code on a word', 'a word\n', 'word', 1, undefined, 'format.code', 'a `word`\n'],
    ['Strikethrough on a word', 'a word\n', 'word', 1, undefined, 'format.strike', 'a ~~word~~\n'],
    ['Clear Format on a word removes the marks and keeps the link', '[**~~word~~**](https://e.com) x\n', 'word', 2, undefined, 'format.clear', '[word](https://e.com) x\n'],
    ['Clear Format on a selection', '**a** *b* `c` d\n', 'a', 0, 'd', 'format.clear', 'a b c d\n'],
  ])('%s', async (_name, markdown, at, offset, to, id, expected) => {
    await load(editor, markdown, at, offset, to);
    const before = depth();
    expect(editor.runCommand(id)).toBe(true);
    expect(written()).toBe(expected);
    expect(depth()).toBe(before + 1);
    expect(heard).toEqual([id]);
  });

  it('pressing Bold twice on a word gives two undo steps and leaves the word as it was', async () => {
    await load(editor, 'a word\n', 'word', 2);
    expect(editor.runCommand('format.strong')).toBe(true);
    expect(editor.runCommand('format.strong')).toBe(true);
    expect(written()).toBe('a word\n');
    expect(depth()).toBe(2);
  });

  it('at the end of a word inserts an empty bold pair as an open region; again takes it away with no undo step', async () => {
    await load(editor, 'a word\n', 'word', 4);
    expect(editor.runCommand('format.strong')).toBe(true);
    const view = editor.view();
    expect(shownText()).toBe('a word****');
    expect(view.state.selection.head).toBe(posOf(view.state.doc, '****', 2));
    expect(regionAt(view.state.doc, view.state.selection.head)).not.toBeNull();
    expect(depth()).toBe(0);
    expect(editor.runCommand('format.strong')).toBe(true);
    expect(shownText()).toBe('a word');
    expect(depth()).toBe(0);
  });

  it('Link between two spaces inserts "[]()" with the caret after "["', async () => {
    await load(editor, 'a  b\n', ' ', 1);
    expect(editor.runCommand('format.link')).toBe(true);
    const view = editor.view();
    expect(shownText()).toBe('a []() b');
    expect(view.state.selection.head).toBe(posOf(view.state.doc, '[', 1));
  });

  it('Link on a selected word makes an empty address and puts the caret before ")"', async () => {
    await load(editor, 'see site now\n', 'site', 0, 'site');
    expect(editor.runCommand('format.link')).toBe(true);
    const view = editor.view();
    expect(shownText()).toBe('see [site]() now');
    expect(view.state.selection.head).toBe(posOf(view.state.doc, ')'));
    expect(written()).toBe('see [site]() now\n');
  });

  it.each([
    ['a web address', 'https://e.com', 'see <https://e.com> now\n'],
    ['a www address', 'www.e.com', 'see [www.e.com](http://www.e.com) now\n'],
    ['a mail address', 'me@e.com', 'see <me@e.com> now\n'],
  ])('Link on a selected %s takes it as the address and leaves the caret', async (_name, address, expected) => {
    await load(editor, 'see x now\n', 'x');
    // Typed as plain text, not yet a link.
    const view = editor.view();
    const at = posOf(view.state.doc, 'x');
    const tr = view.state.tr.insertText(address, at, at + 1);
    view.dispatch(tr.setSelection(TextSelection.create(tr.doc, at, at + address.length)));
    expect(editor.runCommand('format.link')).toBe(true);
    // The selection still holds the address (shown as the link's source), not a caret in an empty address.
    const { from, to } = view.state.selection;
    expect(view.state.doc.textBetween(from, to)).toContain(address);
    expect(written()).toBe(expected);
  });

  it('Link inside a literal www address removes the link and keeps the text from linking again', async () => {
    await load(editor, 'see www.e.com now\n', 'e.com', 1);
    expect(editor.runCommand('format.link')).toBe(true);
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)));
    const text = written();
    expect(text).not.toBe('see www.e.com now\n');
    expect(editor.parse(text).textContent).toBe('see www.e.com now');
    let linked = false;
    editor.parse(text).descendants((node) => {
      if (node.marks.some((mark) => mark.type.name === 'link')) linked = true;
    });
    expect(linked).toBe(false);
  });

  it('Inline Math turns a selected formula into math, and the math selected whole back into its text', async () => {
    await load(editor, 'so x+1 is\n', 'x+1', 0, 'x+1');
    expect(editor.runCommand('format.inlineMath')).toBe(true);
    expect(written()).toBe('so $x+1$ is\n');
    const view = editor.view();
    // The caret after the math shows its source; selecting that source whole selects the math.
    const region = regionAt(view.state.doc, view.state.selection.head);
    expect(region?.source).toBe('$x+1$');
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, region!.from, region!.to)));
    expect(editor.runCommand('format.inlineMath')).toBe(true);
    expect(written()).toBe('so x+1 is\n');
    expect(view.state.doc.textBetween(view.state.selection.from, view.state.selection.to)).toBe('x+1');
  });

  it.each([
    ['a selection holding "$"', 'so x$1 is\n', 'x$1', 'x$1', 'editor'],
    ['a partly bold selection', 'so x **y1** is\n', 'x', 'y1', 'editor'],
    ['the inline math setting off', 'so x+1 is\n', 'x+1', 'x+1', 'noMath'],
  ])('Inline Math does nothing on %s', async (_name, markdown, at, to, which) => {
    const target = which === 'editor' ? editor : noMath;
    await load(target, markdown, at, 0, to);
    expect(target.runCommand('format.inlineMath')).toBe(false);
    expect(written(target)).toBe(markdown);
  });

  it('Underline does nothing where an HTML <u> tag already underlines', async () => {
    await load(editor, 'a <u class="x">word</u>\n', 'word', 2);
    expect(editor.runCommand('format.underline')).toBe(false);
  });
});

describe('the command runner', () => {
  it('refuses every paragraph and format command while the selection starts in the front matter', async () => {
    await editor.setMarkdown('text\n', { fence: '---', text: 'title: x' });
    const view = editor.view();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2)));
    for (const id of ['paragraph.heading1', 'paragraph.codeBlock', 'format.strong', 'format.link', 'table.rowBelow']) {
      expect(editor.runCommand(id), id).toBe(false);
    }
    expect(editor.runCommand('edit.selectAll')).toBe(true);
  });

  it('refuses block commands in a table cell but not format commands', async () => {
    await load(editor, '| a word |\n| --- |\n| b |\n', 'word', 2);
    for (const id of ['paragraph.heading1', 'paragraph.codeBlock', 'paragraph.quote', 'paragraph.bulletList']) {
      expect(editor.runCommand(id), id).toBe(false);
    }
    expect(editor.runCommand('format.strong')).toBe(true);
    expect(written()).toContain('**word**');
  });

  it('runs the block commands as one undo step each', async () => {
    await load(editor, 'a\n', 'a');
    expect(editor.runCommand('paragraph.heading2')).toBe(true);
    expect(editor.runCommand('paragraph.heading2')).toBe(true);
    expect(depth()).toBe(2);
    expect(editor.runCommand('paragraph.headingUp')).toBe(true);
    expect(written()).toBe('###### a\n');
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(written()).toBe('a\n');
  });

  it('closes an edited source region first and does both in one undo step', async () => {
    await load(editor, 'a **bold** b\n', 'bold', 2);
    const view = editor.view();
    // The caret inside bold opens its region; typing there edits it.
    expect(regionAt(view.state.doc, view.state.selection.head)).not.toBeNull();
    view.dispatch(view.state.tr.insertText('X'));
    const before = depth();
    expect(editor.runCommand('paragraph.heading1')).toBe(true);
    expect(written()).toBe('# a **boXld** b\n');
    expect(depth()).toBe(before + 1);
  });

  it.each([
    ['paragraph.footnote', 'a word\n', 'word', 4, 'a word[^1]\n\n[^1]: <br />\n'],
    ['paragraph.taskList', 'a word\n', 'word', 2, '* [ ] a word\n'],
    ['paragraph.toggleTask', '* [ ] a word\n', 'word', 2, '* [x] a word\n'],
    ['paragraph.toc', 'a word\n\nnext\n', 'word', 2, 'a word\n\n[toc]\n\nnext\n'],
    ['table.rowBelow', '| a | b |\n| --- | --- |\n| c | d |\n', 'c', 1, '| a   | b   |\n| --- | --- |\n| c   | d   |\n|     |     |\n'],
    ['table.alignCenter', '| a | b |\n| --- | --- |\n| c | d |\n', 'c', 1, '|   a   | b   |\n| :---: | --- |\n|   c   | d   |\n'],
  ])('runs %s as one undo step, telling the listener once', async (id, markdown, at, offset, expected) => {
    await load(editor, markdown, at, offset);
    const original = written();
    const before = depth();
    expect(editor.runCommand(id)).toBe(true);
    expect(written()).toBe(expected);
    expect(depth()).toBe(before + 1);
    expect(heard).toEqual([id]);
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(written()).toBe(original);
  });

  it('adds front matter from the body and refuses the other commands inside it', async () => {
    await load(editor, 'a word\n', 'word', 2);
    expect(editor.runCommand('paragraph.frontmatter')).toBe(true);
    expect(editor.frontmatter()).toEqual({ fence: '---', text: '' });
    expect(editor.view().state.selection.$head.parent.type.name).toBe('frontmatter');
    for (const id of ['paragraph.toc', 'paragraph.taskList', 'paragraph.footnote']) expect(editor.runCommand(id), id).toBe(false);
    expect(editor.runCommand('edit.undo')).toBe(true);
    expect(editor.frontmatter()).toBeNull();
  });

  it('runs the table toolbar\'s buttons through the runner, telling the listener once', async () => {
    await load(editor, '| a | b |\n| --- | --- |\n| c | d |\n', 'c', 1);
    const button = document.querySelector<HTMLButtonElement>('.md-table-toolbar [data-command="table.alignRight"]');
    expect(button).not.toBeNull();
    button!.click();
    expect(heard).toEqual(['table.alignRight']);
    expect(written()).toBe('|    a | b   |\n| ---: | --- |\n|    c | d   |\n');
  });

  it("shows the page's labels and shortcuts on the table toolbar, and a command's id where the page has none", async () => {
    const shown = (selector: string) => {
      const element = document.querySelector<HTMLElement>(`.md-table-toolbar ${selector}`)!;
      return [element.textContent, element.title];
    };
    expect(shown('[data-command="table.rowBelow"]')).toEqual(['Insert Row Below', 'Insert Row Below (Ctrl+Enter)']);
    expect(shown('[data-command="table.deleteCol"]')).toEqual(['Delete Column', 'Delete Column']);
    expect(shown('[data-command="table.alignCenter"]')).toEqual(['Center', 'Align Center']);
    const bare = await makeEditor({ commands: [] });
    const item = bare.view().dom.parentElement!.querySelector<HTMLElement>('.md-table-menu [data-command="table.rowBelow"]')!;
    expect([item.textContent, item.title]).toEqual(['table.rowBelow', 'table.rowBelow']);
  });

  it('undoes and redoes Bold pressed twice step by step while the caret opens and closes the bold region', async () => {
    await load(editor, 'alpha beta gamma\n', 'beta', 2);
    const seen: string[] = [];
    for (const id of ['format.strong', 'format.strong', 'edit.undo', 'edit.undo', 'edit.redo', 'edit.redo', 'edit.undo']) {
      expect(editor.runCommand(id), id).toBe(true);
      // The regions settle right after an undo or redo.
      await Promise.resolve();
      seen.push(written());
    }
    const plain = 'alpha beta gamma\n';
    const bold = 'alpha **beta** gamma\n';
    expect(seen).toEqual([bold, plain, bold, plain, bold, plain, bold]);
    expect(regionAt(editor.view().state.doc, editor.view().state.selection.head)).not.toBeNull();
  });

  it('answers false for an id it does not run', async () => {
    await load(editor, 'a\n', 'a');
    expect(editor.runCommand('view.focusMode')).toBe(false);
    expect(editor.runCommand('format.nothing')).toBe(false);
  });
});

describe('the editor keymap', () => {
  it('takes every editor command of the registry with its shortcuts, leaving the clipboard keys out', () => {
    const ids = new Set(buildEditorShortcuts(commandRegistry).map((entry) => entry.id));
    expect(ids.has('format.strong')).toBe(true);
    expect(ids.has('edit.redo')).toBe(true);
    expect(ids.has('edit.copy')).toBe(false);
    expect(buildEditorShortcuts(commandRegistry).filter((entry) => entry.id === 'edit.redo')).toHaveLength(2);
    expect(buildEditorShortcuts(commandRegistry).find((entry) => entry.id === 'paragraph.indent')?.passThrough).toBe(true);
  });

  const key = (init: KeyboardEventInit & { keyCode?: number }) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    if (init.keyCode !== undefined) Object.defineProperty(event, 'keyCode', { value: init.keyCode });
    return event;
  };

  it('runs Ctrl+B in the editor and consumes it, never while composing', async () => {
    await load(editor, 'a word\n', 'word', 2);
    const view = editor.view();
    expect(editorShortcutTest(commandRegistry)(key({ key: 'b', code: 'KeyB', ctrlKey: true }))).toBe(true);
    expect(editorShortcutTest(commandRegistry)(key({ key: 'b', code: 'KeyB', ctrlKey: true, isComposing: true }))).toBe(false);
    const composing = key({ key: 'b', code: 'KeyB', ctrlKey: true, keyCode: 229 });
    view.someProp('handleKeyDown', (f) => f(view, composing));
    expect(written()).toBe('a word\n');
    const press = key({ key: 'b', code: 'KeyB', ctrlKey: true });
    expect(view.someProp('handleKeyDown', (f) => f(view, press))).toBe(true);
    expect(written()).toBe('a **word**\n');
  });

  it('lets Ctrl+] through when the indent does not apply', async () => {
    await load(editor, 'a word\n', 'word', 2);
    const view = editor.view();
    const handled = view.someProp('handleKeyDown', (f) => f(view, key({ key: ']', code: 'BracketRight', ctrlKey: true })));
    expect(handled ?? false).toBe(false);
  });

  it('leaves no preset shortcut of its own: Ctrl+Alt+1 makes no heading, Ctrl+] sinks no list item', async () => {
    await load(editor, 'a word\n', 'word', 2);
    const view = editor.view();
    view.someProp('handleKeyDown', (f) => f(view, key({ key: '1', code: 'Digit1', ctrlKey: true, altKey: true })));
    expect(written()).toBe('a word\n');
    await load(editor, '* a\n* b\n', 'b', 1);
    view.someProp('handleKeyDown', (f) => f(view, key({ key: ']', code: 'BracketRight', ctrlKey: true })));
    expect(written()).toBe('* a\n  * b\n');
    // Ctrl+] ran Indent; Tab is the list's own key still.
    await load(editor, '* a\n* b\n', 'b', 1);
    expect(view.someProp('handleKeyDown', (f) => f(view, key({ key: 'Tab', code: 'Tab' })))).toBe(true);
    expect(written()).toBe('* a\n  * b\n');
  });

  it('consumes Ctrl+B even where bold cannot go', async () => {
    await load(editor, '```\ncode\n```\n', 'code', 2);
    const view = editor.view();
    expect(view.someProp('handleKeyDown', (f) => f(view, key({ key: 'b', code: 'KeyB', ctrlKey: true })))).toBe(true);
    expect(written()).toBe('```\ncode\n```\n');
  });

  it('runs Ctrl+Z and Ctrl+Shift+Z as undo and redo, closing an unchanged open region first', async () => {
    await load(editor, 'a word\n', 'word', 2);
    const view = editor.view();
    const press = (init: KeyboardEventInit) => view.someProp('handleKeyDown', (f) => f(view, key(init)));
    press({ key: 'b', code: 'KeyB', ctrlKey: true });
    // The caret inside the new bold opens its region, unchanged.
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, posOf(view.state.doc, 'word', 2))));
    expect(regionAt(view.state.doc, view.state.selection.head)).not.toBeNull();
    heard.length = 0;
    expect(press({ key: 'z', code: 'KeyZ', ctrlKey: true })).toBe(true);
    expect(regionAt(view.state.doc, view.state.selection.head)).toBeNull();
    expect(written()).toBe('a word\n');
    expect(press({ key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(written()).toBe('a **word**\n');
    expect(press({ key: 'z', code: 'KeyZ', ctrlKey: true })).toBe(true);
    expect(press({ key: 'y', code: 'KeyY', ctrlKey: true })).toBe(true);
    expect(written()).toBe('a **word**\n');
    expect(heard).toEqual(['edit.undo', 'edit.redo', 'edit.undo', 'edit.redo']);
  });
});
