import { describe, expect, it, vi } from 'vitest';

let failures = 1;
vi.mock('./code-editor', async (importOriginal) => {
  if (failures > 0) {
    failures -= 1;
    throw new Error('the module could not be fetched');
  }
  return importOriginal();
});

// A file of its own: the code editor module's first load fails here.
describe('a code editor module that fails to load', () => {
  it('is logged once and loaded again on the next mount', async () => {
    const { makeEditor, topNodeView } = await import('../../test-editor');
    const { CodeBlockView, loadCodeEditor } = await import('./view');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const editor = await makeEditor();
    await editor.setMarkdown('```\nx\n```\n');
    const block = topNodeView(editor, 0) as InstanceType<typeof CodeBlockView>;
    block.setSelection(0, 0);
    await expect(loadCodeEditor()).rejects.toThrow();
    expect(block.code).toBeNull();
    expect(logged).toHaveBeenCalledTimes(1);
    block.setSelection(1, 1);
    await loadCodeEditor();
    await Promise.resolve();
    expect(block.code).not.toBeNull();
    expect(block.code!.code.state.selection.main.head).toBe(1);
    expect(logged).toHaveBeenCalledTimes(1);
    editor.view().destroy();
  });
});
