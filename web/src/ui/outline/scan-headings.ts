// The headings of a Markdown source text, found by a line-by-line reading of the block structure
// that needs to know only where headings can be: fences, HTML comments and blocks, block quotes,
// list items and paragraphs (for setext underlines and lazy continuation lines).

import { decodeNamedCharacterReference } from 'decode-named-character-reference';
import { splitFrontmatter } from '../../files/text-format';

export interface HeadingSource {
  level: number;
  /** Plain text. */
  text: string;
  /** Offset of the heading's first line in the source text, front matter included. */
  offset: number;
}

const HTML_BLOCK_TAGS =
  'address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul';

const BLANK = /^[ \t]*$/;
const SETEXT = /^ {0,3}(=+|-+)[ \t]*$/;
const ATX = /^ {0,3}(#{1,6})(?:[ \t](.*))?$/;
const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,}|\${2,})(.*)$/;
const COMMENT_OPEN = /^ {0,3}<!--/;
const HTML_BLOCK = new RegExp(`^ {0,3}</?(?:${HTML_BLOCK_TAGS})(?:[ \\t>]|/>|$)`, 'i');
const ATTRIBUTE = String.raw`\s+[A-Za-z_:][A-Za-z0-9_.:-]*(?:\s*=\s*(?:[^\s"'=<>\x60]+|'[^']*'|"[^"]*"))?`;
const COMPLETE_TAG = new RegExp(String.raw`^ {0,3}(?:<([A-Za-z][A-Za-z0-9-]*)(?:${ATTRIBUTE})*\s*/?>|</([A-Za-z][A-Za-z0-9-]*)\s*>)[ \t]*$`);
const RAW_TAGS = new Set(['pre', 'script', 'style', 'textarea']);
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const QUOTE = /^ {0,3}>/;
const LIST_MARKER = /^( {0,3})([-+*]|\d{1,9}[.)])([ \t]+|$)/;

type Container = { kind: 'quote' } | { kind: 'list'; indent: number } | null;

/** Columns of leading white space, tabs to the next multiple of 4. */
function indentation(line: string): number {
  let columns = 0;
  for (const char of line) {
    if (char === ' ') columns += 1;
    else if (char === '\t') columns += 4 - (columns % 4);
    else break;
  }
  return columns;
}

/** The line without its first `columns` columns of leading white space. */
function dedent(line: string, columns: number): string {
  let at = 0;
  let seen = 0;
  while (at < line.length && seen < columns) {
    const char = line[at];
    if (char === ' ') seen += 1;
    else if (char === '\t') seen += 4 - (seen % 4);
    else break;
    at += 1;
  }
  return line.slice(at);
}

function fenceOpener(line: string): { char: string; length: number } | null {
  const match = FENCE_OPEN.exec(line);
  if (!match) return null;
  const char = match[1][0];
  if ((char === '`' || char === '$') && match[2].includes(char)) return null;
  return { char, length: match[1].length };
}

function isCompleteTag(line: string): boolean {
  const match = COMPLETE_TAG.exec(line);
  if (!match) return false;
  return !RAW_TAGS.has((match[1] ?? match[2]).toLowerCase());
}

function listMarker(line: string): { bullet: boolean; one: boolean; prefix: number; empty: boolean } | null {
  const match = LIST_MARKER.exec(line);
  if (!match) return null;
  const marker = match[2];
  const rest = line.slice(match[0].length);
  return {
    bullet: /^[-+*]$/.test(marker),
    one: /^0*1[.)]$/.test(marker),
    prefix: match[0].length,
    empty: BLANK.test(rest),
  };
}

/** A quote marker, or a list marker that is no thematic break. */
function startsContainer(line: string): boolean {
  return QUOTE.test(line) || (listMarker(line) !== null && !THEMATIC_BREAK.test(line));
}

function canInterrupt(line: string): boolean {
  if (ATX.test(line) || fenceOpener(line) || THEMATIC_BREAK.test(line) || QUOTE.test(line)) return true;
  if (COMMENT_OPEN.test(line) || HTML_BLOCK.test(line)) return true;
  const marker = listMarker(line);
  return marker !== null && (marker.bullet || marker.one);
}

/** Whether a line inside a container leaves a paragraph open there. */
function paragraphOpenAfter(remainder: string, open: boolean): boolean {
  if (BLANK.test(remainder)) return false;
  if (open) return !(SETEXT.test(remainder) || canInterrupt(remainder)) || startsContainer(remainder);
  if (indentation(remainder) >= 4) return false;
  return !(canInterrupt(remainder) || isCompleteTag(remainder)) || startsContainer(remainder);
}

