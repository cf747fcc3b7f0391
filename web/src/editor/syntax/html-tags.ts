import { isParent, type MdNode } from './tree';

// Pairs inline HTML tags into elements: "<u>"…"</u>" into underline, other opening and closing
// tags of one name into an inline HTML element around Markdown content. Tags with nothing between
// them stay raw: an element around no text would be lost.

const VOID_ELEMENTS = new Set([
  'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr',
]);

const openingTag = /^<([A-Za-z][A-Za-z0-9-]*)(?:[\s/][\s\S]*)?>$/;
const closingTag = /^<\/([A-Za-z][A-Za-z0-9-]*)[ \t\r\n]*>$/;
const otherUnderline = /^<u[\s>][\s\S]*>$/i;

function htmlValue(node: MdNode): string | null {
  return node.type === 'html' && typeof node.value === 'string' ? node.value : null;
}

function openingName(value: string): string | null {
  if (value.endsWith('/>')) return null;
  const match = openingTag.exec(value);
  if (!match) return null;
  const name = match[1]!.toLowerCase();
  return VOID_ELEMENTS.has(name) ? null : name;
}

function closingName(value: string): string | null {
  const match = closingTag.exec(value);
  return match ? match[1]!.toLowerCase() : null;
}

type UnderlineKind = 'open' | 'close' | 'other';

function underlineKind(value: string): UnderlineKind | null {
  if (value === '<u>') return 'open';
  if (value === '</u>') return 'close';
  if (otherUnderline.test(value) && !value.endsWith('/>')) return 'other';
  return null;
}

function pairUnderlines(children: MdNode[]): MdNode[] {
  let list = children;
  for (;;) {
    const tags: Array<{ index: number; kind: UnderlineKind }> = [];
    list.forEach((child, index) => {
      const value = htmlValue(child);
      if (value === null) return;
      const kind = underlineKind(value);
      if (kind) tags.push({ index, kind });
    });
    let paired = false;
    for (let t = 0; t + 1 < tags.length; t++) {
      const open = tags[t]!;
      const close = tags[t + 1]!;
      // A pair with nothing between holds no text to carry the mark: its tags stay raw.
      if (open.kind !== 'open' || close.kind !== 'close' || close.index === open.index + 1) continue;
      if (t > 0 && tags[t - 1]!.kind === 'open') continue;
      if (t + 2 < tags.length && tags[t + 2]!.kind === 'close') continue;
      const inner = pairElements(pairUnderlines(list.slice(open.index + 1, close.index)));
      const node: MdNode = { type: 'underline', children: inner };
      list = [...list.slice(0, open.index), node, ...list.slice(close.index + 1)];
      paired = true;
      break;
    }
    if (!paired) return list;
  }
}

function containsSameElement(nodes: MdNode[], open: string, close: string): boolean {
  const stack = [...nodes];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.type === 'htmlInline' && node['open'] === open && node['close'] === close) return true;
    if (isParent(node)) stack.push(...node.children);
  }
  return false;
}

function pairElements(children: MdNode[]): MdNode[] {
  const stack: Array<{ index: number; name: string; bareU: boolean }> = [];
  const pairs: Array<[number, number]> = [];
  children.forEach((child, index) => {
    const value = htmlValue(child);
    if (value === null) return;
    const close = closingName(value);
    if (close !== null) {
      const top = stack[stack.length - 1];
      if (top && top.name === close && !(top.bareU && value === '</u>')) {
        stack.pop();
        pairs.push([top.index, index]);
      } else {
        stack.push({ index, name: `/${close}`, bareU: false });
      }
      return;
    }
    const open = openingName(value);
    stack.push({ index, name: open ?? '', bareU: value === '<u>' });
  });
  if (pairs.length === 0) return children;
  // Outermost pairs in document order; inner pairs are applied when the children are rebuilt.
  pairs.sort((a, b) => a[0] - b[0]);
  const result: MdNode[] = [];
  let cursor = 0;
  for (const [from, to] of pairs) {
    if (from < cursor || to === from + 1) continue;
    result.push(...children.slice(cursor, from));
    const openText = children[from]!.value!;
    const closeText = children[to]!.value!;
    const inner = pairElements(children.slice(from + 1, to));
    if (containsSameElement(inner, openText, closeText)) {
      result.push(children[from]!, ...inner, children[to]!);
    } else {
      result.push({ type: 'htmlInline', open: openText, close: closeText, children: inner });
    }
    cursor = to + 1;
  }
  result.push(...children.slice(cursor));
  return result;
}

/** The tree step: children first, then each node's own child list. Iterative over the tree's depth. */
export function pairHtmlTags(tree: MdNode): void {
  const order: MdNode[] = [];
  const stack: MdNode[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop()!;
    order.push(node);
    if (isParent(node)) stack.push(...node.children);
  }
  for (let i = order.length - 1; i >= 0; i--) {
    const node = order[i]!;
    if (!isParent(node)) continue;
    if (!node.children.some((child) => child.type === 'html')) continue;
    node.children = pairElements(pairUnderlines(node.children));
  }
}
