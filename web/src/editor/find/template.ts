// Replacement templates of regular-expression queries. The rules are the find engine's own:
// unlike String.prototype.replace, "$`" and "$'" are no patterns and stay as written.

import type { TextMatch } from './match';

const isDigit = (c: string | undefined): boolean => c !== undefined && c >= '0' && c <= '9';

/**
 * Expands `template` for `match`, left to right: "$$" gives "$", "$&" the matched text, "$<name>"
 * a named group, "$n" and "$nn" a numbered group (two digits when that group exists, else one);
 * any other "$" is copied as it stands.
 */
export function expandReplacement(match: TextMatch, template: string): string {
  const count = match.groups.length;
  let out = '';
  for (let i = 0; i < template.length; i += 1) {
    const c = template[i];
    const next = template[i + 1];
    if (c !== '$' || next === undefined) {
      out += c;
    } else if (next === '$') {
      out += '$';
      i += 1;
    } else if (next === '&') {
      out += match.text;
      i += 1;
    } else if (next === '<' && match.named && template.indexOf('>', i + 2) >= 0) {
      const close = template.indexOf('>', i + 2);
      const name = template.slice(i + 2, close);
      out += (Object.hasOwn(match.named, name) ? match.named[name] : undefined) ?? '';
      i = close;
    } else if (isDigit(next)) {
      const two = isDigit(template[i + 2]) ? Number(next + template[i + 2]) : 0;
      const one = Number(next);
      if (two >= 1 && two <= count) {
        out += match.groups[two - 1] ?? '';
        i += 2;
      } else if (one >= 1 && one <= count) {
        out += match.groups[one - 1] ?? '';
        i += 1;
      } else {
        out += '$';
      }
    } else {
      out += '$';
    }
  }
  return out;
}
