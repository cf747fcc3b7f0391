// Whether CSS text loads (or may load) a resource: the rule that diagrams and the HTML profile
// share for style sheets and style attributes.

function normaliseCss(text: string): string {
  return text
    .replace(/\\([0-9a-fA-F]{1,6})(?:\r\n|[ \t\n\r\f])?/g, (_, hex: string) => {
      const code = Number.parseInt(hex, 16);
      return code === 0 || code > 0x10ffff ? '' : String.fromCodePoint(code);
    })
    .replace(/\\/g, '')
    .toLowerCase()
    .replace(/\s+/g, '');
}

export function cssLoads(text: string): boolean {
  const css = normaliseCss(text);
  return css.includes('@import') || css.includes('image-set(') || css.includes('src(') || /url\((?!['"]?#)/.test(css);
}
