import type { Ctx } from '@milkdown/kit/ctx';
import { InputRule } from '@milkdown/kit/prose/inputrules';
import { schemaCtx } from '@milkdown/kit/core';
import type { Fragment, Mark, Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import { TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { canJoin, findWrapping } from '@milkdown/kit/prose/transform';
import { markRule } from '@milkdown/kit/prose';
import { $inputRule } from '@milkdown/kit/utils';
import { headingPrefixLevel, strikeInputPattern } from './auto-pair/block-lines';
import { inlineParser } from '../regions/region-edit';
import { inlineMathModeCtx } from '../core/schema';
import { markTypeOf } from '../core/schema-types';
import { hasProtectedMark } from '../core/typed-addresses';
import { noteTypedMarker } from './merge-lists';

// Markdown typed by hand turning into structure as it is typed: headings, bullet lists,
// strike-through, web addresses, links and inline math.

export type InlineParse = (text: string) => Fragment | null;

const OBJECT = '\uFFFC';

/** Whether an inline node in [from, to) carries a protected mark. */
export function protectedBetween(doc: ProseNode, from: number, to: number): boolean {
  let found = false;
  if (from >= to) return false;
  doc.nodesBetween(from, to, (node) => {
    if (node.isInline && hasProtectedMark(node)) found = true;
    return !found;
  });
  return found;
}

/** [from, to) holds exactly this text as text nodes, no other inline node. */
export function standsAsText(doc: ProseNode, from: number, to: number, text: string): boolean {
  if (from < 0 || to > doc.content.size || from > to) return false;
  const $from = doc.resolve(from);
  if (!$from.parent.isTextblock || $from.end() < to) return false;
  return doc.textBetween(from, to, undefined, OBJECT) === text;
}

export function isCodeBlock(node: ProseNode): boolean {
  return Boolean(node.type.spec.code);
}

export interface ParsedLink {
  from: number;
  to: number;
  href: string;
  mark: Mark;
}

/** The links a text reads as when it reads as plain text and links only, offsets within the text. */
export function parsedLinks(text: string, parse: InlineParse): ParsedLink[] {
  const content = parse(text);
  if (!content) return [];
  let joined = '';
  let plain = true;
  content.forEach((child) => {
    if (!child.isText) plain = false;
    else joined += child.text ?? '';
  });
  if (!plain || joined !== text) return [];
  const runs: ParsedLink[] = [];
  let offset = 0;
  content.forEach((child) => {
    const size = child.text?.length ?? 0;
    const link = child.marks.find((mark) => mark.type.name === 'link');
    const last = runs[runs.length - 1];
    if (link) {
      if (last && last.to === offset && last.mark.eq(link)) last.to += size;
      else runs.push({ from: offset, to: offset + size, href: String(link.attrs['href'] ?? ''), mark: link });
    }
    offset += size;
  });
  return runs;
}

const ADDRESS_HINT = /:\/\/|www\.|@/i;

/** Links the word that ends at a position, as the Markdown reader would link it there. */
export function linkifyWordBefore(state: EditorState, position: number, parse: InlineParse): Transaction | null {
  const $pos = state.doc.resolve(position);
  const parent = $pos.parent;
  if (!parent.isTextblock || isCodeBlock(parent)) return null;
  const before = parent.textBetween(Math.max(0, $pos.parentOffset - 500), $pos.parentOffset, undefined, OBJECT);
  const word = /[^\s\uFFFC]+$/u.exec(before)?.[0];
  if (!word || !ADDRESS_HINT.test(word)) return null;
  const start = position - word.length;
  if (protectedBetween(state.doc, start, position)) return null;
  const runs = parsedLinks(word, parse);
  if (runs.length === 0) return null;
  const tr = state.tr;
  for (const run of runs) tr.addMark(start + run.from, start + run.to, run.mark);
  return tr;
}

/** The marks text typed at a position takes. */
function typedMarks(state: EditorState, pos: number): readonly Mark[] {
  return state.storedMarks ?? state.doc.resolve(pos).marks();
}

/** "#" to "######" and a space at the start of a paragraph make a heading. */
export function headingRule(): InputRule {
  return new InputRule(/^#{1,6}\s$/u, (state, match, start, end) => {
    const level = headingPrefixLevel(match[0]);
    const heading = state.schema.nodes['heading'];
    const $start = state.doc.resolve(start);
    if (level === null || !heading || $start.parent.type.name !== 'paragraph' || $start.parentOffset !== 0) return null;
    const container = $start.node(-1);
    if (!container.canReplaceWith($start.index(-1), $start.indexAfter(-1), heading)) return null;
    return state.tr.delete(start, end).setBlockType(start, start, heading, { level });
  });
}

/**
 * "-", "+" or "*" and a space at the start of a text block make a bullet list, or a further item of
 * the bullet list right before it. A new list keeps the typed marker, so that the file shows it.
 */
export function bulletListRule(): InputRule {
  return new InputRule(/^\s*([-+*])\s$/u, (state, match, start, end) => {
    const list = state.schema.nodes['bullet_list'];
    if (!list) return null;
    const tr = state.tr.delete(start, end);
    const range = tr.doc.resolve(start).blockRange();
    const wrapping = range && findWrapping(range, list);
    if (!range || !wrapping) return null;
    tr.wrap(range, wrapping);
    const before = tr.doc.resolve(start - 1).nodeBefore;
    if (before && before.type === list && canJoin(tr.doc, start - 1)) return tr.join(start - 1);
    return noteTypedMarker(tr, range.start, match[1]!);
  });
}

/** Text between two "~~" is struck through; "~" alone is subscript syntax. */
export function strikeRule(schema: Schema): InputRule {
  return markRule(strikeInputPattern, markTypeOf(schema, 'strike_through'));
}

/** A web address followed by a typed space becomes a link; the space is not part of it. */
export function addressSpaceRule(parse: InlineParse): InputRule {
  return new InputRule(/([^\s\uFFFC]+)([^\S\n])$/u, (state, match, start, end) => {
    const word = match[1]!;
    const wordEnd = start + word.length;
    if (!standsAsText(state.doc, start, wordEnd, word)) return null;
    const tr = linkifyWordBefore(state, wordEnd, parse);
    if (!tr) return null;
    const linkType = state.schema.marks['link'];
    const marks = typedMarks(state, wordEnd).filter((mark) => mark.type !== linkType);
    // The typed character goes in after the word, over whatever it was typed over.
    tr.replaceWith(wordEnd, end, state.schema.text(match[2]!, marks));
    tr.setSelection(TextSelection.create(tr.doc, wordEnd + match[2]!.length));
    return tr;
  });
}

const LINK_COMPLETION = /(?:!?\[[^\]\n\uFFFC]*\]\([^()\n\uFFFC]*\)|<[^<>\s\uFFFC]+>)$/u;

