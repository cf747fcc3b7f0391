import type { Ctx } from '@milkdown/kit/ctx';
import { InputRule } from '@milkdown/kit/prose/inputrules';
import type { Fragment, Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState } from '@milkdown/kit/prose/state';
import { $inputRule } from '@milkdown/kit/utils';
import { isCodeBlock, protectedBetween, type InlineParse } from '../../typing/input-rules';
import { inlineParser } from '../../regions/region-edit';
import { extraSyntaxModesCtx } from '../../core/schema';
import type { ExtraSyntaxModes } from '../../core/settings';

// Highlight, superscript, subscript and emoji made from their typed delimiters, only where the
// Markdown reader itself would read the delimiters so in that context.

const OBJECT = '\uFFFC';

function fragmentText(content: Fragment): string {
  let text = '';
  content.forEach((child) => {
    text += child.isText ? (child.text ?? '') : OBJECT;
  });
  return text;
}

/** The character before a position in its text block, "" at its start. */
function charBefore(doc: ProseNode, pos: number): string {
  const $pos = doc.resolve(pos);
  if ($pos.parentOffset === 0) return '';
  const text = $pos.parent.textBetween(Math.max(0, $pos.parentOffset - 2), $pos.parentOffset, undefined, OBJECT);
  return [...text].pop() ?? '';
}

/** The character at a position in its text block, "" at its end. */
function charAt(doc: ProseNode, pos: number): string {
  const $pos = doc.resolve(pos);
  if (pos >= $pos.end()) return '';
  const text = $pos.parent.textBetween($pos.parentOffset, Math.min($pos.parent.content.size, $pos.parentOffset + 2), undefined, OBJECT);
  return [...text][0] ?? '';
}

function probeAround(before: string, middle: string, after: string): { probe: string; left: string; right: string } {
  const left = before ? `x${before}` : '';
  const right = after ? `${after}x` : '';
  return { probe: left + middle + right, left, right };
}

/** A mark input rule for a delimiter that the reader reads as `markName`. */
export function extraMarkRule(
  modes: () => ExtraSyntaxModes,
  parse: InlineParse,
  delimiter: string,
  markName: 'highlight' | 'superscript' | 'subscript',
  pattern: RegExp,
): InputRule {
  return new InputRule(pattern, (state: EditorState, match, start, end) => {
    const type = state.schema.marks[markName];
    if (!type || !modes()[markName]) return null;
    const content = match[1]!;
    // Where the typed character goes; `end` may lie further when it was typed over a selection.
    const typedAt = start + match[0].length - 1;
    const close = typedAt - (delimiter.length - 1);
    const contentAt = close - content.length;
    const open = contentAt - delimiter.length;
    const { doc } = state;
    if (open < start || isCodeBlock(doc.resolve(open).parent)) return null;
    if (doc.textBetween(contentAt, close, undefined, OBJECT) !== content || protectedBetween(doc, open, typedAt)) return null;
    const { probe, left, right } = probeAround(charBefore(doc, open), delimiter + content + delimiter, charAt(doc, end));
    const parsed = parse(probe);
    if (!parsed || fragmentText(parsed) !== left + content + right) return null;
    let marked = '';
    parsed.forEach((child) => {
      if (type.isInSet(child.marks)) marked += child.isText ? (child.text ?? '') : OBJECT;
    });
    if (marked !== content) return null;
    const tr = state.tr.delete(close, end).delete(open, contentAt);
    tr.addMark(open, open + content.length, type.create());
    tr.removeStoredMark(type);
    return tr;
  });
}

/** A short code typed between colons becomes an emoji. */
export function emojiRule(modes: () => ExtraSyntaxModes, parse: InlineParse): InputRule {
  return new InputRule(/:([a-z0-9_+-]+):$/, (state: EditorState, match, start, end) => {
    const type = state.schema.nodes['emoji'];
    if (!type || !modes().emoji) return null;
    const name = match[1]!;
    const typedAt = start + match[0].length - 1;
    const { doc } = state;
    if (isCodeBlock(doc.resolve(start).parent)) return null;
    if (doc.textBetween(start, typedAt, undefined, OBJECT) !== `:${name}` || protectedBetween(doc, start, typedAt)) return null;
    const { probe, left, right } = probeAround(charBefore(doc, start), `:${name}:`, charAt(doc, end));
    const parsed = parse(probe);
    if (!parsed || fragmentText(parsed) !== left + OBJECT + right) return null;
    const emoji: ProseNode[] = [];
    parsed.forEach((child) => {
      if (child.type.name === 'emoji') emoji.push(child);
    });
    if (emoji.length !== 1 || emoji[0]!.attrs['name'] !== name) return null;
    const marks = doc.resolve(start).nodeAfter?.marks ?? [];
    return state.tr.replaceWith(start, end, type.create({ name }, null, marks));
  });
}

const modesOf = (ctx: Ctx) => () => ctx.get(extraSyntaxModesCtx.key);

/** The "==", "^" and "~" rules and the emoji rule, in that order. */
export const extraSyntaxInputRules = [
  $inputRule((ctx) => extraMarkRule(modesOf(ctx), inlineParser(ctx), '==', 'highlight', /==((?:(?!==)[^\n\uFFFC])+)==$/u)),
  $inputRule((ctx) => extraMarkRule(modesOf(ctx), inlineParser(ctx), '^', 'superscript', /\^([^\s^\uFFFC]+)\^$/u)),
  $inputRule((ctx) => extraMarkRule(modesOf(ctx), inlineParser(ctx), '~', 'subscript', /(?<!~)~([^\s~\uFFFC]+)~$/u)),
  $inputRule((ctx) => emojiRule(modesOf(ctx), inlineParser(ctx))),
];
