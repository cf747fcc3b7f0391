// Readers of the inline styles and list markers that office suites and web pages put into HTML.

export interface StyleFlags {
  bold: boolean | null;
  italic: boolean | null;
  underline: boolean;
  strike: boolean;
  hidden: boolean;
}

export type MsoListInfo = null | 'ignore' | { list: string; level: number };
export type ListMarker = null | { ordered: false } | { ordered: true; start: number };

/** The declarations of a `style` text: names and values lower-cased, "!important" dropped, later ones winning. */
export function parseStyleDeclarations(style: string): Map<string, string> {
  const declarations = new Map<string, string>();
  for (const part of style.split(';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    const name = part.slice(0, colon).trim().toLowerCase();
    if (name === '') continue;
    const value = part.slice(colon + 1).replace(/!important/i, '').trim().toLowerCase();
    declarations.set(name, value);
  }
  return declarations;
}

function weight(value: string | undefined): boolean | null {
  if (value === undefined) return null;
  if (value === 'bold' || value === 'bolder') return true;
  if (value === 'normal' || value === 'lighter') return false;
  if (/^\d+(\.\d+)?$/.test(value)) return Number(value) >= 600;
  return null;
}

function italic(value: string | undefined): boolean | null {
  if (value === undefined) return null;
  if (value === 'italic' || value.startsWith('oblique')) return true;
  if (value === 'normal') return false;
  return null;
}

export function styleFlags(style: string): StyleFlags {
  const declarations = parseStyleDeclarations(style);
  const decoration = `${declarations.get('text-decoration') ?? ''} ${declarations.get('text-decoration-line') ?? ''}`;
  const words = new Set(decoration.split(/\s+/));
  return {
    bold: weight(declarations.get('font-weight')),
    italic: italic(declarations.get('font-style')),
    underline: words.has('underline'),
    strike: words.has('line-through'),
    hidden: declarations.get('display') === 'none' || declarations.get('mso-hide') === 'all',
  };
}

/** The word processor's list information of a `style` text. */
export function msoListInfo(style: string): MsoListInfo {
  const value = parseStyleDeclarations(style).get('mso-list');
  if (value === undefined) return null;
  if (value === 'ignore') return 'ignore';
  const match = /^(l\d+)\s+level(\d+)/.exec(value);
  if (!match) return null;
  const level = Number(match[2]);
  return level >= 1 ? { list: match[1]!, level } : null;
}

/** The value of a roman numeral in standard form (1 to 3999), or null. */
export function romanValue(text: string): number | null {
  const lower = text.toLowerCase();
  if (lower === '' || !/^m{0,3}(cm|cd|d?c{0,3})(xc|xl|l?x{0,3})(ix|iv|v?i{0,3})$/.test(lower)) return null;
  const values: Record<string, number> = { i: 1, v: 5, x: 10, l: 50, c: 100, d: 500, m: 1000 };
  let total = 0;
  for (let i = 0; i < lower.length; i++) {
    const value = values[lower[i]!]!;
    const next = i + 1 < lower.length ? values[lower[i + 1]!]! : 0;
    total += value < next ? -value : value;
  }
  return total;
}

/** How a list marker text such as "3.", "iv)", "(b)" or a bullet reads. */
export function parseListMarker(marker: string): ListMarker {
  const text = marker.replace(/\s+/g, '');
  if (text === '') return null;
  const label = /^\((.+)\)$/.exec(text)?.[1] ?? /^(.+)[.)]$/.exec(text)?.[1] ?? null;
  const numbers = label ?? text;
  if (/^\d+(\.\d+)*$/.test(numbers)) {
    const parts = numbers.split('.');
    return { ordered: true, start: Number(parts[parts.length - 1]) };
  }
  if (label === null) return { ordered: false };
  if (!/^[lcdm]$/i.test(label)) {
    const roman = romanValue(label);
    if (roman !== null) return { ordered: true, start: roman };
  }
  if (/^[a-z]$/i.test(label)) return { ordered: true, start: label.toLowerCase().charCodeAt(0) - 96 };
  return { ordered: false };
}
