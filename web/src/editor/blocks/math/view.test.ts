import { NodeSelection, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeEditor } from '../../test-editor';
import { pressKey, typeText } from '../../test-typing';
import { mathEditingKey } from './editing';
import { loadMath } from '../../render/math-render';

const TEXT = 'above\n\n$$\nx^2\n$$\n\nbelow\n';
// Positions in TEXT's document: the paragraph "above" is 0..7, the math block 7..12, "below" 12..19.
const MATH = 7;
const CONTENT_END = 11;

async function shown(text = TEXT): Promise<EditorView> {
  const editor = await makeEditor();
  await editor.setMarkdown(text);
  const view = editor.view();
  // The page decides where a caret line ends; here every caret stands at its block's edge.
  view.endOfTextblock = () => true;
  return view;
}

const block = (view: EditorView) => view.dom.querySelector<HTMLElement>('.md-math')!;
const editing = (view: EditorView) => block(view).classList.contains('md-math-editing');
const caret = (view: EditorView, pos: number) => view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));

// KaTeX's own loading is render.test.ts's: here formulas draw at once.
beforeAll(async () => {
  await loadMath();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('math block view', () => {
  it('shows the formula, and its source only while the selection is in the block', async () => {
    const view = await shown('$$\nx^2\n$$\n\n$$\n \n$$\n\n$$\n\\frac{\n$$\n\nend\n');
    const blocks = view.dom.querySelectorAll('.md-math');
    expect(blocks).toHaveLength(3);
    expect(blocks[0]!.querySelector('.md-math-source code')!.textContent).toBe('x^2');
    expect(blocks[0]!.querySelector('.md-math-preview .katex-display')).not.toBeNull();
    expect(blocks[1]!.querySelector('.md-math-preview')!.classList.contains('md-math-empty')).toBe(true);
    expect(blocks[2]!.querySelector('.md-math-preview .katex-error')).not.toBeNull();
    caret(view, view.state.doc.content.size - 1);
    expect(view.dom.querySelectorAll('.md-math-editing')).toHaveLength(0);

    caret(view, 2);
    expect([...blocks].map((b) => b.classList.contains('md-math-editing'))).toEqual([true, false, false]);
    // A block selected whole is edited too.
    view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, 5)));
    expect([...blocks].map((b) => b.classList.contains('md-math-editing'))).toEqual([false, true, false]);
    caret(view, view.state.doc.content.size - 1);
    expect(view.dom.querySelectorAll('.md-math-editing')).toHaveLength(0);
    expect(mathEditingKey.getState(view.state)?.positions).toEqual([]);
  });

  it.each([
    ['ArrowDown', 6, {}, [MATH + 1, MATH + 1]],
    ['ArrowRight', 6, {}, [MATH + 1, MATH + 1]],
    ['ArrowUp', 13, {}, [CONTENT_END, CONTENT_END]],
    ['ArrowLeft', 13, {}, [CONTENT_END, CONTENT_END]],
    ['ArrowDown', 6, { shiftKey: true }, [6, MATH + 1]],
    ['ArrowUp', 13, { shiftKey: true }, [13, CONTENT_END]],
  ])('%s from %i (%j) enters the block: anchor and head %j', async (key, from, options, [anchor, head]) => {
    const view = await shown();
    caret(view, from);
    expect(pressKey(view, key, options)).toBe(true);
    expect([view.state.selection.anchor, view.state.selection.head]).toEqual([anchor, head]);
    expect(editing(view)).toBe(true);
  });

  it('leaves arrow keys alone away from a block, or with Ctrl', async () => {
    const view = await shown();
    caret(view, 6);
    expect(pressKey(view, 'ArrowDown', { ctrlKey: true })).toBe(false);
    expect(pressKey(view, 'ArrowUp')).toBe(false);
    view.endOfTextblock = () => false;
    expect(pressKey(view, 'ArrowDown')).toBe(false);
    expect(view.state.selection.head).toBe(6);
  });

  it('opens the source with the caret at its end when the formula is pressed', async () => {
    const view = await shown();
    const preview = block(view).querySelector('.md-math-preview')!;
    const press = new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true });
    preview.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect(view.state.selection.head).toBe(CONTENT_END);
    expect(editing(view)).toBe(true);
  });

  it('draws the formula again 150 ms after the last change of its source', async () => {
    const view = await shown();
    vi.useFakeTimers();
    const preview = block(view).querySelector('.md-math-preview')!;
    const before = preview.innerHTML;
    caret(view, CONTENT_END);
    typeText(view, '+');
    vi.advanceTimersByTime(100);
    typeText(view, 'y');
    vi.advanceTimersByTime(149);
    expect(preview.innerHTML).toBe(before);
    vi.advanceTimersByTime(1);
    expect(preview.innerHTML).not.toBe(before);
    expect(preview.querySelector('annotation')?.textContent).toBe('x^2+y');
    // A change of the selection alone draws nothing again.
    const drawn = preview.innerHTML;
    caret(view, 2);
    vi.advanceTimersByTime(500);
    expect(preview.innerHTML).toBe(drawn);
  });
});
