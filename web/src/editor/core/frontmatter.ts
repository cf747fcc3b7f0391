import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodeTypeOf } from './schema-types';

/** Front matter as it travels between the document session, the editor and the exports. */
export interface FrontmatterValue {
  fence: '---' | '+++';
  text: string;
}

export function frontmatterNodeOf(doc: ProseNode): ProseNode | null {
  const first = doc.firstChild;
  return first && first.type.name === 'frontmatter' ? first : null;
}

export function fenceOf(node: ProseNode): '---' | '+++' {
  return node.attrs['fence'] === '+++' ? '+++' : '---';
}

export function documentFrontmatter(doc: ProseNode): FrontmatterValue | null {
  const node = frontmatterNodeOf(doc);
  return node ? { fence: fenceOf(node), text: node.textContent } : null;
}

/** The document without its front matter node, kept valid with an empty paragraph when nothing else is left. */
export function bodyOf(doc: ProseNode): ProseNode {
  const node = frontmatterNodeOf(doc);
  if (!node) return doc;
  if (doc.childCount === 1) {
    return doc.copy(doc.content.replaceChild(0, nodeTypeOf(doc.type.schema, 'paragraph').create()));
  }
  return doc.copy(doc.content.cut(node.nodeSize));
}

export function sameFrontmatter(a: FrontmatterValue | null, b: FrontmatterValue | null): boolean {
  if (a === b) return true;
  return a !== null && b !== null && a.fence === b.fence && a.text === b.text;
}

/** The front matter node for a value, with no text node when the text is empty. */
export function createFrontmatterNode(schema: ProseNode['type']['schema'], value: FrontmatterValue): ProseNode {
  const type = nodeTypeOf(schema, 'frontmatter');
  return type.create({ fence: value.fence }, value.text ? schema.text(value.text) : null);
}
