import { decodeNamedCharacterReference } from 'decode-named-character-reference';
import type { Code } from 'micromark-util-types';

// Character classes over micromark codes. Negative codes are line endings, tabs and virtual spaces.

export const DOLLAR = 36;
export const EQUALS = 61;
export const CARET = 94;
export const TILDE = 126;
export const COLON = 58;
export const BACKSLASH = 92;
export const RIGHT_BRACKET = 93;

const punctuationPattern = /[\p{P}\p{S}]/u;
const whitespacePattern = /\s/u;

export function isLineEndingOrSpace(code: Code): boolean {
  return code !== null && (code < 0 || code === 32);
}

/** White space: the end of input, a line ending, a tab, a space or any Unicode white space. */
export function isWhitespace(code: Code): boolean {
  if (code === null || code < 0 || code === 32) return true;
  return whitespacePattern.test(String.fromCodePoint(code));
}

/** Unicode punctuation or symbol. */
export function isPunctuation(code: Code): boolean {
  if (code === null || code < 0) return false;
  return punctuationPattern.test(String.fromCodePoint(code));
}

export function isAsciiDigit(code: Code): boolean {
  return code !== null && code >= 48 && code <= 57;
}

export function isAsciiAlphanumeric(code: Code): boolean {
  return code !== null && ((code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122));
}

export function isAsciiPunctuation(code: Code): boolean {
  return (
    code !== null &&
    ((code >= 33 && code <= 47) || (code >= 58 && code <= 64) || (code >= 91 && code <= 96) || (code >= 123 && code <= 126))
  );
}

/** 1: white space, 2: punctuation, undefined: other. */
export function classify(code: Code): 1 | 2 | undefined {
  if (isWhitespace(code)) return 1;
  if (isPunctuation(code)) return 2;
  return undefined;
}

export function isEmojiNameCode(code: Code): boolean {
  return (
    code !== null &&
    ((code >= 97 && code <= 122) || (code >= 48 && code <= 57) || code === 95 || code === 43 || code === 45)
  );
}

/** How many backslashes stand right before `index` in `text`: an odd run escapes the character there. */
export function backslashesBefore(text: string, index: number): number {
  let count = 0;
  while (index - count - 1 >= 0 && text.charCodeAt(index - count - 1) === BACKSLASH) count++;
  return count;
}

/** Decodes backslash escapes and character references of a plain text run. */
export function decodeText(text: string): string {
  if (!text.includes('\\') && !text.includes('&')) return text;
  return text.replace(
    /\\([!-/:-@[-`{-~])|&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/g,
    (whole, escaped: string | undefined, reference: string | undefined) => {
      if (escaped) return escaped;
      const decoded = decodeReference(reference ?? '');
      return decoded ?? whole;
    },
  );
}

function decodeReference(body: string): string | null {
  if (body.startsWith('#')) {
    const hex = body[1] === 'x' || body[1] === 'X';
    const value = Number.parseInt(body.slice(hex ? 2 : 1), hex ? 16 : 10);
    if (!Number.isFinite(value) || value === 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
      return '\uFFFD';
    }
    return String.fromCodePoint(value);
  }
  const value = decodeNamedCharacterReference(body);
  return value === false ? null : value;
}

/** A character written as a hexadecimal character reference: "&#x", its code point in upper case, ";". */
export function characterReference(char: string): string {
  return `&#x${char.codePointAt(0)!.toString(16).toUpperCase()};`;
}
