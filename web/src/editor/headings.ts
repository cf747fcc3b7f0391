import type { Node as ProseNode } from '@milkdown/kit/prose/model';

export interface HeadingEntry {
  level: number;
  text: string;
  pos: number;
}

/** The top-level headings of a document, with the position just before each. */
export function collectHeadings(doc: ProseNode): HeadingEntry[] {
  const headings: HeadingEntry[] = [];
  doc.forEach((node, offset) => {
    if (node.type.name === 'heading') {
      headings.push({ level: Number(node.attrs['level']) || 1, text: node.textContent, pos: offset });
    }
  });
  return headings;
}
