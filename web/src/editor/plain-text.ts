import type { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import { readInSlices, ReaderUnavailable, type BackgroundReader } from './background-read';

// The plain text of a document, as the word count reads it: blocks separated by a blank line, a
// hard break as a line break, other leaf nodes by their own text.

/** The plain text of `doc` between two positions. */
export function plainTextBetween(doc: ProseNode, from: number, to: number): string {
  return doc.textBetween(from, to, '\n\n', (leaf) => (leaf.type.name === 'hardbreak' ? '\n' : ''));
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
    return parse(text);
  }
  return schema.topNodeType.create(null, blocks);
}