export function scanHeadings(text: string): HeadingSource[] {
  const headings: HeadingSource[] = [];
  let fence: { char: string; length: number } | null = null;
  let inComment = false;
  let inHtml = false;
  let container: Container = null;
  let pending: { offset: number; lines: string[] } | null = null;
  let open = false;

  const end = (): void => {
    pending = null;
    open = false;
  };

  let offset = splitFrontmatter(text).prefix.length;
  while (offset <= text.length) {
    const feed = text.indexOf('\n', offset);
    const lineEnd = feed < 0 ? text.length : feed;
    const line = text.slice(offset, lineEnd);
    const at = offset;
    offset = lineEnd + 1;
    if (feed < 0 && line === '' && at > 0) break;

    if (fence) {
      const closing = FENCE_OPEN.exec(line);
      if (closing && closing[1][0] === fence.char && closing[1].length >= fence.length && BLANK.test(closing[2])) fence = null;
      continue;
    }
    if (inComment) {
      if (line.includes('-->')) inComment = false;
      continue;
    }
    if (BLANK.test(line)) {
      end();
      inHtml = false;
      if (container?.kind === 'quote') container = null;
      continue;
    }
    if (inHtml) continue;

    if (container) {
      const belongs = container.kind === 'list' ? indentation(line) >= container.indent : QUOTE.test(line);
      if (belongs) {
        const remainder = container.kind === 'list' ? dedent(line, container.indent) : line.replace(/^ {0,3}> ?/, '');
        open = paragraphOpenAfter(remainder, open);
        continue;
      }
      if (open && !canInterrupt(line)) continue;
      container = null;
    }

    if (pending !== null && SETEXT.test(line)) {
      const underline = SETEXT.exec(line)!;
      const { offset: start, lines } = pending as { offset: number; lines: string[] };
      headings.push({ level: underline[1][0] === '=' ? 1 : 2, text: headingText(lines.join('\n')), offset: start });
      end();
      continue;
    }
    const atx = ATX.exec(line);
    if (atx) {
      let content = (atx[2] ?? '').replace(/^[ \t]+|[ \t]+$/g, '');
      content = content.replace(/(^|[ \t])#+$/, '').replace(/[ \t]+$/, '');
      headings.push({ level: atx[1].length, text: headingText(content), offset: at });
      end();
      continue;
    }
    const opener = fenceOpener(line);
    if (opener) {
      fence = opener;
      end();
      continue;
    }
    if (COMMENT_OPEN.test(line)) {
      inComment = !line.slice(line.indexOf('<!--') + 4).includes('-->');
      end();
      continue;
    }
    if (HTML_BLOCK.test(line) || (pending === null && isCompleteTag(line))) {
      inHtml = true;
      end();
      continue;
    }
    if (THEMATIC_BREAK.test(line)) {
      end();
      continue;
    }
    if (QUOTE.test(line)) {
      container = { kind: 'quote' };
      end();
      open = true;
      continue;
    }
    const marker = listMarker(line);
    if (marker && (pending === null || ((marker.bullet || marker.one) && !marker.empty))) {
      container = { kind: 'list', indent: marker.prefix + (marker.empty ? 1 : 0) };
      end();
      open = !marker.empty;
      continue;
    }
    if (pending === null && indentation(line) >= 4) {
      open = false;
      continue;
    }
    const trimmed = line.trim();
    if (pending === null) pending = { offset: at, lines: [trimmed] };
    else (pending as { lines: string[] }).lines.push(trimmed);
    open = true;
  }
  return headings;
}

const ASCII_PUNCTUATION = /[!-/:-@[-`{-~]/;
const ALNUM = /[\p{L}\p{N}]/u;

function characterReference(source: string, at: number): { text: string; length: number } | null {
  const match = /^&(?:([A-Za-z][A-Za-z0-9]{1,31})|#([0-9]{1,7})|#[xX]([0-9A-Fa-f]{1,6}));/.exec(source.slice(at, at + 40));
  if (!match) return null;
  if (match[1] !== undefined) {
    const decoded = decodeNamedCharacterReference(match[1]);
    return decoded === false ? null : { text: decoded, length: match[0].length };
  }
  const value = match[2] !== undefined ? Number.parseInt(match[2], 10) : Number.parseInt(match[3], 16);
  const valid = value !== 0 && value <= 0x10ffff && !(value >= 0xd800 && value <= 0xdfff);
  return { text: valid ? String.fromCodePoint(value) : '\uFFFD', length: match[0].length };
}

/** Text outside code spans: images and links as their text, tags gone, references and escapes decoded, emphasis runs dropped. */
function stripInline(source: string): string {
  const plain = source
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/<\/?[A-Za-z][^>]*>/g, '');
  let out = '';
  for (let i = 0; i < plain.length; ) {
    const char = plain[i];
    if (char === '&') {
      const reference = characterReference(plain, i);
      if (reference) {
        out += reference.text;
        i += reference.length;
        continue;
      }
    }
    if (char === '\\' && i + 1 < plain.length && ASCII_PUNCTUATION.test(plain[i + 1])) {
      out += plain[i + 1];
      i += 2;
      continue;
    }
    if (char === '*' || char === '~' || char === '=' || char === '_') {
      let run = 1;
      while (plain[i + run] === char) run += 1;
      const keep =
        (char === '~' || char === '=')
          ? run < 2
          : char === '_' && run === 1 && ALNUM.test(out.slice(-1)) && ALNUM.test(plain[i + 1] ?? '');
      if (keep) out += plain.slice(i, i + run);
      i += run;
      continue;
    }
    out += char;
    i += 1;
  }
  return out;
}

/** The plain text of a heading's source: code spans as written, the rest stripped of its syntax. */
export function headingText(source: string): string {
  let out = '';
  let last = 0;
  for (const match of source.matchAll(/(?<!`)(`+)([^`]+)\1(?!`)/g)) {
    out += stripInline(source.slice(last, match.index)) + match[2];
    last = match.index + match[0].length;
  }
  out += stripInline(source.slice(last));
  return out.replace(/[ \t\n]+/g, ' ').replace(/^ /, '').replace(/ $/, '');
}
