// The sanitiser of drawn diagrams: DOMPurify over Mermaid's SVG, refusing a drawing whose styles or
// attributes could load something, and one whose style sheet reaches outside the drawing's own id.
// Loaded on first use, together with the renderer.
import DOMPurify, { type Config, type DOMPurify as Purifier } from 'dompurify';
import { cssLoads } from '../../render/css-loads';

export const UNSAFE_MESSAGE = 'Not rendered: unsafe diagram output.';

export const svgProfile: Config & { RETURN_DOM_FRAGMENT: true } = {
  USE_PROFILES: { svg: true, svgFilters: true, html: true, mathMl: true },
  ADD_TAGS: ['foreignobject'],
  HTML_INTEGRATION_POINTS: { foreignobject: true },
  FORBID_TAGS: [
    'a', 'image', 'img', 'picture', 'source', 'track', 'video', 'audio', 'script', 'iframe', 'frame', 'object',
    'embed', 'link', 'meta', 'base', 'form', 'input', 'button', 'select', 'textarea',
  ],
  FORBID_ATTR: ['src', 'srcset', 'background', 'poster', 'action', 'formaction', 'ping'],
  RETURN_DOM_FRAGMENT: true,
};

const KEYFRAMES = new Set(['edge-animation-frame', 'dash']);

let svgPurifier: Purifier | null = null;
let unsafe = false;

function purifier(): Purifier {
  if (svgPurifier) return svgPurifier;
  const made = DOMPurify(window);
  made.addHook('uponSanitizeElement', (node, data) => {
    if (data.tagName === 'style' && cssLoads(node.textContent ?? '')) unsafe = true;
  });
  made.addHook('uponSanitizeAttribute', (_node, data) => {
    const name = data.attrName;
    if (name === 'href' || name === 'xlink:href') {
      if (!data.attrValue.trim().startsWith('#')) data.keepAttr = false;
    } else if (cssLoads(data.attrValue)) {
      unsafe = true;
    }
  });
  svgPurifier = made;
  return made;
}

function scoped(selector: string, scope: string): boolean {
  if (scope === '') return false;
  const prefix = `#${scope}`;
  if (!selector.startsWith(prefix)) return false;
  const rest = selector.slice(prefix.length);
  // A longer id (or one continued by an escape) is another element's.
  if (/^[A-Za-z0-9_\-\\\u0080-\uffff]/.test(rest)) return false;
  // A sibling combinator after the drawing's id reaches the page around it.
  return !/[~+]/.test(rest);
}

function ruleEscapes(rule: CSSRule, scope: string): boolean {
  if (rule instanceof CSSStyleRule) {
    // Nested rules are judged as unscoped, whatever their selectors say.
    if (rule.cssRules && rule.cssRules.length > 0) return true;
    return rule.selectorText.split(',').some((selector) => !scoped(selector.trim(), scope));
  }
  if (rule instanceof CSSMediaRule || rule instanceof CSSSupportsRule) {
    return Array.from(rule.cssRules).some((inner) => ruleEscapes(inner, scope));
  }
  if (rule instanceof CSSKeyframesRule) return !KEYFRAMES.has(rule.name);
  return true;
}

/** Whether the style sheet has a rule that reaches outside the drawing with the scope id. */
export function styleEscapes(css: string, scope: string): boolean {
  let sheet: CSSStyleSheet;
  try {
    sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
  } catch (error) {
    console.warn('Diagram stylesheet not checked:', error);
    return true;
  }
  return Array.from(sheet.cssRules).some((rule) => ruleEscapes(rule, scope));
}

/** The sanitised drawing, or null when the output is unsafe. */
export function cleanSvg(svg: string): DocumentFragment | null {
  unsafe = false;
  // A link keeps its drawing and loses its target.
  const unlinked = svg.replace(/<a(?=[\s>])/g, '<g').replace(/<\/a>/g, '</g>');
  const fragment = purifier().sanitize(unlinked, svgProfile) as DocumentFragment;
  if (unsafe) {
    unsafe = false;
    return null;
  }
  const id = fragment.querySelector('svg')?.id ?? '';
  const scope = /^md-diagram-\d+$/.test(id) ? id : '';
  for (const style of Array.from(fragment.querySelectorAll('style'))) {
    if (styleEscapes(style.textContent ?? '', scope)) return null;
  }
  for (const use of Array.from(fragment.querySelectorAll('use'))) {
    if (!use.hasAttribute('href') && !use.hasAttribute('xlink:href')) use.remove();
  }
  return fragment;
}
