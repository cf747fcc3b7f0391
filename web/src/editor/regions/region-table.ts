import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { emojiText, loadEmojiNames } from '../core/emoji';
import { linkReferenceOf, stringAttr } from '../core/schema-types';
import { isLiteralAutolinkText } from '../syntax/addresses';
import { UNDERLINE_LINE, underlineOf, underlinesLevel } from '../syntax/setext';

// The one table of the Markdown source of every inline type: the delimiters of the marks, the
// source text of the inline atoms and the prefixes of text blocks. Inline source regions, the
// format commands and the link normalisers all read it.

export interface MarkSourceEntry {
  type: 'mark';
  name: string;
  /** The opening and closing source text of the mark over the text it covers. */
  delimiters(mark: Mark, text: string): [string, string];
  /** Whether the covered text is shown without backslash escapes. */
  literal(mark: Mark, text: string): boolean;
  code: boolean;
}

export interface AtomSourceEntry {
  type: 'atom';
  name: string;
  source(node: ProseNode): string;
  preview?(node: ProseNode): HTMLElement;
  applies?(node: ProseNode): boolean;
}

export interface PrefixResult {
  strip: number;
  attrs: Record<string, unknown>;
}

export interface PrefixSourceEntry {
  type: 'prefix';
  name: string;
  prefix(node: ProseNode): string;
  apply(node: ProseNode, text: string, atEnd: boolean): PrefixResult | null;
}

export type SourceEntry = MarkSourceEntry | AtomSourceEntry | PrefixSourceEntry;

const markTable = new Map<string, MarkSourceEntry>();
const atomTable = new Map<string, AtomSourceEntry>();
const prefixTable = new Map<string, PrefixSourceEntry>();

export function registerSourceEntry(entry: SourceEntry): void {
  if (entry.type === 'mark') markTable.set(entry.name, entry);
  else if (entry.type === 'atom') atomTable.set(entry.name, entry);
  else prefixTable.set(entry.name, entry);
}

export function markSourceEntry(mark: Mark): MarkSourceEntry | undefined {
  return markTable.get(mark.type.name);
}

export function atomSourceEntry(node: ProseNode): AtomSourceEntry | undefined {
  if (!node.isInline || !node.isLeaf || node.isText) return undefined;
  const entry = atomTable.get(node.type.name);
  if (!entry || (entry.applies && !entry.applies(node))) return undefined;
  return entry;
}

export function prefixSourceEntry(node: ProseNode): PrefixSourceEntry | undefined {
  return prefixTable.get(node.type.name);
}

export function isSourceMark(mark: Mark): boolean {
  return markTable.has(mark.type.name);
}

// --- the texts --------------------------------------------------------------------------------

const isBlank = (char: string | undefined): boolean => char === ' ' || char === '\r' || char === '\n';

/** Whether the text holds a run of exactly `count` of `char` (a run not touching a further one). */
function holdsRunOf(text: string, char: string, count: number): boolean {
  for (let i = 0; i < text.length; ) {
    if (text[i] !== char) {
      i++;
      continue;
    }
    let j = i;
    while (text[j] === char) j++;
    if (j - i === count) return true;
    i = j;
  }
  return false;
}

/** Whether a fenced text needs a space inside its fences to read back whole. */
function needsPadding(text: string, fenceChar: string): boolean {
  if (![...text].some((char) => !isBlank(char))) return false;
  const bothBlank = isBlank(text[0]) && isBlank(text[text.length - 1]);
  return bothBlank || text.startsWith(fenceChar) || text.endsWith(fenceChar);
}

/** The opening and closing fence of an inline code text. */
export function codeSpanFences(text: string): [string, string] {
  let count = 1;
  while (holdsRunOf(text, '`', count)) count++;
  const fence = '`'.repeat(count);
  return needsPadding(text, '`') ? [`${fence} `, ` ${fence}`] : [fence, fence];
}

/** The source text of an inline math value. */
export function mathInlineSource(value: string): string {
  let count = 1;
  while (holdsRunOf(value, '$', count)) count++;
  const fence = '$'.repeat(count);
  return needsPadding(value, '$') ? `${fence} ${value} ${fence}` : `${fence}${value}${fence}`;
}

/** A hardbreak's source: a line feed for a soft break held as a node, else a backslash and a line feed. */
export function hardbreakSource(node: ProseNode): string {
  return node.attrs['isInline'] === true ? '\n' : '\\\n';
}