/** A link written in Markdown becomes a link as its closing ")" or ">" is typed. */
export function linkCompletionRule(parse: InlineParse): InputRule {
  return new InputRule(LINK_COMPLETION, (state, match, start, end) => {
    const typed = match[0].slice(0, -1);
    const typedEnd = start + typed.length;
    if (!standsAsText(state.doc, start, typedEnd, typed) || protectedBetween(state.doc, start, typedEnd)) return null;
    const content = parse(match[0]);
    if (!content || content.childCount === 0) return null;
    let accepted = false;
    if (content.childCount === 1 && content.firstChild!.type.name === 'image') {
      accepted = true;
    } else {
      let link: Mark | null = null;
      accepted = true;
      content.forEach((child) => {
        const only = child.marks.length === 1 ? child.marks[0]! : null;
        if (!child.isText || !only || only.type.name !== 'link' || (link && !link.eq(only))) accepted = false;
        else link = only;
      });
    }
    if (!accepted) return null;
    return state.tr.replaceWith(start, end, content);
  });
}

const INLINE_MATH = /(?:^|[^$\\])(\$[^$\n\uFFFC]+\$)$/u;

/** A formula typed between two "$" becomes inline math, while the inline math setting is on. */
export function inlineMathRule(ctx: Ctx, parse: InlineParse): InputRule {
  return new InputRule(INLINE_MATH, (state, match, start, end) => {
    if (!ctx.get(inlineMathModeCtx.key)) return null;
    const source = match[1]!;
    const open = start + match[0].length - source.length;
    const typed = source.slice(0, -1);
    const typedEnd = open + typed.length;
    const $open = state.doc.resolve(open);
    if (isCodeBlock($open.parent)) return null;
    if (!standsAsText(state.doc, open, typedEnd, typed) || protectedBetween(state.doc, open, typedEnd)) return null;
    const next = state.doc.textBetween(end, Math.min($open.end(), end + 1), undefined, OBJECT);
    if (/^\d/u.test(next)) return null;
    const content = parse(source);
    if (!content || content.childCount !== 1 || content.firstChild!.type.name !== 'math_inline') return null;
    return state.tr.replaceWith(open, end, content.firstChild!);
  });
}

/** The input rules of hand-written Markdown, in the order they are tried. */
export const typingInputRules = [
  $inputRule(() => headingRule()),
  $inputRule(() => bulletListRule()),
  $inputRule((ctx) => strikeRule(ctx.get(schemaCtx))),
  $inputRule((ctx) => addressSpaceRule(inlineParser(ctx))),
  $inputRule((ctx) => linkCompletionRule(inlineParser(ctx))),
];

export const inlineMathInputRule = $inputRule((ctx) => inlineMathRule(ctx, inlineParser(ctx)));
