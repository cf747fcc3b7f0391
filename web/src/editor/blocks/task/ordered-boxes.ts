import { defaultHandlers, type Handle, type Info, type State } from 'mdast-util-to-markdown';
import { $remark } from '@milkdown/kit/utils';
import type { Processor } from 'unified';
import { findWriterHandler } from '../../read/remark';
import type { MdNode } from '../../syntax/tree';

// Two points of writing list items: the box after "1)" as after any other list marker, and an
// empty first line for a plain item whose first paragraph is empty. The GFM writer in use puts the
// box in through its paragraph handler; list items are then written by the base handler.

const BR = /^<br\s*\/?>$/i;

/** Blocks that the line after an empty first line reads as the item's first block. */
const OPENS_ON_NEXT_LINE = new Set(['list', 'blockquote', 'code', 'heading', 'thematicBreak', 'table', 'math', 'html']);

function isPlaceholder(node: MdNode | undefined): boolean {
  const only = node?.type === 'paragraph' && node.children?.length === 1 ? node.children[0] : undefined;
  return Boolean(only && only.type === 'html' && BR.test(String(only.value ?? '').trim()));
}

/**
 * Whether the item's first line is the placeholder of an empty paragraph that can be written as an
 * empty line: the next block then starts right on the following line and reads back as the item's
 * first block, after which the reader puts the empty paragraph back. Not before a paragraph (it
 * would become the first paragraph) nor before a "<br />" of the user's (it would read as another
 * empty paragraph). A loose item needs a blank line after its second block to stay loose.
 */
function emptyFirstParagraph(item: MdNode): boolean {
  const children = item.children ?? [];
  const second = children[1];
  if (typeof item['checked'] === 'boolean' || !second || !isPlaceholder(children[0])) return false;
  if (!OPENS_ON_NEXT_LINE.has(second.type) || (second.type === 'html' && BR.test(String(second.value ?? '').trim()))) return false;
  return item['spread'] === false || children.length > 2;
}

/** No blank line between an item's emptied first paragraph and its next block. */
const joinAfterEmptyFirstLine = (left: MdNode, _right: MdNode, parent: MdNode): number | undefined =>
  parent.type === 'listItem' && parent.children?.[0] === left && left.type === 'paragraph' && left.children?.length === 0
    ? 0
    : undefined;

/**
 * Writes the item, with the placeholder of an empty first paragraph left out. The item itself is
 * handed on (the list writer numbers items by their place among the list's children), its first
 * paragraph emptied only while it is written.
 */
function writeItem(base: Handle, item: MdNode, parent: never, state: State, info: Info): string {
  const first = item.children?.[0];
  if (!first || !emptyFirstParagraph(item)) return base(item as never, parent, state, info);
  const placeholder = first.children;
  first.children = [];
  try {
    return base(item as never, parent, state, info);
  } finally {
    first.children = placeholder;
  }
}

const ORDERED_PAREN = /^\d+\)(?:[\r\n]| {1,3})/;
const BOX = /^\[[ xX]\] /;

function withBox(item: MdNode, written: string): string {
  if (typeof item['checked'] !== 'boolean' || item.children?.[0]?.type !== 'paragraph') return written;
  const head = ORDERED_PAREN.exec(written)?.[0];
  if (!head || BOX.test(written.slice(head.length))) return written;
  return `${head}${item['checked'] ? '[x] ' : '[ ] '}${written.slice(head.length)}`;
}

/** Wraps the list item writer registered so far (GFM's, or else the base one). */
export const orderedTaskBoxes = $remark('orderedTaskBoxes', () =>
  function (this: Processor) {
    const extensions = ((this.data() as { toMarkdownExtensions?: unknown[] }).toMarkdownExtensions ??= []);
    const base = findWriterHandler(extensions, 'listItem') ?? (defaultHandlers.listItem as Handle);
    const handle = ((node: MdNode, parent: never, state: State, info: Info) =>
      withBox(node, writeItem(base, node, parent, state, info))) as unknown as Handle;
    extensions.push({ handlers: { listItem: handle }, join: [joinAfterEmptyFirstLine as never] });
  } as never,
);
