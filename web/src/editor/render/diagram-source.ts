// Diagrams in code blocks: which info strings name a diagram notation, and the check that refuses a
// diagram source that refers, or may refer, to a resource outside the document. Character
// references and escapes are decoded first, in the forms Mermaid and CSS would decode them.

export const EXTERNAL_MESSAGE = 'Not rendered: the diagram refers to an external resource.';

export type DiagramLanguage = 'mermaid' | 'flow' | 'sequence';

/** "mermaid", "flow" or "sequence" when the info string's first word (in any letter case) names one. */
export function diagramLanguage(info: string): DiagramLanguage | null {
  const word = info.trim().split(/\s+/)[0]?.toLowerCase() ?? '';
  return word === 'mermaid' || word === 'flow' || word === 'sequence' ? word : null;
}

function codePoint(value: number): string {
  return value === 0 || value > 0x10ffff || !Number.isFinite(value) ? '' : String.fromCodePoint(value);
}

// Leading zeros count for nothing; a number too large for a code point stays above the limit.
const hex = (digits: string): string => codePoint(parseInt(digits, 16));
const decimal = (digits: string): string => codePoint(parseInt(digits, 10));

/** HTML and Mermaid character references: hexadecimal, then decimal, then the parentheses. */
export function decodeEntities(text: string): string {
  return text
    .replace(/&#x([0-9a-f]+);?|#x([0-9a-f]+);/gi, (_, a?: string, b?: string) => hex(a ?? b ?? ''))
    .replace(/&#([0-9]+);?|#([0-9]+);/g, (_, a?: string, b?: string) => decimal(a ?? b ?? ''))
    .replace(/&lpar;/gi, '(')
    .replace(/&rpar;/gi, ')');
}

/** String escapes: "\U" with 8, "\u" with 4 and "\x" with 2 hexadecimal digits. */
export function decodeEscapes(text: string): string {
  return text.replace(/\\U([0-9a-fA-F]{8})|\\u([0-9a-fA-F]{4})|\\x([0-9a-fA-F]{2})/g, (_, a?: string, b?: string, c?: string) =>
    hex(a ?? b ?? c ?? ''),
  );
}

/** CSS escapes (a backslash, 1 to 6 hexadecimal digits and one optional white space) decoded. */
export function decodeCssEscapes(text: string): string {
  return text.replace(/\\([0-9a-fA-F]{1,6})(?:\r\n|[ \t\n\r\f])?/g, (_, digits: string) => hex(digits));
}

/** CSS escapes decoded, other backslashes dropped, lower-cased, white space folded to single spaces. */
function cssFold(text: string): string {
  return decodeCssEscapes(text)
    .replace(/\\/g, '')
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .replace(/ (?=[=(:])/g, '');
}

function backslashInConfiguration(text: string): boolean {
  const shape = text.indexOf('@{');
  if (shape >= 0 && text.indexOf('\\', shape) >= 0) return true;
  const front = /^\s*---/.exec(text);
  if (front) {
    const rest = text.slice(front[0].length);
    const close = /\r?\n---[ \t]*\r?\n/.exec(rest);
    if ((close ? rest.slice(0, close.index) : rest).includes('\\')) return true;
  }
  for (let at = text.indexOf('%%{'); at >= 0; at = text.indexOf('%%{', at + 3)) {
    const end = text.indexOf('}%%', at + 3);
    if ((end < 0 ? text.slice(at) : text.slice(at, end)).includes('\\')) return true;
  }
  return false;
}

const REFUSED: readonly RegExp[] = [
  /url\((?!\s*['"]?#)/,
  /@import/,
  /image-set\(/,
  /<img/,
  /<image/,
  /<svg/,
  /<style/,
  /<link/,
  /<iframe/,
  /<object/,
  /<embed/,
  /src=/,
  /href=/,
  /srcset/,
  /background=/,
  /poster=/,
  /src\(/,
  /<[^>]*\bon[a-z]+=/,
  /@\{[\s\S]*\bimg\b/,
];

/** `EXTERNAL_MESSAGE` when the diagram source refers, or may refer, to an external resource; else null. */
export function checkDiagramSource(source: string): string | null {
  const decoded = decodeEntities(source);
  if (backslashInConfiguration(decoded)) return EXTERNAL_MESSAGE;
  const forms = [cssFold(decodeEscapes(decoded)), cssFold(decoded)];
  return forms.some((form) => REFUSED.some((pattern) => pattern.test(form))) ? EXTERNAL_MESSAGE : null;
}