const ASCII_PUNCTUATION = /[!-/:-@[-`{-~]/;
const CONTROL_OR_SPACE = /[\u0000-\u0020\u007f]/;

/** Backslashes that would escape the next character are doubled, so that they read back as written. */
function keepBackslashes(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const char = text[i]!;
    out += char === '\\' && ASCII_PUNCTUATION.test(text[i + 1] ?? '') ? '\\\\' : char;
  }
  return out;
}

/**
 * The destination of a link or image as the writer writes it: in angle brackets when empty with a
 * title or when it holds a control character or white space, with "<", ">" escaped there;
 * otherwise bare, with its parentheses and a leading "<" escaped.
 */
export function destinationText(url: string, title: string): string {
  if ((url === '' && title !== '') || CONTROL_OR_SPACE.test(url)) {
    return `<${keepBackslashes(url).replace(/[<>]/g, (char) => `\\${char}`)}>`;
  }
  return keepBackslashes(url).replace(/[()]|^</g, (char) => `\\${char}`);
}

/** The title part of a link or image: empty, or a space and the quoted title. */
export function titleText(title: string): string {
  if (title === '') return '';
  return ` "${keepBackslashes(title).replace(/"/g, '\\"')}"`;
}

/** Alt text escaped so that it reads back as the same text, never as markup. */
export function altText(alt: string): string {
  return alt
    .replace(/[\\`*_[\]<>~&$^!]/g, (char) => `\\${char}`)
    .replace(/==/g, '\\==')
    .replace(/:(?=[a-z0-9_+-]+:)/g, '\\:');
}

/** A link mark written as the bare address: literal, and its text still that address. */
export function isLiteralAutolink(mark: Mark, text: string): boolean {
  return mark.attrs['literal'] === true && isLiteralAutolinkText(text, stringAttr(mark.attrs['href']), linkTitle(mark));
}

function linkTitle(mark: Mark): string {
  return stringAttr(mark.attrs['title']);
}

/** The "<address>" form: an address with a scheme, no title, shown as itself. */
function isAngleLink(mark: Mark, text: string): boolean {
  const href = stringAttr(mark.attrs['href']);
  if (href === '' || linkTitle(mark) !== '') return false;
  if (text !== href && `mailto:${text}` !== href) return false;
  return /^[A-Za-z][A-Za-z+.-]+:/.test(href) && !/[\u0000-\u0020<>\u007f]/.test(href);
}

function linkDelimiters(mark: Mark, text: string): [string, string] {
  // A reference shows in full, so that its label stays in view while its text is edited.
  const reference = linkReferenceOf(mark.attrs['reference']);
  if (reference) return ['[', `][${reference.label}]`];
  if (isLiteralAutolink(mark, text)) return ['', ''];
  if (isAngleLink(mark, text)) return ['<', '>'];
  const href = stringAttr(mark.attrs['href']);
  const title = linkTitle(mark);
  return ['[', `](${destinationText(href, title)}${titleText(title)})`];
}

/** The source text of an image node. */
export function imageSource(node: ProseNode): string {
  const src = stringAttr(node.attrs['src']);
  const title = stringAttr(node.attrs['title']);
  return `![${altText(stringAttr(node.attrs['alt']))}](${destinationText(src, title)}${titleText(title)})`;
}

const markerOf = (mark: Mark): string => stringAttr(mark.attrs['marker']) || '*';

const LINE_BREAK_TAG = /^<br\s*\/?>$/i;

// --- previews ---------------------------------------------------------------------------------

function imagePreview(node: ProseNode): HTMLElement {
  const img = document.createElement('img');
  img.className = 'md-image-preview';
  img.setAttribute('referrerpolicy', 'no-referrer');
  img.setAttribute('data-md-src', stringAttr(node.attrs['src']));
  img.alt = stringAttr(node.attrs['alt']);
  return img;
}

// The math and HTML previews load their renderers on first use, so that the table itself stays
// light enough for the background reader.
function mathPreview(node: ProseNode): HTMLElement {
  const span = document.createElement('span');
  span.className = 'md-math-inline';
  const value = stringAttr(node.attrs['value']);
  void import('../render/math-render')
    .then(({ renderMath }) => {
      renderMath(span, value, false);
    })
    .catch((error: unknown) => console.warn('The math preview failed', error));
  return span;
}

function htmlPreview(node: ProseNode): HTMLElement {
  const span = document.createElement('span');
  span.className = 'md-html-inline-preview';
  const value = stringAttr(node.attrs['value']);
  void import('../render/sanitize')
    .then(({ sanitizeHtml }) => {
      // The sanitiser parks media sources in data-md-src and data-md-poster.
      span.append(sanitizeHtml(value, 'inline'));
    })
    .catch((error: unknown) => console.warn('The HTML preview failed', error));
  return span;
}

function emojiPreview(node: ProseNode): HTMLElement {
  const span = document.createElement('span');
  span.className = 'md-emoji-preview';
  const name = stringAttr(node.attrs['name']);
  const fill = (): void => {
    const text = emojiText(name);
    span.textContent = text === `:${name}:` ? '' : text;
  };
  fill();
  if (span.textContent === '') void loadEmojiNames().then(fill, () => undefined);
  return span;
}

// --- the entries ------------------------------------------------------------------------------

const fixed = (name: string, open: string, close: string): MarkSourceEntry => ({
  type: 'mark',
  name,
  delimiters: () => [open, close],
  literal: () => false,
  code: false,
});

const entries: SourceEntry[] = [
  { type: 'mark', name: 'strong', delimiters: (mark) => [markerOf(mark).repeat(2), markerOf(mark).repeat(2)], literal: () => false, code: false },
  { type: 'mark', name: 'emphasis', delimiters: (mark) => [markerOf(mark), markerOf(mark)], literal: () => false, code: false },
  fixed('strike_through', '~~', '~~'),
  { type: 'mark', name: 'inlineCode', delimiters: (_mark, text) => codeSpanFences(text), literal: () => true, code: true },
  {
    type: 'mark',
    name: 'link',
    delimiters: linkDelimiters,
    literal: (mark, text) => isLiteralAutolink(mark, text) || isAngleLink(mark, text),
    code: false,
  },
  { type: 'atom', name: 'image', source: imageSource, preview: imagePreview },
  {
    type: 'prefix',
    name: 'heading',
    prefix: (node) => `${'#'.repeat(headingLevel(node))} `,
    apply: applyHeadingPrefix,
  },
  fixed('underline', '<u>', '</u>'),
  { type: 'atom', name: 'math_inline', source: (node) => mathInlineSource(stringAttr(node.attrs['value'])), preview: mathPreview },
  {
    type: 'mark',
    name: 'html_inline',
    delimiters: (mark) => [stringAttr(mark.attrs['open']), stringAttr(mark.attrs['close'])],
    literal: () => false,
    code: false,
  },
  fixed('highlight', '==', '=='),
  fixed('superscript', '^', '^'),
  fixed('subscript', '~', '~'),
  {
    type: 'atom',
    name: 'html',
    source: (node) => stringAttr(node.attrs['value']),
    preview: htmlPreview,
    applies: (node) => !LINE_BREAK_TAG.test(stringAttr(node.attrs['value'])),
  },
  { type: 'atom', name: 'emoji', source: (node) => `:${stringAttr(node.attrs['name'])}:`, preview: emojiPreview },
  { type: 'atom', name: 'footnote_reference', source: (node) => `[^${stringAttr(node.attrs['label'])}]` },
];
entries.forEach(registerSourceEntry);

function headingLevel(node: ProseNode): number {
  const level = node.attrs['level'];
  return typeof level === 'number' ? level : 1;
}

/**
 * The underline a heading's loaded text (`block`) has, its last line as it stands, when the heading
 * was written underlined; the run the heading holds now takes the place of the loaded one (an
 * underline typed longer). Null when the heading is written with "#".
 */
export function headingUnderline(node: ProseNode, block: string): string | null {
  const lines = block.split('\n');
  if (node.type.name !== 'heading' || lines.length < 2 || /^ {0,3}#/.test(lines[0]!)) return null;
  const line = lines[lines.length - 1]!;
  const run = UNDERLINE_LINE.exec(line)?.[1];
  if (!run) return null;
  const held = underlineOf(node);
  if (held !== null && held !== run) return /^[ \t>]*/.exec(line)![0] + held;
  return underlinesLevel(run, headingLevel(node)) ? line : null;
}

/**
 * Reads an edited heading prefix back: the level from its "#" run, or null when it is no prefix.
 * A prefix shown after the text as a line of its own is an underline: "=" or "-" give the level.
 */
export function applyHeadingPrefix(node: ProseNode, text: string, atEnd: boolean): PrefixResult | null {
  if (text.startsWith('\n')) {
    const run = UNDERLINE_LINE.exec(text.slice(1))?.[1];
    return run ? { strip: text.length, attrs: { ...node.attrs, level: run[0] === '=' ? 1 : 2, underline: run } } : null;
  }
  const match = /^(#+)( |$)/.exec(text);
  if (!match) return null;
  const hashes = match[1]!.length;
  if (hashes > 6) return null;
  if (match[2] === '' && !(text === match[1] && atEnd)) return null;
  return { strip: match[0].length, attrs: { ...node.attrs, level: hashes, underline: null } };
}
