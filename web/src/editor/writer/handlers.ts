import { defaultHandlers, type Handle, type Info, type State } from 'mdast-util-to-markdown';
import type { MdNode } from '../syntax/tree';
import { wholeTextSplit, isLiteralAutolinkText, type AddressPiece } from '../syntax/addresses';
import { escapePlanOf, type EscapePlan } from './escape-analysis';
import { isKnownFootnoteLabel } from './footnote-labels';
import { REFERENCE_PATTERN } from '../syntax/footnote-label';
import { normaliseScriptAt } from './script-normalise';
import { characterReference as reference, decodeText, isPunctuation } from '../syntax/chars';

// Writer handlers of the dialect's own tree nodes, and the text writer that knows its syntax.

type AnyHandle = (node: MdNode, parent: MdNode | undefined, state: State, info: Info) => string;

function asHandle(handle: AnyHandle, peek?: string): Handle {
  const result = handle as unknown as Handle & { peek?: () => string };
  if (peek) result.peek = () => peek;
  return result;
}

function phrasing(node: MdNode, state: State, info: Info, before: string, after: string): string {
  const tracker = state.createTracker(info);
  return state.containerPhrasing(node as never, { ...tracker.current(), before, after });
}

/** A bullet list that carries its `bullet` ("-", "+" or "*") is written with it; others as the writer's options say. */
export function wrapListHandler(base: Handle): Handle {
  return asHandle((node, parent, state, info) => {
    const bullet = node['bullet'];
    const options = state.options;
    const before = options.bullet;
    if (node['ordered'] !== true && (bullet === '-' || bullet === '+' || bullet === '*')) options.bullet = bullet;
    try {
      return base(node as never, parent as never, state, info);
    } finally {
      options.bullet = before;
    }
  });
}

export const highlightHandle = asHandle((node, _parent, state, info) => {
  const exit = state.enter('emphasis');
  const value = `==${phrasing(node, state, info, '=', '=')}==`;
  exit();
  return value;
}, '=');

/** Whether a block follows a paragraph with no blank line between (in a tight list item): an underline there would take that paragraph in. */
function followsParagraphLine(node: MdNode, parent: MdNode | undefined): boolean {
  const siblings = parent?.children ?? [];
  const previous = siblings[siblings.indexOf(node) - 1];
  return previous?.type === 'paragraph' && parent !== undefined && 'spread' in parent && parent['spread'] !== true;
}

/**
 * A heading with an `underline` is written with that underline where it cannot take in a paragraph
 * line before it; any other as the library writes it.
 */
export const headingHandle = asHandle((node, parent, state, info) => {
  const run = typeof node['underline'] === 'string' ? node['underline'] : '';
  if (run === '' || followsParagraphLine(node, parent)) return defaultHandlers.heading(node as never, parent as never, state, info);
  const exit = state.enter('headingSetext');
  const value = phrasing(node, state, info, '\n', '\n');
  exit();
  return `${value}\n${run}`;
});

export const emojiHandle = asHandle((node) => `:${String(node['name'] ?? '')}:`, ':');

export const tocHandle = asHandle((node) => String(node.value ?? '[toc]'));

export const underlineHandle = asHandle(
  (node, _parent, state, info) => `<u>${phrasing(node, state, info, '>', '<')}</u>`,
  '<',
);

export const htmlInlineHandle = asHandle(
  (node, _parent, state, info) =>
    `${String(node['open'] ?? '')}${phrasing(node, state, info, '>', '<')}${String(node['close'] ?? '')}`,
  '<',
);

export const htmlBlockHandle = asHandle((node) => String(node.value ?? ''));

function isInTableCell(state: State): boolean {
  return state.stack.includes('tableCell');
}

