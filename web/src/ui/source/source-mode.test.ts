import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTextChanges, detectTextFormat, sourceText, type SourceEntry, type TextChange } from '../../files/text-format';
import type { SourceProvider } from '../../session/session';
import type { ClipboardContent } from '../../editor/clipboard/service';
import { SourceMode, type SourceModeSession } from './source-mode';

const FRONT = '---\ntitle: A\n---\n\n';

/** A session that answers its texts and applies source changes like the real one. */
function fakeSession(base: string, entryText = base) {
  const session = {
    base,
    entryText,
    loads: 1,
    provider: null as SourceProvider | null,
    applied: [] as TextChange[][],
    fail: null as Error | null,
    sourceEntryText: () => session.entryText,
    sourceBaseText: () => session.base,
    loadCount: () => session.loads,
    setSourceMode: (provider: SourceProvider | null) => {
      session.provider = provider;
    },
    sourceChanged: vi.fn(),
    async applySource(entry: SourceEntry, changes: TextChange[]) {
      if (session.fail) throw session.fail;
      session.applied.push(changes);
      const text = applyTextChanges(detectTextFormat(entry.raw), entry, changes);
      session.base = text;
      session.entryText = text;
      return sourceText(text);
    },
  };
  return session satisfies SourceModeSession;
}

function fakeEditor() {
  return {
    caret: { part: 'body' as 'body' | 'frontmatter', offset: 0 },
    caretInSource: vi.fn(function (this: void) {
      return editor.caret;
    }),
    setCaretFromSource: vi.fn(),
    focus: vi.fn(),
  };
}
let editor = fakeEditor();

const modes: SourceMode[] = [];
function setUp(base: string, entryText = base, clipboard?: { read(): Promise<ClipboardContent>; write(c: ClipboardContent): Promise<void> }) {
  const parent = document.createElement('div');
  const editorElement = document.createElement('main');
  parent.append(editorElement);
  document.body.append(parent);
  editor = fakeEditor();
  const session = fakeSession(base, entryText);
  const mode = new SourceMode({ parent, editorElement, editor, session, settings: () => ({}), clipboard });
  modes.push(mode);
  return { mode, session, editorElement };
}

/** Types at an offset of the source view as the user does. */
function typeAt(mode: SourceMode, at: number, text: string): void {
  mode.view!.view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, userEvent: 'input.type' });
}

afterEach(() => {
  for (const mode of modes.splice(0)) {
    mode.view?.destroy();
    mode.options.parent.remove();
  }
});

