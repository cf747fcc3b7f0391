import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { underlineOf } from '../syntax/setext';

// Document equality for saving and change reports: attributes that only echo how a list or a
// heading happened to be written do not count, but for an underline typed longer or shorter.

const IGNORED: Record<string, readonly string[]> = {
  list_item: ['label', 'listType', 'spread'],
  bullet_list: ['spread'],
  ordered_list: ['spread'],
  heading: ['id', 'underline'],
};

/** Whether the attributes of `a` and `b` agree, leaving out those ignored for a's type. */
export function attrsEqual(a: ProseNode, b: ProseNode): boolean {
  const ignored = IGNORED[a.type.name] ?? [];
  const keys = new Set([...Object.keys(a.attrs), ...Object.keys(b.attrs)]);
  for (const key of keys) {
    if (ignored.includes(key)) continue;
    if (JSON.stringify(a.attrs[key]) !== JSON.stringify(b.attrs[key])) return false;
  }
  if (a.type.name !== 'heading') return true;
  // A heading written with "#" where the text cannot take an underline is the same heading; two
  // underlines of different lengths are not.
  const [x, y] = [underlineOf(a), underlineOf(b)];
  return x === null || y === null || x === y;
}

/**
 * Mark attributes that only echo how a mark happened to be written: a link read from a reference
 * is the same link as one written inline (a shortcut reference whose text changed is written as a
 * full one, and reads back so).
 */
const IGNORED_MARK_ATTRS: Record<string, string> = { link: 'reference' };

function markAttrsText(mark: Mark): string {
  const ignored = IGNORED_MARK_ATTRS[mark.type.name];
  if (ignored === undefined) return JSON.stringify(mark.attrs);
  return JSON.stringify({ ...mark.attrs, [ignored]: null });
}

function marksEqual(a: ProseNode, b: ProseNode): boolean {
  if (a.marks.length !== b.marks.length) return false;
  return a.marks.every((mark, i) => {
    const other = b.marks[i]!;
    return mark.type.name === other.type.name && markAttrsText(mark) === markAttrsText(other);
  });
}

/** Whether two nodes stand for the same content. Iterative, so deep documents cannot exhaust the stack. */
export function nodesEqual(a: ProseNode, b: ProseNode): boolean {
  const stack: Array<[ProseNode, ProseNode]> = [[a, b]];
  while (stack.length > 0) {
    const [x, y] = stack.pop()!;
    if (x === y) continue;
    if (x.type.name !== y.type.name || !attrsEqual(x, y) || !marksEqual(x, y)) return false;
    if (x.isText || y.isText) {
      if (x.text !== y.text) return false;
      continue;
    }
    if (x.childCount !== y.childCount) return false;
    // Children the two share are equal: a long document compared with its last version has
    // thousands of them, and a pair for each would make the comparison cost its length.
    for (let i = 0; i < x.childCount; i++) {
      const u = x.child(i);
      const v = y.child(i);
      if (u !== v) stack.push([u, v]);
    }
  }
  return true;
}
