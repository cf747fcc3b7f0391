// Formulas drawn by KaTeX under one fixed set of options, so a formula looks the same in the
// document, in the source regions and in exported HTML. A formula with a TeX error still draws:
// KaTeX shows the error in place. The formula's own commands are never trusted (no links, no
// classes or styles from the source). KaTeX is loaded when the first formula is drawn: most
// documents hold none, and a window shows its first screen sooner without it.
import type { KatexOptions } from 'katex';

type Katex = typeof import('katex').default;
let katex: Katex | null = null;
let loading: Promise<Katex> | null = null;

/** Loads KaTeX once; `mathHtml` may be called once this has resolved. */
export function loadMath(): Promise<Katex> {
  loading ??= import('katex').then((module) => (katex = module.default));
  return loading;
}

/** Resolves once KaTeX, if it was asked for, has loaded (or failed to) and drawn the formulas that waited for it. */
export function mathSettled(): Promise<void> {
  return loading ? loading.then(() => undefined, () => undefined) : Promise.resolve();
}

/** The formula each element waits to show while KaTeX loads: only the latest asked is drawn. */
const waiting = new WeakMap<HTMLElement, { source: string; display: boolean }>();

/** The options of every formula. */
export function katexOptions(display: boolean): KatexOptions {
  return { displayMode: display, throwOnError: false, output: 'htmlAndMathml', trust: false, strict: 'ignore' };
}

/** A formula as HTML text; empty for a blank formula. Used where HTML text is written (the export), after `loadMath`. */
export function mathHtml(source: string, display: boolean): string {
  if (source.trim() === '') return '';
  if (!katex) throw new Error('KaTeX is not loaded yet.');
  return katex.renderToString(source, katexOptions(display));
}

/**
 * Formulas longer than this are not drawn. KaTeX's drawing is about ninety times as long as its
 * source: a formula of 1 MB held the page for minutes, while formulas people write stay far below.
 */
export const MATH_DRAW_LIMIT = 10_000;

/**
 * Draws the formula into the element; a blank formula empties it and marks it `md-math-empty`, one
 * longer than `MATH_DRAW_LIMIT` empties it and marks it `md-math-too-long`.
 */
export function renderMath(element: HTMLElement, source: string, display: boolean): void {
  const blank = source.trim() === '';
  const tooLong = source.length > MATH_DRAW_LIMIT;
  element.classList.toggle('md-math-empty', blank);
  element.classList.toggle('md-math-too-long', tooLong);
  waiting.delete(element);
  if (blank || tooLong) {
    element.textContent = '';
    return;
  }
  if (katex) {
    katex.render(source, element, katexOptions(display));
    return;
  }
  // Until KaTeX is in, the formula shows as its source.
  element.textContent = source;
  waiting.set(element, { source, display });
  loadMath().then(
    (loaded) => {
      const asked = waiting.get(element);
      if (!asked) return;
      waiting.delete(element);
      loaded.render(asked.source, element, katexOptions(asked.display));
    },
    (error: unknown) => console.warn('KaTeX could not be loaded', error),
  );
}

/** A new element of the tag, classed as a block or inline formula, with the formula drawn in it. */
export function createMathElement(tag: string, source: string, display: boolean): HTMLElement {
  const element = document.createElement(tag);
  element.className = display ? 'md-math-display' : 'md-math-inline';
  renderMath(element, source, display);
  return element;
}