describe('SourceMode switching', () => {
  it('shows unsaved edits of the rendered view; undo right after entering returns to the loaded text in one step', async () => {
    const { mode, editorElement } = setUp('# Title\n\nold words\n', '# Title\n\nnew words\n');
    editor.caret = { part: 'body', offset: 10 };
    await mode.toggle();
    expect(mode.isActive()).toBe(true);
    expect(mode.text()).toBe('# Title\n\nnew words\n');
    expect(mode.caret()).toBe(10);
    expect(editorElement.hidden).toBe(true);
    expect(mode.element.hidden).toBe(false);
    expect(await mode.runCommand('edit.undo')).toBe(true);
    expect(mode.text()).toBe('# Title\n\nold words\n');
  });

  it('keeps the covered rendered editor out of reach while on: the focus goes back to the source view', async () => {
    const { mode, editorElement } = setUp('text\n');
    const inner = editorElement.appendChild(document.createElement('div'));
    inner.tabIndex = 0;
    await mode.toggle();
    expect(editorElement.getAttribute('aria-hidden')).toBe('true');
    inner.focus();
    expect(mode.view!.hasFocus()).toBe(true);
    await mode.toggle();
    expect(editorElement.hasAttribute('aria-hidden')).toBe(false);
    inner.focus();
    expect(document.activeElement).toBe(inner);
  });

  it('leaves without a rebase when nothing changed, the caret back at its place in the text', async () => {
    const { mode, session } = setUp(`${FRONT}body text\n`);
    editor.caret = { part: 'body', offset: 4 };
    await mode.toggle();
    expect(mode.caret()).toBe(FRONT.length + 4);
    await mode.toggle();
    expect(mode.isActive()).toBe(false);
    expect(session.applied).toEqual([]);
    expect(session.provider).toBeNull();
    expect(editor.setCaretFromSource).toHaveBeenCalledWith('body text\n', 'body', 4);
  });

  it.each([
    ['the opening fence line', 2, 0],
    ['the inner text', 6, 2],
    // The editor clamps an offset past the inner text to its end.
    ['the closing fence line', FRONT.length - 2, FRONT.length - 2 - 4],
  ])('maps a caret on %s into the front matter', async (_what, caret, offset) => {
    const { mode } = setUp(`${FRONT}body\n`);
    await mode.toggle();
    mode.view!.setCaret(caret);
    await mode.toggle();
    expect(editor.setCaretFromSource).toHaveBeenCalledWith('body\n', 'frontmatter', offset);
  });

  it('hands typed changes to the session as entry changes, and a save in source mode still rebases on leaving', async () => {
    const { mode, session } = setUp('one\ntwo\nthree\n');
    await mode.toggle();
    typeAt(mode, 4, 'TWO ');
    expect(session.provider!.changes()).toEqual([{ from: 4, to: 4, insert: 'TWO ' }]);
    session.provider!.saved('one\nTWO two\nthree\n');
    expect(session.provider!.changes()).toEqual([]);
    await mode.toggle();
    expect(mode.isActive()).toBe(false);
    expect(session.applied).toEqual([[]]);
  });

  it('stays on, editable and focused, when the session cannot apply the text; the toggle rejects', async () => {
    const { mode, session } = setUp('text\n');
    await mode.toggle();
    typeAt(mode, 0, 'x');
    session.fail = new Error('no room');
    await expect(mode.toggle()).rejects.toThrow('no room');
    expect(mode.isActive()).toBe(true);
    expect(mode.busy).toBe(false);
    expect(mode.view!.view.state.readOnly).toBe(false);
    session.fail = null;
    await mode.toggle();
    expect(mode.isActive()).toBe(false);
    expect(session.base).toBe('xtext\n');
  });

  it('does nothing on a second toggle while the first is under way', async () => {
    const { mode } = setUp('text\n');
    const listener = vi.fn();
    mode.onToggle(listener);
    const first = mode.toggle();
    await mode.toggle();
    expect(mode.isActive()).toBe(false);
    await first;
    expect(mode.isActive()).toBe(true);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('shows another document loaded while on at once, caret at the start, with a fresh history', async () => {
    const { mode, session } = setUp('first\n');
    await mode.toggle();
    session.loads += 1;
    session.provider!.loaded('second\r\n');
    expect(mode.text()).toBe('second\n');
    expect(mode.caret()).toBe(0);
    expect(await mode.runCommand('edit.undo')).toBe(false);
  });

  it('keeps text typed while a load ran: the loaded text comes in as one undo step', async () => {
    const { mode, session } = setUp('first\n');
    await mode.toggle();
    typeAt(mode, 0, 'typed ');
    session.loads += 1;
    session.provider!.loaded('second\n');
    expect(mode.text()).toBe('second\n');
    expect(await mode.runCommand('edit.undo')).toBe(true);
    expect(mode.text()).toBe('typed first\n');
  });
});

describe('SourceMode commands', () => {
  const clipboardWith = (text: string) => {
    const written: ClipboardContent[] = [];
    return {
      written,
      read: vi.fn(async () => ({ text, html: '<b>x</b>' })),
      write: vi.fn(async (content: ClipboardContent) => void written.push(content)),
    };
  };

  it('pastes the clipboard text with LF line ends, plain and as plain text alike', async () => {
    const clipboard = clipboardWith('a\r\nb');
    const { mode } = setUp('', '', clipboard);
    await mode.toggle();
    expect(await mode.runCommand('edit.paste')).toBe(true);
    expect(await mode.runCommand('edit.pastePlain')).toBe(true);
    expect(mode.text()).toBe('a\nba\nb');
  });

  it('copies the selection as text without HTML; an empty selection answers false and leaves the clipboard alone', async () => {
    const clipboard = clipboardWith('');
    const { mode } = setUp('hello world\n', 'hello world\n', clipboard);
    await mode.toggle();
    mode.view!.view.dispatch({ selection: { anchor: 0 } });
    expect(await mode.runCommand('edit.copy')).toBe(false);
    mode.view!.view.dispatch({ selection: { anchor: 0, head: 5 } });
    expect(await mode.runCommand('edit.copy')).toBe(true);
    expect(clipboard.written).toEqual([{ text: 'hello', html: '' }]);
    expect(mode.text()).toBe('hello world\n');
  });

  it('cuts only after the clipboard write succeeded and while the text is unchanged', async () => {
    const clipboard = clipboardWith('');
    const { mode } = setUp('hello world\n', 'hello world\n', clipboard);
    await mode.toggle();
    mode.view!.view.dispatch({ selection: { anchor: 0, head: 6 } });
    clipboard.write.mockRejectedValueOnce(new Error('refused'));
    await expect(mode.runCommand('edit.cut')).rejects.toThrow('refused');
    expect(mode.text()).toBe('hello world\n');

    let release!: () => void;
    clipboard.write.mockImplementationOnce(() => new Promise<undefined>((resolve) => (release = () => resolve(undefined))));
    const cut = mode.runCommand('edit.cut');
    typeAt(mode, 11, '!');
    release();
    await cut;
    expect(mode.text()).toBe('hello world!\n');

    mode.view!.view.dispatch({ selection: { anchor: 0, head: 6 } });
    expect(await mode.runCommand('edit.cut')).toBe(true);
    expect(mode.text()).toBe('world!\n');
  });

  it('refuses commands, insertion and the find target while off', async () => {
    const { mode } = setUp('x\n');
    expect(await mode.runCommand('edit.undo')).toBe(false);
    expect(mode.insertText('y')).toBe(false);
    expect(mode.findTarget()).toBeNull();
    await mode.toggle();
    expect(mode.insertText('y')).toBe(true);
    expect(mode.findTarget()).not.toBeNull();
    expect(await mode.runCommand('edit.bold')).toBe(false);
  });
});
