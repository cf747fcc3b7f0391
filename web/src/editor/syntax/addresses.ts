import remarkGfm from 'remark-gfm';
import { unified } from 'unified';
import type { MdNode } from './tree';

// Splitting text into literal web addresses and plain stretches, the way GFM's literal autolinks
// would read them.

export interface AddressPiece {
  text: string;
  literal: boolean;
  href: string;
}

type TreeTransform = (tree: MdNode) => void;

let autolinkTransforms: TreeTransform[] | null = null;

function gfmTransforms(): TreeTransform[] {
  if (autolinkTransforms) return autolinkTransforms;
  const processor = unified().use(remarkGfm).freeze();
  const found: TreeTransform[] = [];
  const visit = (extension: unknown): void => {
    if (Array.isArray(extension)) {
      extension.forEach(visit);
      return;
    }
    if (!extension || typeof extension !== 'object') return;
    const record = extension as { transforms?: TreeTransform[]; extensions?: unknown[] };
    if (record.extensions) visit(record.extensions);
    if (record.transforms) found.push(...record.transforms);
  };
  visit(processor.data('fromMarkdownExtensions'));
  autolinkTransforms = found;
  return found;
}

const addressHint = /:\/\/|www\.|@/i;

/** Splits a text into plain pieces and literal addresses. */
export function wholeTextSplit(text: string): AddressPiece[] {
  if (!addressHint.test(text)) return [{ text, literal: false, href: '' }];
  // The document's reader links the mail address after a "mailto:" or "xmpp:" alone and leaves the
  // scheme as text; a blank in place of the colon (same length) makes the search read it so too.
  const probe = blankTrailUnderscores(text.replace(MAIL_SCHEME, '$1 '));
  const paragraph: MdNode = { type: 'paragraph', children: [{ type: 'text', value: probe }] };
  const root: MdNode = { type: 'root', children: [paragraph] };
  for (const transform of gfmTransforms()) transform(root);
  const pieces: AddressPiece[] = [];
  let at = 0;
  for (const child of paragraph.children ?? []) {
    if (child.type === 'link') {
      const inner = (child.children ?? []).map((c) => (typeof c.value === 'string' ? c.value : '')).join('');
      pieces.push({ text: text.slice(at, at + inner.length), literal: true, href: String(child['url'] ?? '') });
      at += inner.length;
    } else if (typeof child.value === 'string') {
      const plain = text.slice(at, at + child.value.length);
      at += child.value.length;
      const last = pieces[pieces.length - 1];
      if (last && !last.literal) last.text += plain;
      else pieces.push({ text: plain, literal: false, href: '' });
    }
  }
  return withReaderEnds(pieces.filter((piece) => piece.text.length > 0));
}

// Where the reader ends a web address: at white space, or before a trail, a run of punctuation
// that only white space, "<" or the text's end follows. Inside the trail "&", letters and ";" count
// as one mark of punctuation, and "]" ends it where "(" or "[" follows; a ")" is kept while the
// address has an unclosed "(". Anything else after the punctuation makes it part of the address
// ("&", "}" and ">" included), which the tree transform the split runs cuts off.
const TRAIL_START = new Set('!"&\')*,.:;<?]_~');
const TRAIL_MARK = new Set('!"\')*,.:;?_~');
const isBlank = (char: string | undefined): boolean => char === undefined || /\s/u.test(char);

/** Whether the punctuation at `at` begins a trail that ends the address. */
function isTrail(text: string, at: number): boolean {
  let i = at;
  for (;;) {
    const char = text[i];
    if (isBlank(char) || char === '<') return true;
    if (TRAIL_MARK.has(char!)) {
      i++;
    } else if (char === '&') {
      const reference = /^&[A-Za-z]+;/.exec(text.slice(i));
      if (!reference) return false;
      i += reference[0].length;
    } else if (char === ']') {
      i++;
      if (isBlank(text[i]) || text[i] === '(' || text[i] === '[') return true;
    } else {
      return false;
    }
  }
}

/** The length of the web address that starts `text`, as the reader ends it. */
function webAddressLength(text: string): number {
  let open = 0;
  let closed = 0;
  let i = 0;
  while (i < text.length && !isBlank(text[i])) {
    const char = text[i]!;
    if (char === '(') open++;
    else if (char === ')' && closed < open) closed++;
    else if (TRAIL_START.has(char) && isTrail(text, i)) break;
    else if (char === ')') closed++;
    i++;
  }
  return i;
}

const WEB_START = /https?:\/\/|www\./gi;

