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

/** Draws the formula into the element; a blank formula empties it and marks it `md-math-empty`. */
export function renderMath(element: HTMLElement, source: string, display: boolean): void {
  if (source.trim() === '') {
    element.textContent = '';
    element.classList.add('md-math-empty');
    return;
  }
  element.classList.remove('md-math-empty');
  katex.render(source, element, katexOptions(display));
}

/** A new element of the tag, classed as a block or inline formula, with the formula drawn in it. */
export function createMathElement(tag: string, source: string, display: boolean): HTMLElement {
  const element = document.createElement(tag);
  element.className = display ? 'md-math-display' : 'md-math-inline';
  renderMath(element, source, display);
  return element;
}
