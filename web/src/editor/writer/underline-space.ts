import { serializerCtx, SerializerReady } from '@milkdown/kit/core';
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { Fragment, type Mark, type Node as ProseNode, type NodeType } from '@milkdown/kit/prose/model';
import { edgeWhiteSpace, markTransitions } from '../core/mark-transitions';

// The writer moves white space at the edges of a mark out of it. For underline and inline HTML,
// which are written as tags, that white space is written as raw HTML inside the tags instead, so
// that "<u> x</u>" keeps its space underlined.

const PASSES = 8;

function isUnderlineLike(mark: Mark): boolean {
  return mark.type.name === 'underline' || mark.type.name === 'html_inline';
}

function isCode(mark: Mark): boolean {
  return mark.type.spec.code === true;
}

function without(marks: readonly Mark[], dropped: readonly Mark[]): readonly Mark[] {
  return marks.filter((mark) => isUnderlineLike(mark) || !dropped.some((other) => other.eq(mark)));
}

/** One pass over a text block; null when nothing changed. */
function fixBlock(block: ProseNode, html: NodeType): ProseNode | null {
  let underlined = false;
  block.forEach((child) => {
    if (child.isText && child.marks.some(isUnderlineLike)) underlined = true;
  });
  if (!underlined) return null;
  const transitions = markTransitions(block);
  const kids: ProseNode[] = [];
  let changed = false;
  block.forEach((child, _offset, index) => {
    const { opened, closed } = transitions[index]!;
    if (!child.isText || !child.marks.some(isUnderlineLike) || child.marks.some(isCode)) {
      kids.push(child);
      return;
    }
    const text = child.text ?? '';
    const { leading, trailing } = edgeWhiteSpace(text, opened.some(isUnderlineLike), closed.some(isUnderlineLike));
    if (leading === 0 && trailing === 0) {
      kids.push(child);
      return;
    }
    changed = true;
    if (leading > 0) kids.push(html.create({ value: text.slice(0, leading) }, null, without(child.marks, opened)));
    const middle = text.slice(leading, text.length - trailing);
    if (middle) kids.push(child.type.schema.text(middle, child.marks));
    if (trailing > 0) kids.push(html.create({ value: text.slice(text.length - trailing) }, null, without(child.marks, closed)));
  });
  return changed ? block.copy(Fragment.from(kids)) : null;
}

function fixOnce(node: ProseNode, html: NodeType): ProseNode {
  if (node.isTextblock) return node.inlineContent ? (fixBlock(node, html) ?? node) : node;
  if (node.isLeaf) return node;
  let changed = false;
  const kids: ProseNode[] = [];
  node.forEach((child) => {
    const fixed = fixOnce(child, html);
    if (fixed !== child) changed = true;
    kids.push(fixed);
  });
  return changed ? node.copy(Fragment.from(kids)) : node;
}

/** The document with the white space at the edges of underline and inline HTML written as raw HTML. */
export function fixUnderlineSpaces(doc: ProseNode): ProseNode {
  const html = doc.type.schema.nodes['html'];
  if (!html) return doc;
  let current = doc;
  for (let pass = 0; pass < PASSES; pass++) {
    const next = fixOnce(current, html);
    if (next === current) break;
    current = next;
  }
  return current;
}

/** Replaces the editor's serializer, once it is ready, by one that applies the fix first. */
export const underlineSpaceWriter: MilkdownPlugin = (ctx) => async () => {
  await ctx.wait(SerializerReady);
  const serialize = ctx.get(serializerCtx);
  ctx.set(serializerCtx, (doc: ProseNode) => serialize(fixUnderlineSpaces(doc)));
};
