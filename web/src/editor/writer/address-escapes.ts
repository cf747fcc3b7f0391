import type { Unsafe } from 'mdast-util-to-markdown';

// GFM's writer escapes every ":" after a "p" or an "s" before a "/" (so "ftp://" and "tips://" are
// written "ftp\://" and "tips\://"), and every "@" between address characters ("user\@host"). A
// bare address is read only from "http:" or "https:" after no letter, and from an "@" before a
// domain holding a dot: these rules escape those and leave the rest as typed.
//
// A pattern sees one character of the neighbouring nodes at most, and a text may go on in a node
// beside it that is written without marks of its own. So where the letters before a ":" or the
// domain after an "@" reach the edge of what a pattern sees, the character is escaped as before.

/** The letters before a ":" that may start an address: "http" or "https" after no letter, or letters up to the edge. */
const SCHEME_BEFORE = '[^A-Za-z][Hh][Tt][Tt][Pp][Ss]?|^[A-Za-z]{0,5}';

/** A domain after an "@" that holds a dot before a letter or digit, or that reaches the edge. */
const DOMAIN_AFTER = '[\\-.\\w]*(?:\\.[A-Za-z\\d]|$)';

/** GFM's rule for ":" or "@" narrowed to the places an address can start; any other rule as it is. */
export function narrowAddressEscape(rule: Unsafe): Unsafe {
  if (rule.character === ':' && rule.after === '\\/' && rule.before === '[PSps]') return { ...rule, before: SCHEME_BEFORE };
  if (rule.character === '@' && rule.before === '[+\\-.\\w]' && rule.after === '[\\-.\\w]') {
    return { ...rule, before: '[+\\-.\\w]|^', after: DOMAIN_AFTER };
  }
  return rule;
}
