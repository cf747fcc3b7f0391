import { defaultHandlers, type Handle, type Info, type State } from 'mdast-util-to-markdown';
import { $remark } from '@milkdown/kit/utils';
import type { Processor } from 'unified';
import { findWriterHandler } from '../../read/remark';
import type { MdNode } from '../../syntax/tree';

// Two points of writing task items: the box after "1)" as after any other list marker, and an
// empty first line for a plain item whose first paragraph is empty. The GFM writer in use puts the
// box in through its paragraph handler; list items are then written by the base handler.

const BR = /^<br\s*\/?>$/i;

/**
 * Whether the item's first line is the placeholder of an empty paragraph and a nested list follows
 * that may start right on the next line. Only then does an empty first line read back as the same
 * item: before any other block (an HTML block such as a "<br />" the user wrote on that line, a
 * paragraph, an ordered list that does not start at 1) the writer puts a blank line, which would
 * end the item there.
 */
function emptyFirstParagraph(item: MdNode): boolean {
  const [first, second] = item.children ?? [];
  const only = first?.type === 'paragraph' && first.children?.length === 1 ? first.children[0] : undefined;
  const list = second?.type === 'list' && (second['ordered'] !== true || (second['start'] ?? 1) === 1);
  return Boolean(only && only.type === 'html' && BR.test(String(only.value ?? '').trim()) && list);
}

/**
 * Writes the item, with the placeholder of an empty first paragraph left out. The item itself is
 * handed on (the list writer numbers items by their place among the list's children), its first
 * paragraph emptied only while it is written.
 */
function writeItem(base: Handle, item: MdNode, parent: never, state: State, info: Info): string {
  const task = typeof item['checked'] === 'boolean';
  const first = item.children?.[0];
  // Only a tight item joins its blocks without a blank line, which would end an item that begins empty.
  if (task || item['spread'] !== false || (item.children?.length ?? 0) < 2 || !first || !emptyFirstParagraph(item)) {
    return base(item as never, parent, state, info);
  }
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
    extensions.push({ handlers: { listItem: handle } });
  } as never,
);
