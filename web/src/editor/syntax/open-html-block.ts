// HTML blocks that run to an end marker (a comment, a processing instruction, a declaration, CDATA,
// and `pre`, `script`, `style` and `textarea`): such a block without its end marker takes in every
// line after it, blank lines included.

/** Start and end condition of the HTML block kinds that run to an end marker. */
const OPEN_KINDS: Array<[RegExp, RegExp]> = [
  [/^ {0,3}<(?:pre|script|style|textarea)(?:[ \t>\n]|$)/i, /<\/(?:pre|script|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/** Whether a text starts an HTML block that runs to an end marker it does not contain. */
export function isOpenHtmlBlock(text: string): boolean {
  for (const [start, end] of OPEN_KINDS) {
    if (start.test(text)) return !end.test(text);
  }
  return false;
}
