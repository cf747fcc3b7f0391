import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState } from '@milkdown/kit/prose/state';
import { frontmatterNodeOf } from './frontmatter';
import { shownDocumentOf } from './save/shown-document';

// The text the word count reads: text blocks separated by two line feeds, a hard break one line
// feed, other leaf nodes nothing (none of their types defines a leaf text).

/** The plain text of the node's content between the two positions. */
export function plainTextBetween(node: ProseNode, from: number, to: number): string {
  return node.textBetween(from, to, '\n\n', (leaf) => (leaf.type.name === 'hardbreak' ? '\n' : ''));
}

/** The plain text of a whole node's content. */
export function plainTextOf(node: ProseNode): string {
  return plainTextBetween(node, 0, node.content.size);
}

/**
 * The top-level blocks of the state's shown document after its front matter: the plain text of
 * the document is theirs, each `plainTextOf`, joined by two line feeds (a block without a text
 * block in it adds nothing). Unchanged blocks keep their node objects from one edit to the next.
 */
export function shownBodyBlocks(state: EditorState): ProseNode[] {
  const doc = shownDocumentOf(state);
  const front = frontmatterNodeOf(doc);
  const blocks: ProseNode[] = [];
  doc.forEach((child) => {
    if (child !== front) blocks.push(child);
  });
  return blocks;
}
