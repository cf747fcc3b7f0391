// A Markdown file's own text format: byte-order mark, line ends, final newline and front matter, detected
// on load and kept on save. Plain functions over strings; offsets are UTF-16 code-unit indices.

export type LineEnding = '\n' | '\r\n';

export interface TextFormat {
  bom: boolean;
  eol: LineEnding;
  finalNewline: boolean;
}

export const defaultTextFormat: TextFormat = Object.freeze({ bom: false, eol: '\n', finalNewline: true });

/** The opening fence of a front matter block. */
export type FrontmatterFence = '---' | '+++';

/** A text split at the end of its front matter: the block with the blank lines after it, and the rest. */
export interface FrontmatterSplit {
  prefix: string;
  body: string;
}

/** The parts of a front matter prefix, each an exact substring of it. */
export interface ParsedFrontmatter {
  fence: FrontmatterFence;
  opening: string;
  inner: string;
  closing: string;
  tail: string;
}

/** What the editor shows and edits: "\n" line breaks, no final line break. */
export interface FrontmatterValue {
  fence: FrontmatterFence;
  text: string;
}

/** A raw file text, the same text without BOM and with "\n" line breaks, and its front matter length there. */
export interface SourceEntry {
  raw: string;
  text: string;
  prefixLength: number;
}

/** Replaces `from`..`to` of a `SourceEntry`'s text by `insert`. */
export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

/** A stretch of a body to copy (offsets in its "\n" form), or new text. */
export type SpliceSegment = { from: number; to: number } | { text: string };

const BOM = '\uFEFF';
const FENCES: readonly string[] = ['---', '+++'];
const FENCE_LINES: readonly string[] = ['---', '...', '+++'];

interface Line {
  /** Offset of the line's first character. */
  start: number;
  /** End of the line's content: before its "\n", and before a "\r" that precedes that "\n". */
  end: number;
  /** Where the next line starts: after the "\n", or the text's length for an unterminated line. */
  next: number;
  terminated: boolean;
}

/** The line that starts at `start` (which must lie inside the text). */
function lineAt(text: string, start: number): Line {
  const newline = text.indexOf('\n', start);
  if (newline < 0) return { start, end: text.length, next: text.length, terminated: false };
  const end = newline > start && text[newline - 1] === '\r' ? newline - 1 : newline;
  return { start, end, next: newline + 1, terminated: true };
}

function content(text: string, line: Line): string {
  return text.slice(line.start, line.end);
}

function isBlank(text: string, line: Line): boolean {
  return content(text, line).trim() === '';
}

function closes(fence: string, line: string): boolean {
  const trimmed = line.trimEnd();
  return fence === '---' ? trimmed === '---' || trimmed === '...' : trimmed === fence;
}

/** The first line after `from` that closes `fence`, or none. */
function findClosing(text: string, fence: string, from: number): Line | undefined {
  for (let at = from; at < text.length; ) {
    const line = lineAt(text, at);
    if (closes(fence, content(text, line))) return line;
    at = line.next;
  }
  return undefined;
}

export function detectTextFormat(raw: string): TextFormat {
  let crlf = 0;
  let lf = 0;
  for (let i = raw.indexOf('\n'); i >= 0; i = raw.indexOf('\n', i + 1)) {
    lf += 1;
    if (i > 0 && raw[i - 1] === '\r') crlf += 1;
  }
  const lone = lf - crlf;
  return { bom: raw.startsWith(BOM), eol: crlf > lone ? '\r\n' : '\n', finalNewline: raw.endsWith('\n') };
}

export function stripBom(text: string): string {
  return text.startsWith(BOM) ? text.slice(1) : text;
}

export function toLf(text: string): string {
  return text.replaceAll('\r\n', '\n');
}

/** Splits a text without BOM into its front matter block (with the blank lines after it) and the rest. */
export function splitFrontmatter(text: string): FrontmatterSplit {
  const none = { prefix: '', body: text };
  if (text.length === 0) return none;
  const first = lineAt(text, 0);
  const fence = content(text, first).trimEnd();
  if (!FENCES.includes(fence) || !first.terminated || first.next >= text.length) return none;
  if (isBlank(text, lineAt(text, first.next))) return none;
  const closing = findClosing(text, fence, first.next);
  if (!closing) return none;
  let end = closing.next;
  while (end < text.length) {
    const line = lineAt(text, end);
    if (!isBlank(text, line)) break;
    end = line.next;
  }
  return { prefix: text.slice(0, end), body: text.slice(end) };
}

export function parseFrontmatter(prefix: string): ParsedFrontmatter | undefined {
  if (prefix.length === 0) return undefined;
  const first = lineAt(prefix, 0);
  const fence = content(prefix, first).trimEnd();
  if (fence !== '---' && fence !== '+++') return undefined;
  const closing = findClosing(prefix, fence, first.next);
  if (!closing) return undefined;
  return {
    fence,
    opening: prefix.slice(0, first.next),
    inner: prefix.slice(first.next, closing.start),
    closing: prefix.slice(closing.start, closing.next),
    tail: prefix.slice(closing.next),
  };
}

