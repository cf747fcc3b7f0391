// Formulas drawn by KaTeX as HTML with MathML beside it, never trusting the formula's commands.
import katex from 'katex';

/** A formula as HTML; empty for a blank formula. KaTeX shows its own errors in place. */
export function renderMath(value: string, display: boolean): string {
  if (value.trim() === '') return '';
  return katex.renderToString(value, {
    displayMode: display,
    throwOnError: false,
    output: 'htmlAndMathml',
    trust: false,
    strict: 'ignore',
  });
}