const charReferenceStart = /^&(?:#[0-9]+;|#[xX][0-9a-fA-F]+;|[A-Za-z][A-Za-z0-9]*;)/;

/** Escapes the inside of a superscript or subscript run. */
function escapeScriptText(text: string, marker: string, state: State): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const char = text[i]!;
    const next = text[i + 1];
    if (
      char === marker ||
      (char === '|' && isInTableCell(state)) ||
      (char === ']' && marker === '^') ||
      (char === '\\' && (next === undefined || /[!-/:-@[-`{-~]/.test(next))) ||
      (char === '&' && charReferenceStart.test(text.slice(i)))
    ) {
      out += `\\${char}`;
    } else {
      out += char;
    }
  }
  return out;
}

function scriptHandle(marker: '^' | '~'): Handle {
  return asHandle((node, parent, state, info) => {
    const siblings = parent?.children;
    if (siblings) normaliseScriptAt(siblings, siblings.indexOf(node));
    const children = node.children ?? [];
    const plain = children.every((child) => child.type === 'text' || child.type === 'escapedLiteral');
    if (plain) {
      let inner = '';
      for (const child of children) {
        if (child.type === 'text') {
          inner += escapeScriptText(String(child.value ?? ''), marker, state);
        } else {
          const text = (child.children ?? []).map((c) => String(c.value ?? '')).join('');
          const punct = text.search(/[!-/:-@[-`{-~]/);
          if (punct >= 0 && !/^www$/i.test(text)) {
            inner += escapeScriptText(text.slice(0, punct), marker, state);
            inner += `\\${text[punct]}`;
            inner += escapeScriptText(text.slice(punct + 1), marker, state);
          } else if (text.length > 0) {
            const first = String.fromCodePoint(text.codePointAt(0)!);
            inner += reference(first) + escapeScriptText(text.slice(first.length), marker, state);
          }
        }
      }
      return `${marker}${inner}${marker}`;
    }
    // Mixed content: runs of text stay in a script, the rest is written as it is.
    let out = '';
    let run: MdNode[] = [];
    const flush = (): void => {
      if (run.length > 0) out += scriptHandle(marker)({ type: node.type, children: run } as never, undefined, state, info);
      run = [];
    };
    for (const child of children) {
      if (child.type === 'text' || child.type === 'escapedLiteral') {
        run.push(child);
        continue;
      }
      flush();
      if (Array.isArray(child.children) && child.type !== 'inlineCode') {
        const pushed = { ...child, children: [{ type: node.type, children: child.children }] };
        out += state.handle(pushed as never, node as never, state, { ...info, before: out.slice(-1) || info.before });
      } else {
        out += state.handle(child as never, node as never, state, { ...info, before: out.slice(-1) || info.before });
      }
    }
    flush();
    return out;
  }, marker);
}

export const superscriptHandle = scriptHandle('^');
export const subscriptHandle = scriptHandle('~');

const NO_POSITIONS: ReadonlySet<number> = new Set();

/**
 * The whole-text split of a text, with every address ending at a "<" as the reader ends it there:
 * what follows may be a tag.
 */
function addressSplit(text: string): AddressPiece[] {
  if (!text.includes('<')) return wholeTextSplit(text);
  const pieces: AddressPiece[] = [];
  text.split(/(?=<)/).forEach((chunk) => {
    for (const piece of wholeTextSplit(chunk)) {
      const last = pieces[pieces.length - 1];
      if (last && !last.literal && !piece.literal) last.text += piece.text;
      else pieces.push({ ...piece });
    }
  });
  return pieces;
}

/** Text of a node as far as it can hold a ">": values, tag texts and children. */
function mayCloseTag(node: MdNode): boolean {
  if (typeof node.value === 'string' && node.value.includes('>')) return true;
  if (typeof node['open'] === 'string' || typeof node['close'] === 'string') return true;
  return (node.children ?? []).some(mayCloseTag);
}

function endsWithAddress(node: MdNode | undefined): boolean {
  if (!node || node.type !== 'text' || !node.value) return false;
  if (node['bareLiteral'] === true) return true;
  const pieces = addressSplit(node.value);
  return pieces[pieces.length - 1]?.literal === true;
}

/**
 * The "<" of a text that ends a literal address and can form no tag: written plainly, since an
 * escaping backslash there would be read as part of the address.
 */
function plainAngles(value: string, node: MdNode, parent: MdNode | undefined): Set<number> {
  const found = new Set<number>();
  if (!value.includes('<')) return found;
  const siblings = parent?.children ?? [];
  const index = siblings.indexOf(node);
  const points: number[] = [];
  if (index > 0 && endsWithAddress(siblings[index - 1])) points.push(0);
  let position = 0;
  for (const piece of addressSplit(value)) {
    position += piece.text.length;
    if (piece.literal) points.push(position);
  }
  const later = index >= 0 ? siblings.slice(index + 1) : [];
  for (const point of points) {
    const stop = value.slice(point).search(/[\s<]/u);
    if (stop < 0) continue;
    const at = point + stop;
    if (value[at] !== '<') continue;
    if (value.includes('>', at + 1) || later.some(mayCloseTag)) continue;
    found.add(at);
  }
  return found;
}

/**
 * Footnote-like text ("[^label]") whose label the document does not define reads back as the same
 * text, so its "[" is written plainly; the label goes through the writer's own escaping, which keeps
 * its characters text. With a defined label the writer's escaping of "[" keeps it text.
 */
