// Find queries compiled into matchers, and the search of plain text with them. A matcher knows
// nothing of editors: find targets hand it strings and map its offsets back to their documents.

import type { SearchBudget } from './budget';
import type { TextMatch } from './match';
import { expandReplacement } from './template';

export type { TextMatch } from './match';

export interface FindQuery {
  text: string;
  regex: boolean;
  caseSensitive: boolean;
  wholeWord: boolean;
}

export interface MatchOptions {
  /** Most matches to return; unlimited when absent. */
  limit?: number;
  budget?: SearchBudget;
  /** The text starts in the middle of a line, so "^" must not match at its start. */
  midLine?: boolean;
  /** The text ends in the middle of a line, so "$" must not match at its end. */
  endsMidLine?: boolean;
}

export interface Matcher {
  readonly query: FindQuery;
  /** The compiled expression (global); searches make their own copy of it. */
  readonly expression: RegExp;
  /** The expression cannot match a line break, so each line is searched on its own. */
  readonly lineByLine: boolean;
  /** The matches in text order; throws `SearchTimeout` when the budget runs out. */
  matches(text: string, options?: MatchOptions): TextMatch[];
  /** The text that replaces `match`: the expanded template for an expression, else the template itself. */
  replacement(match: TextMatch, template: string): string;
}

/** Exactly one of the two is set. */
export type CompiledQuery = { matcher: Matcher; error: null } | { matcher: null; error: string };

const INVALID_PREFIX = 'Invalid regular expression: ';

/** Put before a text that starts, or after one that ends, in the middle of a line. */
const SENTINEL = '\uFFFC';

/** Null for an empty query; otherwise a matcher, or the compile error of an invalid expression. */
export function compileQuery(query: FindQuery): CompiledQuery | null {
  if (query.text === '') return null;
  const pattern = query.regex ? query.text : query.text.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');
  const flags = query.caseSensitive ? 'gm' : 'gim';
  let expression: RegExp;
  try {
    expression = new RegExp(pattern, `${flags}u`);
  } catch {
    try {
      expression = new RegExp(pattern, flags);
    } catch (error) {
      // Engines put the same prefix before their own message; it is said once.
      const message = error instanceof Error ? error.message : String(error);
      return { matcher: null, error: INVALID_PREFIX + message.replace(/^Invalid regular expression:\s*/, '') };
    }
  }
  return { matcher: new RegexMatcher(query, expression, !query.regex || cannotCrossLines(pattern)), error: null };
}

/**
 * Whether an expression surely matches within one line: it has no line break, no negated class
 * and no escape other than a back reference, \b, \B, \d, \k and \w (the others, such as \s, \n or
 * \u000A, may match a line break).
 */
function cannotCrossLines(pattern: string): boolean {
  if (/[\n\r]/.test(pattern) || pattern.includes('[^')) return false;
  for (let i = 0; i < pattern.length; i += 1) {
    if (pattern[i] !== '\\') continue;
    const next = pattern[i + 1] ?? '';
    if (/\w/.test(next) && !/[1-9bBdkw]/.test(next)) return false;
    i += 1; // the escaped character is no escape of its own
  }
  return true;
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** Whether `at` falls between the two halves of a surrogate pair. */
function splitsPair(text: string, at: number): boolean {
  return isLowSurrogate(text.charCodeAt(at)) && isHighSurrogate(text.charCodeAt(at - 1));
}

const WORD = /[\p{L}\p{N}_]/u;

/** Letters, numbers and "_", one UTF-16 code unit at a time: half of a surrogate pair is none. */
function isWordUnit(text: string, at: number): boolean {
  if (at < 0 || at >= text.length) return false;
  const code = text.charCodeAt(at);
  if (code < 0x80) return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a) || code === 0x5f;
  return WORD.test(text[at]);
}

/** Whether [from, to) of `text` stands as a whole word. */
export function isWholeWord(text: string, from: number, to: number): boolean {
  return !(isWordUnit(text, from - 1) && isWordUnit(text, from)) && !(isWordUnit(text, to - 1) && isWordUnit(text, to));
}

class RegexMatcher implements Matcher {
  constructor(
    readonly query: FindQuery,
    readonly expression: RegExp,
    readonly lineByLine: boolean,
  ) {}

  matches(text: string, options: MatchOptions = {}): TextMatch[] {
    const limit = options.limit ?? Infinity;
    const found: TextMatch[] = [];
    if (limit <= 0) return found;
    const prefix = options.midLine ? SENTINEL : '';
    const suffix = options.endsMidLine ? SENTINEL : '';
    const budget = options.budget;
    if (!this.lineByLine) {
      budget?.check();
      this.searchPiece(prefix + text + suffix, prefix.length, text.length, found, limit, budget);
      return found;
    }
    for (let start = 0; ; ) {
      budget?.check();
      const end = text.indexOf('\n', start);
      const last = end < 0;
      const line = text.slice(start, last ? text.length : end);
      const before = start === 0 ? prefix : '';
      const after = last ? suffix : '';
      this.searchPiece(before + line + after, before.length, line.length, found, limit, budget, start);
      if (last || found.length >= limit) return found;
      start = end + 1;
    }
  }

  replacement(match: TextMatch, template: string): string {
    return this.query.regex ? expandReplacement(match, template) : template;
  }

  /**
   * Searches `piece` from `start` for matches that end within `length` characters, recording
   * them at offsets shifted to `offset` in the searched text.
   */
  private searchPiece(
    piece: string,
    start: number,
    length: number,
    found: TextMatch[],
    limit: number,
    budget: SearchBudget | undefined,
    offset = 0,
  ): void {
    const run = (): void => {
      const re = this.expression;
      const end = start + length;
      const shift = offset - start;
      re.lastIndex = start;
      while (found.length < limit) {
        const m = re.exec(piece);
        budget?.check();
        if (!m) return;
        const s = m.index;
        const e = s + m[0].length;
        const rejected =
          s === e ||
          e > end ||
          (!re.unicode && (splitsPair(piece, s) || splitsPair(piece, e))) ||
          (this.query.wholeWord && !isWholeWord(piece, s, e));
        if (rejected) {
          re.lastIndex = s + (isHighSurrogate(piece.charCodeAt(s)) && isLowSurrogate(piece.charCodeAt(s + 1)) ? 2 : 1);
          continue;
        }
        found.push({
          from: s + shift,
          to: e + shift,
          text: m[0],
          groups: m.slice(1),
          named: m.groups ? { ...m.groups } : null,
        });
      }
    };
    if (budget) budget.line(length, run);
    else run();
  }
}
