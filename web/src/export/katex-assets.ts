// KaTeX's style sheet and its WOFF2 fonts as data addresses, for exported pages only; loaded with
// the first export of a document that has math.
import KATEX_CSS_TEXT from 'katex/dist/katex.css?raw';

const fontFiles = import.meta.glob('../../node_modules/katex/dist/fonts/*.woff2', {
  query: '?inline',
  import: 'default',
  eager: true,
}) as Record<string, string>;

export const KATEX_CSS: string = KATEX_CSS_TEXT;

/** Font name (such as "KaTeX_Main-Regular") → "data:font/woff2;base64,…". */
export const KATEX_FONTS: ReadonlyMap<string, string> = new Map(
  Object.entries(fontFiles).map(([path, url]) => [
    path.slice(path.lastIndexOf('/') + 1, -'.woff2'.length),
    url.replace(/^data:[^;,]*/, 'data:font/woff2'),
  ]),
);

/** KaTeX's style sheet with each font's sources replaced by its inlined WOFF2 file. */
export function katexCss(): string {
  return KATEX_CSS.replace(/src:\s*url\(fonts\/([^)]+)\.woff2\)[^;}]*/g, (_whole, font: string) => {
    const url = KATEX_FONTS.get(font);
    return url ? `src:url(${url}) format("woff2")` : '';
  });
}