function plainFootnoteLike(value: string, state: State): Set<number> {
  const found = new Set<number>();
  if (!value.includes('[^') || /:\/\/|www\.|@/i.test(value)) return found;
  if (state.stack.includes('link') || state.stack.includes('linkReference') || state.stack.includes('label')) return found;
  for (const match of value.matchAll(REFERENCE_PATTERN)) {
    const start = match.index!;
    const end = start + match[0].length;
    if (value[start - 1] === '!' || /[([:]/.test(value[end] ?? '')) continue;
    if (isKnownFootnoteLabel(state, match[1]!)) continue;
    found.add(start);
  }
  return found;
}

/** Writes a text through the writer's escaping, with the plan's positions replaced and the raw ones kept. */
function writePlanned(
  text: string,
  plan: EscapePlan,
  offset: number,
  write: (piece: string, before: string, after: string) => string,
  before: string,
  after: string,
  raw: ReadonlySet<number> = NO_POSITIONS,
): string {
  const marked: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const at = offset + i;
    if (plan.dollars.has(at) || plan.references.has(at) || plan.escapes.has(at) || raw.has(at)) marked.push(i);
  }
  if (marked.length === 0) return write(text, before, after);
  let out = '';
  let cursor = 0;
  let previous = before;
  for (const index of marked) {
    const piece = text.slice(cursor, index);
    const char = text[index]!;
    const at = offset + index;
    if (piece) out += write(piece, previous, char);
    if (plan.dollars.has(at)) {
      out += '\\$';
    } else if (plan.references.has(at)) {
      out += reference(char);
    } else if (plan.escapes.has(at)) {
      out += `\\${char}`;
    } else {
      out += char;
    }
    previous = out.slice(-1);
    cursor = index + 1;
  }
  const rest = text.slice(cursor);
  if (rest) out += write(rest, previous, after);
  return out;
}

/** Wraps the writer's own text handler with the dialect's escaping. */
export function wrapTextHandler(base: Handle): Handle {
  return asHandle((node, parent, state, info) => {
    const value = String(node.value ?? '');
    const write = (text: string, before: string, after: string): string => {
      const run = (piece: string, next: string): string =>
        base({ type: 'text', value: piece } as never, parent as never, state, { ...info, before, after: next });
      // The writer's own handler passes text that ends in white space through unescaped: a piece cut
      // out of a longer text is escaped without its trailing white space.
      const trimmed = text.replace(/\s+$/u, '');
      if (trimmed && trimmed.length < text.length) return run(trimmed, text[trimmed.length]!) + text.slice(trimmed.length);
      return run(text, after);
    };
    if (node['bareLiteral'] === true) return value;
    // A soft line break that would leave an empty line (at the start of a paragraph, after another
    // line break) would end the paragraph: it is written as a reference, which reads back the same.
    if (value === '\n' && (!info.before || info.before === '\n')) return '&#xA;';

    const plan = escapePlanOf(node, parent, state);
    const raw = new Set([...plainAngles(value, node, parent), ...plainFootnoteLike(value, state)]);
    let body = value;
    let tail = '';
    if (!/[*_\\]/.test(value)) {
      const trimmed = value.replace(/[ \t]+$/, '');
      if (trimmed.length === 0) return base(node as never, parent as never, state, info);
      tail = value.slice(trimmed.length);
      body = trimmed;
    }
    // Letters between literal "_" and an opening "_" right after them (typed into a run of "_" the
    // delimiter shared with text): the last is written as a reference, so that the "_" can open.
    let last = '';
    if (!tail && underscoresIntoWord(body) && opensWithUnderscore(parent?.children?.[parent.children.indexOf(node) + 1])) {
      last = [...body].at(-1)!;
      body = body.slice(0, -last.length);
    }
    const after = last ? ';' : tail ? tail[0]! : info.after;
    let out = '';
    let offset = 0;
    let before = info.before;
    const first = (plan.digitReference || (afterStuckCloser.has(node) && WORD_CHAR.test(body.charAt(0)))) && body.length > 0;
    if (first) {
      const char = String.fromCodePoint(body.codePointAt(0)!);
      out += reference(char);
      offset = char.length;
      before = ';';
    }
    const rest = body.slice(offset);
    const pieces = addressSplit(rest);
    if (pieces.length === 1 && !pieces[0]!.literal) {
      out += writePlanned(rest, plan, offset, write, before, after, raw);
    } else {
      let position = offset;
      pieces.forEach((piece, index) => {
        const nextChar = pieces[index + 1]?.text[0] ?? after;
        if (piece.literal) {
          out += writePlanned(piece.text, plan, position, (t) => t, before, nextChar);
        } else {
          out += writePlanned(piece.text, plan, position, write, before, nextChar, raw);
        }
        before = out.slice(-1) || before;
        position += piece.text.length;
      });
    }
    return out + (last ? reference(last) : '') + tail;
  });
}

/** Writes an escaped literal so that it never reads back as an address or a footnote reference. */
export const escapedLiteralHandle = asHandle((node, parent, state, info) => {
  const text = (node.children ?? []).map((child) => String(child.value ?? '')).join('');
  if (!text) return '';
  const escaped = state.safe(text, { ...info, before: info.before, after: info.after, encode: [] } as never);
  if (escaped !== text) return escaped;
  const first = String.fromCodePoint(text.codePointAt(0)!);
  const rest = text.slice(first.length);
  void parent;
  return reference(first) + (rest ? state.safe(rest, { before: ';', after: info.after, encode: [] } as never) : '');
});

/** Whether a link mark is still written bare. */
export function writesBare(text: string, href: string, title: string | null): boolean {
  return isLiteralAutolinkText(text, href, title);
}

const WORD_CHAR = /[\p{L}\p{N}]/u;

/** Whether a text begins with letters or digits that run into a "_". */
export function wordIntoUnderscores(text: string): boolean {
  return /^[\p{L}\p{N}]+_/u.test(text);
}

/** Whether a text ends with a "_" and letters or digits after it. */
export function underscoresIntoWord(text: string): boolean {
  return /_[\p{L}\p{N}]+$/u.test(text);
}

/** Whether a node is strong or emphasis written with "_". */
function opensWithUnderscore(node: MdNode | undefined): boolean {
  return (node?.type === 'strong' || node?.type === 'emphasis') && node['marker'] === '_';
}

/** Text nodes that follow a strong or emphasis whose closing run stands between punctuation and their first letter. */
const afterStuckCloser = new WeakSet<object>();

/** Forgets what an earlier write of `block` noted of its text nodes, before it is written again. */
export function forgetStuckClosers(block: MdNode): void {
  afterStuckCloser.delete(block);
  for (const child of block.children ?? []) forgetStuckClosers(child);
}

/**
 * Wraps the writer's strong or emphasis handler: "_" delimiters touching a letter or digit outside
 * them could not open or close there, so such a run is written with "*" instead.
 */
export function wrapAttentionHandler(base: Handle): Handle {
  const handle = ((node: MdNode, parent: MdNode | undefined, state: State, info: Info) => {
    const siblings = parent?.children ?? [];
    const next = siblings[siblings.indexOf(node) + 1];
    // Letters between a closing "_" and literal "_" after them (typed into a run of "_" the
    // delimiter shared with text): the "_" stays and the first letter is written as a reference
    // (before an opening "_", the text before wrote its last letter so).
    const intoRun = next?.type === 'text' && wordIntoUnderscores(String(next['value'] ?? ''));
    const touches = WORD_CHAR.test(info.before.slice(-1)) || (WORD_CHAR.test(info.after.charAt(0)) && !intoRun);
    const written = node['marker'] === '_' && touches ? { ...node, marker: '*' } : node;
    const out = base(written as never, parent as never, state, info);
    // A closing run between punctuation and a letter cannot close: the text after it then begins
    // with that letter written as a reference.
    const closer = /([*_])\1*$/.exec(out)?.[0] ?? '';
    const stuck = isPunctuation(out.codePointAt(out.length - closer.length - 1) ?? null) || (closer.startsWith('_') && intoRun);
    if (closer && stuck && WORD_CHAR.test(info.after.charAt(0)) && next?.type === 'text') afterStuckCloser.add(next);
    return out;
  }) as unknown as Handle & { peek?: unknown };
  const peek = (base as Handle & { peek?: unknown }).peek;
  if (peek) handle.peek = peek;
  return handle;
}

/**
 * Whether a label's own characters, written as link text, could read as other syntax there: code or
 * a tag, or a delimiter that occurs twice unescaped and might pair.
 */
function mayReadAsSyntax(label: string): boolean {
  const bare = label.replace(/\\[\s\S]/g, '');
  if (/[`<]/.test(bare)) return true;
  return [...'*_~$=^:'].some((char) => bare.indexOf(char) !== bare.lastIndexOf(char));
}

/**
 * Writes a link read from a reference with its label as the source wrote it: a reference finds its
 * definition by those characters, escapes included. A shortcut or collapsed reference keeps its form
 * while its text writes as its label (a plain text that the label's own characters spell).
 */
export const linkReferenceHandle = asHandle((node, _parent, state, info) => {
  const label = String(node['label'] ?? '');
  const kind = node['referenceType'];
  const exit = state.enter('linkReference');
  const inLabel = state.enter('label');
  const tracker = state.createTracker(info);
  tracker.move('[');
  let text = state.containerPhrasing(node as never, { before: '[', after: ']', ...tracker.current() });
  inLabel();
  exit();
  const children = node.children ?? [];
  const only = children.length === 1 ? children[0]! : null;
  const spelled = only?.type === 'text' && only.value === decodeText(label) && !mayReadAsSyntax(label);
  if (kind !== 'full' && text !== label && spelled) text = label;
  if (kind === 'full' || !text || text !== label) return `[${text}][${label}]`;
  return kind === 'shortcut' ? `[${text}]` : `[${text}][]`;
}, '[');
