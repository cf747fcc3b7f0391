// Whether CSS text loads (or may load) a resource: the rule that diagrams and the HTML profile
// share for style sheets and style attributes.
import { decodeCssEscapes } from './diagram-source';

/** True when the CSS text, once normalised, loads or may load a resource. */
export function cssLoads(text: string): boolean {
  const css = decodeCssEscapes(text).replace(/\\/g, '').toLowerCase().replace(/\s+/g, '');
  return css.includes('@import') || css.includes('image-set(') || css.includes('src(') || /url\((?!['"]?#)/.test(css);
}
