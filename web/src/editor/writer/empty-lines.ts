import type { Join } from 'mdast-util-to-markdown';
import type { MdNode } from '../syntax/tree';

// An empty paragraph is written as a lone "<br />", which reads back as an HTML block. Such a block
// runs on until the next blank line, so whatever follows it inside a tight list item would be
// swallowed into it: the writer keeps a blank line after it.

const lineBreakTag = /^<br\s*\/?>$/i;

/** Whether a tree node is the paragraph that stands for an empty line. */
export function isEmptyLinePlaceholder(node: MdNode): boolean {
  const children = node.children ?? [];
  return (
    node.type === 'paragraph' &&
    children.length === 1 &&
    children[0]!.type === 'html' &&
    lineBreakTag.test(String(children[0]!.value ?? '').trim())
  );
}

/** Puts a blank line after an empty-line placeholder that ends the block on the left. */
export const joinAfterEmptyLine: Join = (left, _right, _parent) => {
  let tail = left as unknown as MdNode;
  // Lists end where an HTML block ends, so look at the last block written on the left.
  while ((tail.type === 'list' || tail.type === 'listItem') && (tail.children ?? []).length > 0) {
    const children = tail.children!;
    tail = children[children.length - 1]!;
  }
  return isEmptyLinePlaceholder(tail) ? 1 : undefined;
};
