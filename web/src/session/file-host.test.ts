import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFileHost, type FileHostBridge } from './file-host';
import { waitFor } from '../test-wait';

function fakeBridge(answers: { invoke?: unknown; message?: string | null } = {}) {
  let closeListener: (() => void) | null = null;
  const bridge = {
    invoke: vi.fn(async () => answers.invoke),
    invokeWithText: vi.fn(async () => answers.invoke),
    message: vi.fn(async () => answers.message ?? null),
    openDialog: vi.fn(async () => '/d/open.md'),
    saveDialog: vi.fn(async () => '/d/save.md'),
    setWindowTitle: vi.fn(async () => {}),
    destroyWindow: vi.fn(async () => {}),
    onCloseRequested: vi.fn(async (listener: () => void) => {
      closeListener = listener;
    }),
  } satisfies FileHostBridge;
  return { bridge, requestClose: () => closeListener?.() };
}

const markdownFilters = [
  { name: 'Markdown', extensions: ['md', 'markdown', 'mdown', 'mkd'] },
  { name: 'All files', extensions: ['*'] },
];

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the desktop file host', () => {
  it('calls the text-file commands with their arguments, a text to write as its UTF-8 bytes', async () => {
    const { bridge } = fakeBridge({ invoke: { modifiedMs: 7, size: 3 } });
    const host = createFileHost(bridge);
    expect(await host.writeText('/d/a.md', 'abc')).toEqual({ modifiedMs: 7, size: 3 });
    expect(await host.stat('/d/a.md')).toEqual({ modifiedMs: 7, size: 3 });
    expect(bridge.invokeWithText.mock.calls).toEqual([['write_text_file', { path: '/d/a.md' }, 'contents', new TextEncoder().encode('abc')]]);
    expect(bridge.invoke.mock.calls).toEqual([['file_stat', { path: '/d/a.md', known: null }]]);
  });

  it('hands the native side the version a write expects and the status a stat compares with', async () => {
    const { bridge } = fakeBridge({ invoke: { modifiedMs: 7, size: 3, stamp: 's2' } });
    const host = createFileHost(bridge);
    const known = { modifiedMs: 7, size: 3, stamp: 's1' };
    await host.writeText('/d/a.md', 'abc', known);
    await host.writeText('/d/e.md', '', known);
    await host.stat('/d/a.md', known);
    expect(bridge.invokeWithText.mock.calls).toEqual([
      ['write_text_file', { path: '/d/a.md', expected: 's1' }, 'contents', new TextEncoder().encode('abc')],
    ]);
    expect(bridge.invoke.mock.calls).toEqual([
      ['write_text_file', { path: '/d/e.md', expected: 's1', contents: '' }],
      ['file_stat', { path: '/d/a.md', known: 's1' }],
    ]);
  });

  it.each([
    { text: 'ü—', size: 5, written: true },
    // A file of as many bytes as the text has characters: the text did not reach it whole.
    { text: 'ü—', size: 2, written: false },
    { text: 'abc', size: 0, written: false },
  ])('refuses a write whose file is not as long as the text: $text in $size bytes', async ({ text, size, written }) => {
    const host = createFileHost(fakeBridge({ invoke: { modifiedMs: 7, size } }).bridge);
    if (written) expect(await host.writeText('/d/a.md', text)).toEqual({ modifiedMs: 7, size });
    else await expect(host.writeText('/d/a.md', text)).rejects.toThrow('/d/a.md was not written whole.');
  });

  it('writes an empty text as an argument, the body of a request being empty when none came', async () => {
    const { bridge } = fakeBridge({ invoke: { modifiedMs: 7, size: 0 } });
    expect(await createFileHost(bridge).writeText('/d/a.md', '')).toEqual({ modifiedMs: 7, size: 0 });
    expect(bridge.invoke.mock.calls).toEqual([['write_text_file', { path: '/d/a.md', contents: '' }]]);
    expect(bridge.invokeWithText).not.toHaveBeenCalled();
  });

  it.each([
    { answer: 'text', result: 'text' },
    { answer: null, error: '/d/a.md did not come back as text.' },
    { answer: { text: 'x' }, error: '/d/a.md did not come back as text.' },
  ])('reads a text and refuses anything else: $answer', async ({ answer, result, error }) => {
    const host = createFileHost(fakeBridge({ invoke: answer }).bridge);
    if (error) await expect(host.readText('/d/a.md')).rejects.toThrow(error);
    else expect(await host.readText('/d/a.md')).toBe(result);
  });

  it('gives null for a missing file and for an answer that is no status', async () => {
    expect(await createFileHost(fakeBridge({ invoke: null }).bridge).stat('/d/a.md')).toBeNull();
    expect(await createFileHost(fakeBridge({ invoke: { size: 1 } }).bridge).writeText('/d/a.md', '')).toBeNull();
  });

  it('passes a command failure on unchanged', async () => {
    const { bridge } = fakeBridge();
    bridge.invoke.mockRejectedValue('Permission denied (os error 13)');
    await expect(createFileHost(bridge).readText('/d/a.md')).rejects.toBe('Permission denied (os error 13)');
  });

  it('shows the open and save dialogs with the Markdown filters', async () => {
    const { bridge } = fakeBridge();
    const host = createFileHost(bridge);
    expect(await host.pickOpenPath()).toBe('/d/open.md');
    expect(await host.pickSavePath('Untitled.md')).toBe('/d/save.md');
    expect(bridge.openDialog).toHaveBeenCalledWith({ filters: markdownFilters, directory: false });
    expect(bridge.saveDialog).toHaveBeenCalledWith({ defaultPath: 'Untitled.md', filters: markdownFilters });
  });

  it.each([
    { pressed: 'Save', answer: 'save' },
    { pressed: 'Yes', answer: 'save' },
    { pressed: "Don't Save", answer: 'discard' },
    { pressed: 'No', answer: 'discard' },
    { pressed: 'Cancel', answer: 'cancel' },
    { pressed: null, answer: 'cancel' },
  ])('asks to save changes; $pressed answers $answer', async ({ pressed, answer }) => {
    const { bridge } = fakeBridge({ message: pressed });
    expect(await createFileHost(bridge).askSaveChanges('notes.md')).toBe(answer);
    expect(bridge.message).toHaveBeenCalledWith({
      title: 'Scribbet',
      message: 'Do you want to save the changes to notes.md?',
      kind: 'warning',
      buttons: ['Save', "Don't Save", 'Cancel'],
    });
  });

  it.each([
    { pressed: 'Save Anyway', answer: 'save' },
    { pressed: 'Save As New File…', answer: 'saveAs' },
    { pressed: 'Cancel', answer: 'cancel' },
    { pressed: null, answer: 'cancel' },
  ])('asks before an unverified save; $pressed answers $answer', async ({ pressed, answer }) => {
    const { bridge } = fakeBridge({ message: pressed });
    expect(await createFileHost(bridge).askUnverifiedSave('notes.md', 'block 2 (paragraph) reads back differently')).toBe(answer);
    expect(bridge.message).toHaveBeenCalledWith({
      title: 'Scribbet',
      message:
        'notes.md cannot be saved exactly as shown: block 2 (paragraph) reads back differently.\n\n' +
        'Save Anyway to write it like this, or Save As New File to keep notes.md unchanged.',
      kind: 'warning',
      buttons: ['Save Anyway', 'Save As New File…', 'Cancel'],
    });
  });

  it.each([
    { pressed: 'Overwrite', answer: 'overwrite' },
    { pressed: 'Reload', answer: 'reload' },
    { pressed: 'Cancel', answer: 'cancel' },
    { pressed: null, answer: 'cancel' },
  ])('asks before writing over a file another program changed; $pressed answers $answer', async ({ pressed, answer }) => {
    const { bridge } = fakeBridge({ message: pressed });
    expect(await createFileHost(bridge).askOverwriteChanged('notes.md')).toBe(answer);
    expect(bridge.message).toHaveBeenCalledWith({
      title: 'Scribbet',
      message:
        'notes.md was changed on disk by another program.\n\n' +
        'Overwrite to replace it with the text shown here, or Reload to show the file and lose the changes made here.',
      kind: 'warning',
      buttons: ['Overwrite', 'Reload', 'Cancel'],
    });
  });

  it('shows errors in an error dialog', async () => {
    const { bridge } = fakeBridge();
    await createFileHost(bridge).showError('Could not save a.md: Disk full (os error 28)');
    expect(bridge.message).toHaveBeenCalledWith({ title: 'Scribbet', message: 'Could not save a.md: Disk full (os error 28)', kind: 'error', buttons: ['OK'] });
  });

  it('sets the page title and logs a window title that could not be set', async () => {
    const { bridge } = fakeBridge();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.setWindowTitle.mockRejectedValue('no such window');
    createFileHost(bridge).setTitle('*a.md - Scribbet');
    expect(document.title).toBe('*a.md - Scribbet');
    await waitFor(() => expect(error).toHaveBeenCalledWith('Could not set the window title', 'no such window'));
  });

  it.each([
    { answer: true, destroyed: 1 },
    { answer: false, destroyed: 0 },
  ])('closes the window on request only when the handler answers true: $answer', async ({ answer, destroyed }) => {
    const { bridge, requestClose } = fakeBridge();
    const handler = vi.fn(async () => answer);
    await createFileHost(bridge).onCloseRequested(handler);
    requestClose();
    await waitFor(() => expect(handler).toHaveBeenCalledTimes(1));
    await new Promise((done) => setTimeout(done, 0));
    expect(bridge.destroyWindow).toHaveBeenCalledTimes(destroyed);
  });

  it('asks once while a close request is still being answered', async () => {
    const { bridge, requestClose } = fakeBridge();
    let answer!: (value: boolean) => void;
    const handler = vi.fn(() => new Promise<boolean>((done) => (answer = done)));
    await createFileHost(bridge).onCloseRequested(handler);
    requestClose();
    requestClose();
    expect(handler).toHaveBeenCalledTimes(1);
    answer(false);
    await new Promise((done) => setTimeout(done, 0));
    requestClose();
    expect(handler).toHaveBeenCalledTimes(2);
  });
});