export function frontmatterValue(parsed: ParsedFrontmatter): FrontmatterValue {
  const text = toLf(parsed.inner);
  return { fence: parsed.fence, text: text.endsWith('\n') ? text.slice(0, -1) : text };
}

/** What the editor shows of a file's text: its body with "\n" line breaks and its front matter value. */
export function documentParts(text: string): { body: string; frontmatter: FrontmatterValue | null } {
  const { prefix, body } = splitFrontmatter(stripBom(text));
  const parsed = parseFrontmatter(prefix);
  return { body: toLf(body), frontmatter: parsed ? frontmatterValue(parsed) : null };
}

/** The prefix to write for a front matter value, keeping what it can of the old block. */
export function composeFrontmatter(
  format: TextFormat,
  old: ParsedFrontmatter | undefined,
  value: FrontmatterValue | null | undefined,
): string {
  if (!value) return '';
  const lines = value.text === '' ? '' : (value.text + '\n').replaceAll('\n', format.eol);
  if (!old || old.fence !== value.fence) return value.fence + format.eol + lines + value.fence + format.eol + format.eol;
  if (frontmatterValue(old).text === value.text) return old.opening + old.inner + old.closing + old.tail;
  return old.opening + lines + old.closing + old.tail;
}

function join(format: TextFormat, prefix: string, body: string): string {
  const separator = prefix !== '' && !prefix.endsWith('\n') && body !== '' ? format.eol : '';
  return (format.bom ? BOM : '') + prefix + separator + body;
}

/** A whole file text from a front matter prefix and a body written anew in the file's format. */
export function composeText(format: TextFormat, prefix: string, body: string): string {
  let text = toLf(body).replace(/\n+$/, '');
  if (format.finalNewline && text !== '') text += '\n';
  if (format.eol === '\r\n') text = text.replaceAll('\n', '\r\n');
  return join(format, prefix, text);
}

/** Raw positions of each character of the body's "\n" form, plus the raw length at the end. */
function lfToRawOffsets(rawBody: string): Uint32Array {
  const offsets = new Uint32Array(rawBody.length + 1);
  let count = 0;
  for (let i = 0; i < rawBody.length; i += 1) {
    offsets[count] = i;
    count += 1;
    if (rawBody[i] === '\r' && rawBody[i + 1] === '\n') i += 1;
  }
  offsets[count] = rawBody.length;
  return offsets.subarray(0, count + 1);
}

/** A file text from unchanged stretches of the loaded body, each with its own line breaks, and new text. */
export function spliceText(format: TextFormat, prefix: string, rawBody: string, segments: readonly SpliceSegment[]): string {
  const offsets = lfToRawOffsets(rawBody);
  const lfLength = offsets.length - 1;
  const parts: string[] = [];
  for (const segment of segments) {
    if ('text' in segment) {
      parts.push(segment.text.replaceAll('\n', format.eol));
      continue;
    }
    const { from, to } = segment;
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || from > to || to > lfLength) {
      throw new RangeError(`Range ${from}..${to} lies outside the loaded text of length ${lfLength}`);
    }
    parts.push(rawBody.slice(offsets[from], offsets[to]));
  }
  return join(format, prefix, parts.join(''));
}

export function sourceText(raw: string): SourceEntry {
  const withoutBom = stripBom(raw);
  return { raw, text: toLf(withoutBom), prefixLength: toLf(splitFrontmatter(withoutBom).prefix).length };
}

/** The file text after the source view's changes: unchanged text keeps its line breaks, new text takes the file's. */
export function applyTextChanges(format: TextFormat, entry: SourceEntry, changes: readonly TextChange[]): string {
  const segments: SpliceSegment[] = [];
  let cursor = 0;
  for (const change of changes) {
    if (change.from > cursor) segments.push({ from: cursor, to: change.from });
    if (change.insert !== '') segments.push({ text: change.insert });
    cursor = Math.max(cursor, change.to);
  }
  segments.push({ from: cursor, to: entry.text.length });
  return spliceText(format, '', stripBom(entry.raw), segments);
}

/** Whether a composed text still begins with the front matter prefix it was composed with. */
export function keepsFrontmatter(composed: string, prefix: string): boolean {
  const trim = (text: string) => text.replace(/[\r\n]+$/, '');
  return trim(splitFrontmatter(stripBom(composed)).prefix) === trim(prefix);
}

/** The fence lines of a text in order, and whether its first line is blank (for the front matter guard). */
export function frontmatterLines(text: string): { fenceLines: string[]; blankFirstLine: boolean } {
  const lines = text.split('\n').map((line) => line.trimEnd());
  return {
    fenceLines: lines.filter((line) => FENCE_LINES.includes(line)),
    blankFirstLine: text !== '' && lines[0].trim() === '',
  };
}
