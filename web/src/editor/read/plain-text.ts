import type { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import type { EditorState } from '@milkdown/kit/prose/state';
import { errorText } from '../../errors';
import { readInSlices, ReaderUnavailable, type BackgroundReader } from './background-read';
import { frontmatterNodeOf } from '../core/frontmatter';
import { shownDocumentOf } from '../regions/shown-document';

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

/**
 * The document that a body text reads as: a long text read by the background reader, in slices of
 * the page's time, a short one (or one the reader cannot take) read on the page.
 */
export async function readDocument(
  text: string,
  parse: (markdown: string) => ProseNode,
  schema: Schema,
  reader: BackgroundReader | null,
): Promise<ProseNode> {
  if (reader === null) return parse(text);
  const blocks: ProseNode[] = [];
  try {
    await readInSlices(reader, schema, text, {}, { take: (nodes) => void blocks.push(...nodes) });
  } catch (error) {
    if (!(error instanceof ReaderUnavailable)) throw error;
    console.warn(`The background read failed; reading on the page: ${errorText(error)}`);
    return parse(text);
  }
  return schema.topNodeType.create(null, blocks);
}
