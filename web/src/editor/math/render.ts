// Formulas drawn by KaTeX under one fixed set of options, so a formula looks the same in the
// document, in the source regions and in exported HTML. A formula with a TeX error still draws:
// KaTeX shows the error in place. The formula's own commands are never trusted (no links, no
// classes or styles from the source).
import katex, { type KatexOptions } from 'katex';

/** The options of every formula. */
export function katexOptions(display: boolean): KatexOptions {
  return { displayMode: display, throwOnError: false, output: 'htmlAndMathml', trust: false, strict: 'ignore' };
}

/** A formula as HTML text; empty for a blank formula. Used where HTML text is written (the export). */
export function mathHtml(source: string, display: boolean): string {
  if (source.trim() === '') return '';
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
  if (blank || tooLong) {
    element.textContent = '';
    return;
  }
  katex.render(source, element, katexOptions(display));
}

/** A new element of the tag, classed as a block or inline formula, with the formula drawn in it. */
export function createMathElement(tag: string, source: string, display: boolean): HTMLElement {
  const element = document.createElement(tag);
  element.className = display ? 'md-math-display' : 'md-math-inline';
  renderMath(element, source, display);
  return element;
}
