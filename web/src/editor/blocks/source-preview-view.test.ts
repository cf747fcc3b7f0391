import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '../editor';
import { loadMath } from '../render/math-render';
import { makeEditor } from '../test-editor';

// Previews of math and HTML blocks in a long document wait until their block comes near the screen;
// in a short one they are drawn at once. The page's observer is stood in for here.

const observed = new Set<Element>();
let callback: IntersectionObserverCallback | null = null;

class StandInObserver {
  constructor(each: IntersectionObserverCallback) {
    callback = each;
  }
  observe(target: Element): void {
    observed.add(target);
  }
  unobserve(target: Element): void {
    observed.delete(target);
  }
  disconnect(): void {
    observed.clear();
  }
}

function comeNear(target: Element): void {
  callback!([{ target, isIntersecting: true } as unknown as IntersectionObserverEntry], null as unknown as IntersectionObserver);
}

const blocks = (count: number): string => Array.from({ length: count }, (_, i) => `Paragraph ${i}.`).join('\n\n');
const drawn = (block: Element): boolean => block.querySelector('.md-math-preview .katex, .md-html-preview b') !== null;

let editor: Editor;
beforeAll(async () => {
  vi.stubGlobal('IntersectionObserver', StandInObserver);
  // KaTeX's own loading is math/render.test.ts's: here formulas draw at once.
  await loadMath();
});
// A fresh editor each time: a view kept from the last document would be reused as it is.
beforeEach(async () => {
  editor = await makeEditor();
});
afterAll(() => vi.unstubAllGlobals());

describe('previews of math and HTML blocks', () => {
  it('in a short document are drawn at once', async () => {
    await editor.setMarkdown(`${blocks(3)}\n\n$$\nx^2\n$$\n\n<div><b>bold</b></div>\n`);
    const previews = Array.from(editor.view().dom.querySelectorAll('.md-math, .md-html-block'));
    expect(previews).toHaveLength(2);
    expect(previews.every(drawn)).toBe(true);
    expect(observed.size).toBe(0);
  });

  it('in a long document wait until near the screen, and are drawn at once when edited', async () => {
    await editor.setMarkdown(`${blocks(250)}\n\n$$\nx^2\n$$\n\n<div><b>bold</b></div>\n`);
    const [math, html] = Array.from(editor.view().dom.querySelectorAll('.md-math, .md-html-block'));
    expect([drawn(math!), drawn(html!)]).toEqual([false, false]);
    expect([...observed]).toEqual([math, html]);
    comeNear(math!);
    expect(math!.querySelector('.md-math-preview annotation')?.textContent).toBe('x^2');
    expect(drawn(html!)).toBe(false);
    expect([...observed]).toEqual([html]);
    // The block edited is drawn after the usual pause, near the screen or not.
    vi.useFakeTimers();
    try {
      const view = editor.view();
      const end = view.state.doc.content.size;
      view.dispatch(view.state.tr.insertText('i', end - 13));
      vi.runAllTimers();
    } finally {
      vi.useRealTimers();
    }
    const edited = editor.view().dom.querySelector('.md-html-block')!;
    expect(edited.querySelector('.md-html-preview b')?.textContent).toBe('boild');
    expect(observed.size).toBe(0);
  });

  it('stop waiting once their block is gone', async () => {
    await editor.setMarkdown(`${blocks(250)}\n\n$$\nx^2\n$$\n`);
    expect(observed.size).toBe(1);
    await editor.setMarkdown(blocks(250));
    expect(observed.size).toBe(0);
  });
});
