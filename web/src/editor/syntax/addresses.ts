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
  const probe = text.replace(MAIL_SCHEME, '$1 ');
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
  return withReferenceTrails(pieces.filter((piece) => piece.text.length > 0));
}

// Punctuation that the reader leaves out at the end of an address, when only such characters
// follow up to its end (a closing parenthesis is kept: the reader keeps it when it pairs).
const TRAIL = /[!"',.:;?_~*]/;

/**
 * The reader ends an address before a trail that looks like a character reference ("&", letters,
 * ";") and the punctuation before it; the tree transform the split runs keeps such a trail in the
 * address and leaves only the ";" after it. Moves that trail out of the address.
 */
function withReferenceTrails(pieces: AddressPiece[]): AddressPiece[] {
  for (let i = 0; i + 1 < pieces.length; i++) {
    const piece = pieces[i]!;
    const next = pieces[i + 1]!;
    if (!piece.literal || next.literal || !next.text.startsWith(';')) continue;
    const last = /&[A-Za-z]+$/.exec(piece.text);
    if (!last) continue;
    let end = last.index;
    for (;;) {
      const head = piece.text.slice(0, end);
      const reference = /&[A-Za-z]+;$/.exec(head);
      if (reference) end = reference.index;
      else if (end > 0 && TRAIL.test(head[end - 1]!)) end--;
      else break;
    }
    const cut = piece.text.length - end;
    if (cut === 0 || end === 0) continue;
    pieces[i] = { ...piece, text: piece.text.slice(0, end), href: piece.href.slice(0, piece.href.length - cut) };
    pieces[i + 1] = { ...next, text: piece.text.slice(end) + next.text };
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