/**
 * The text with each "_" of the trail that ends a web address blanked (same length): the reader
 * ends the address before its trail, where the tree transform the split runs would take a "_" right
 * after the domain into it and then refuse the whole address.
 */
function blankTrailUnderscores(text: string): string {
  if (!text.includes('_')) return text;
  let out = text;
  for (const match of text.matchAll(WEB_START)) {
    const from = match.index + webAddressLength(text.slice(match.index));
    let to = from;
    while (to < text.length && !isBlank(text[to]) && text[to] !== '<') to++;
    if (to > from) out = out.slice(0, from) + out.slice(from, to).replaceAll('_', ' ') + out.slice(to);
  }
  return out;
}

/** Moves the end of each web address to where the reader ends it, taking from or giving to the plain text after it. */
function withReaderEnds(pieces: AddressPiece[]): AddressPiece[] {
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i]!;
    if (!piece.literal || !/^(?:https?:\/\/|www\.)/i.test(piece.text)) continue;
    const next = pieces[i + 1];
    const after = next && !next.literal ? next.text : '';
    const length = webAddressLength(piece.text + after);
    if (length === piece.text.length || length === 0) continue;
    const whole = piece.text + after;
    const grown = length - piece.text.length;
    pieces[i] = {
      ...piece,
      text: whole.slice(0, length),
      href: grown > 0 ? piece.href + after.slice(0, grown) : piece.href.slice(0, piece.href.length + grown),
    };
    const rest = whole.slice(length);
    if (next && !next.literal) {
      if (rest) pieces[i + 1] = { ...next, text: rest };
      else pieces.splice(i + 1, 1);
    } else if (rest) {
      pieces.splice(i + 1, 0, { text: rest, literal: false, href: '' });
    }
  }
  return pieces;
}

/** "mailto:" or "xmpp:" before a mail address, where no web address holds it. */
const MAIL_SCHEME = /(?<![\w/?=&#%.:+-])(mailto|xmpp):(?=[-.\w+]+@)/gi;

const trailingRun = /[!"&',.:;?\]*_~]+$/;

/** Splits at "<" and at unusual white space first, then by addresses; trims emphasis-like tails off addresses. */
export function wordSplit(text: string): AddressPiece[] {
  const result: AddressPiece[] = [];
  let current = '';
  const flush = (): void => {
    if (current) result.push(...wholeTextSplit(current));
    current = '';
  };
  for (const char of text) {
    if (char === '<' || (/\s/u.test(char) && char !== ' ' && char !== '\t' && char !== '\r' && char !== '\n')) {
      flush();
      result.push({ text: char, literal: false, href: '' });
    } else {
      current += char;
    }
  }
  flush();
  const pieces: AddressPiece[] = [];
  for (const piece of result) {
    if (piece.literal && /[*_~]$/.test(piece.text)) {
      const run = trailingRun.exec(piece.text)?.[0] ?? '';
      if (run.length > 0 && run.length < piece.text.length) {
        pieces.push({
          text: piece.text.slice(0, -run.length),
          literal: true,
          href: piece.href.slice(0, Math.max(0, piece.href.length - run.length)),
        });
        pieces.push({ text: run, literal: false, href: '' });
        continue;
      }
    }
    pieces.push(piece);
  }
  return pieces;
}

/**
 * Whether a link with this text, URL and title is what GFM makes of the bare address itself: a web
 * address whose URL is its text, a "www." address under "http://", or a mail address under "mailto:".
 */
export function isLiteralAutolinkText(text: string, href: string, title: string | null | undefined): boolean {
  if (title) return false;
  if (!text) return false;
  if (href === text) return /^[a-z][a-z0-9+.-]*:\/\//i.test(text);
  if (/^www\./i.test(text)) return href === `http://${text}`;
  if (text.includes('@')) return href === `mailto:${text}`;
  return false;
}

/**
 * What an address reads as after the text written right before it (the end of that text up to its
 * last white space): null when it still reads as itself; else the address it grows into, taking in
 * the end of that text (a letter before a mail address's local part), or null `href` when it reads
 * as plain text (a letter before "https://").
 */
export function readAfter(before: string, address: string): { taken: number; href: string | null } | null {
  const tail = /\S*$/u.exec(before)?.[0] ?? '';
  if (tail === '') return null;
  const last = wordSplit(tail + address).at(-1);
  if (last?.literal && last.text === address) return null;
  if (last?.literal && last.text.endsWith(address) && last.text.length <= tail.length + address.length) {
    return { taken: last.text.length - address.length, href: last.href };
  }
  return { taken: 0, href: null };
}
