import { beforeAll, describe, expect, it } from 'vitest';
import { createMathElement, loadMath, MATH_DRAW_LIMIT, mathHtml, renderMath } from './math-render';

// First in the file: KaTeX is loaded by the first formula drawn.
describe('a formula drawn before KaTeX is loaded', () => {
  it('shows its source until KaTeX is in, then the latest formula asked of its element, drawn', async () => {
    const element = document.createElement('div');
    renderMath(element, 'a+b', false);
    renderMath(element, 'x^2', false);
    // Emptied while KaTeX loads: stays empty.
    const emptied = document.createElement('div');
    renderMath(emptied, 'y^2', false);
    renderMath(emptied, ' ', false);
    expect(element.textContent).toBe('x^2');
    expect(() => mathHtml('x', false)).toThrow('KaTeX is not loaded yet.');
    await loadMath();
    expect(element.querySelectorAll('.katex')).toHaveLength(1);
    expect(element.querySelector('msup')).not.toBeNull();
    expect(element.querySelector('.katex-mathml annotation')?.textContent).toBe('x^2');
    expect(emptied.childNodes.length).toBe(0);
  });
});

describe('math rendering', () => {
  beforeAll(async () => {
    await loadMath();
  });

  it('marks a blank formula empty and clears the mark once a formula is typed', () => {
    const element = document.createElement('div');
    element.innerHTML = '<b>old</b>';
    renderMath(element, '  ', true);
    expect(element.classList.contains('md-math-empty')).toBe(true);
    expect(element.childNodes.length).toBe(0);
    renderMath(element, 'x^2', true);
    expect(element.classList.contains('md-math-empty')).toBe(false);
    expect(element.querySelector('.katex-display .katex-mathml math')).not.toBeNull();
    expect(element.querySelector('.katex-html')).not.toBeNull();
  });

  it('leaves a formula too long to draw undrawn and marked, and draws it once it is short again', () => {
    const long = 'x+'.repeat(MATH_DRAW_LIMIT / 2) + 'y';
    for (const display of [true, false]) {
      const element = createMathElement('span', 'x^2', display);
      renderMath(element, long, display);
      expect(element.classList.contains('md-math-too-long')).toBe(true);
      expect(element.childNodes.length).toBe(0);
      renderMath(element, long.slice(0, MATH_DRAW_LIMIT), display);
      expect(element.classList.contains('md-math-too-long')).toBe(false);
      expect(element.querySelector('.katex-html')).not.toBeNull();
    }
  });

  it('draws inline and block formulas with their classes', () => {
    const inline = createMathElement('span', 'x^2', false);
    expect(inline.tagName).toBe('SPAN');
    expect(inline.className).toBe('md-math-inline');
    expect(inline.querySelector('.katex-display')).toBeNull();
    expect(inline.querySelector('msup')).not.toBeNull();
    const block = createMathElement('div', '\\frac{a}{b}', true);
    expect(block.className).toBe('md-math-display');
    expect(block.querySelector('.katex-display mfrac')).not.toBeNull();
  });

  it('shows a TeX error in place instead of throwing', () => {
    const element = createMathElement('span', '\\frac{a', false);
    expect(element.querySelector('.katex-error')).not.toBeNull();
    expect(mathHtml('\\frac{a', true)).toContain('katex-error');
  });

  it.each([
    ['\\href{javascript:alert(1)}{click}'],
    ['\\url{javascript:alert(1)}'],
    ['\\htmlClass{x}{y}'],
    ['\\htmlStyle{background:url(https://example.com/x)}{y}'],
    ['\\includegraphics{https://example.com/x.png}'],
  ])('trusts no command of the formula: %s', (source) => {
    const element = createMathElement('span', source, false);
    // The source itself stays only in the MathML annotation, as text.
    expect(element.querySelector('a, img, [href], [src], [style*="url"]')).toBeNull();
    const drawn = element.querySelector('.katex-html')?.innerHTML ?? '';
    expect(drawn).not.toContain('javascript:');
    expect(drawn).not.toContain('example.com');
  });
});
