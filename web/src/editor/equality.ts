import type { Node as ProseNode } from '@milkdown/kit/prose/model';

// Document equality for saving: list markers and spacing, and heading ids, do not count.

function attrsEqual(a: ProseNode, b: ProseNode): boolean {
  const name = a.type.name;
  const ignored =
    name === 'list_item' ? ['label', 'listType', 'spread'] : name === 'bullet_list' || name === 'ordered_list' ? ['spread'] : name === 'heading' ? ['id'] : [];
  const keys = new Set([...Object.keys(a.attrs), ...Object.keys(b.attrs)]);
  for (const key of keys) {
    if (ignored.includes(key)) continue;
    if (JSON.stringify(a.attrs[key]) !== JSON.stringify(b.attrs[key])) return false;
  }
  return true;
}

export function nodesEqual(a: ProseNode, b: ProseNode): boolean {
  const stack: Array<[ProseNode, ProseNode]> = [[a, b]];
  while (stack.length > 0) {
    const [x, y] = stack.pop()!;
    if (x === y) continue;
    if (x.type !== y.type || !attrsEqual(x, y)) return false;
    if (x.isText) {
      if (x.text !== y.text || !x.sameMarkup(y)) return false;
      continue;
    }
    if (x.marks.length !== y.marks.length || !x.marks.every((mark, i) => mark.eq(y.marks[i]!))) return false;
    if (x.childCount !== y.childCount) return false;
    for (let i = 0; i < x.childCount; i++) stack.push([x.child(i), y.child(i)]);
  }
  return true;
}

function isEmptyParagraph(node: ProseNode | null): boolean {
  return node !== null && node.type.name === 'paragraph' && node.content.size === 0;
}

/** `doc` without the trailing empty paragraphs that `base` does not end with. */
export function trimTrailingEmptyParagraphs(base: ProseNode, doc: ProseNode): ProseNode {
  let count = doc.childCount;
  while (count > 1 && count > base.childCount && isEmptyParagraph(doc.child(count - 1))) count--;
  if (count === doc.childCount) return doc;
  let size = 0;
  for (let i = 0; i < count; i++) size += doc.child(i).nodeSize;
  return doc.copy(doc.content.cut(0, size));
}
