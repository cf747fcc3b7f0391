import type { Handle } from 'mdast-util-to-markdown';
import type { MdNode } from '../syntax/tree';
import { forgetStuckClosers } from './handlers';

// Emphasis and strong emphasis written side by side lay their delimiter runs next to each other:
// the closing run of one touches the opening run of the next, or a run nested at the edge of another
// joins it. A reader matches such runs by their whole lengths (the rule of three), so the text may
// open other marks than the block holds. Where the block's text does not read back with its marks,
// some of the touching nodes are written with the other marker character ("*" or "_"), as few as
// make it read back, the shortest text among those.

const ATTENTION = new Set(['emphasis', 'strong']);
/** The most writes tried for one block before it is written as it asks. */
const MAX_TRIES = 128;

const isAttention = (node: MdNode | undefined): node is MdNode => node !== undefined && ATTENTION.has(node.type);

/** The emphasis and strong nodes of a block whose delimiter runs touch those of another. */
export function touchingAttention(block: MdNode): MdNode[] {
  const found = new Set<MdNode>();
  const visit = (node: MdNode): void => {
    const children = node.children ?? [];
    children.forEach((child, index) => {
      if (!isAttention(child)) return;
      const next = children[index + 1];
      if (isAttention(next)) found.add(child).add(next);
      if (isAttention(node)) {
        if (index === 0 || index === children.length - 1) found.add(child).add(node);
      }
    });
    children.forEach(visit);
  };
  visit(block);
  return [...found];
}

/** Each character of the block's text with the emphasis and strong marks around it. */
function markedText(block: MdNode): string {
  let out = '';
  const visit = (node: MdNode, marks: string): void => {
    if (node.type === 'text') {
      for (const char of String(node.value ?? '')) out += `${char}${marks};`;
      return;
    }
    const inner = isAttention(node) && !marks.includes(node.type) ? `${marks}${node.type === 'strong' ? 'S' : 'E'}` : marks;
    for (const child of node.children ?? []) visit(child, inner.split('').sort().join(''));
  };
  visit(block, '');
  return out;
}

/** Every choice of `size` items of `items`, in order. */
function* choices<T>(items: T[], size: number, from = 0): Generator<T[]> {
  if (size === 0) {
    yield [];
    return;
  }
  for (let index = from; index <= items.length - size; index++) {
    for (const rest of choices(items, size - 1, index + 1)) yield [items[index]!, ...rest];
  }
}

const flip = (node: MdNode): void => {
  node['marker'] = node['marker'] === '_' ? '*' : '_';
};

/** Each emphasis or strong node of `nodes` that holds more than one child made one node per child, in place. */
function splitEach(block: MdNode, nodes: Set<MdNode>): void {
  const visit = (node: MdNode): void => {
    const children = node.children;
    if (!children) return;
    children.forEach(visit);
    node.children = children.flatMap((child) =>
      nodes.has(child) && (child.children?.length ?? 0) > 1 ? child.children!.map((inner) => ({ ...child, children: [inner] })) : [child],
    );
  };
  visit(block);
}

/** The shortest text (with the fewest markers changed) that reads as meant, its choice applied; null when none does. */
function flipped(touching: MdNode[], write: () => string, readsAsMeant: (text: string) => boolean): string | null {
  let tries = 0;
  for (let size = 1; size <= touching.length && tries < MAX_TRIES; size++) {
    let best: { text: string; nodes: MdNode[] } | null = null;
    for (const nodes of choices(touching, size)) {
      if (++tries > MAX_TRIES) break;
      nodes.forEach(flip);
      const text = write();
      nodes.forEach(flip);
      if ((best === null || text.length < best.text.length) && readsAsMeant(text)) best = { text, nodes };
    }
    if (best) {
      best.nodes.forEach(flip);
      return write();
    }
  }
  return null;
}

/** The children lists of a block and its descendants, to put back. */
function childLists(block: MdNode): Array<[MdNode, MdNode[]]> {
  const lists: Array<[MdNode, MdNode[]]> = [];
  const visit = (node: MdNode): void => {
    if (!node.children) return;
    lists.push([node, node.children]);
    node.children.forEach(visit);
  };
  visit(block);
  return lists;
}

/**
 * Writes a block (`write` writes it as its nodes now stand) so that its text reads back (`read`
 * gives the block read from a text, or null) with the emphasis and strong marks it holds: first by
 * writing some touching nodes with the other marker; else with the touching nodes that hold several
 * children written as one node per child (the same marks over the same text), markers chosen again;
 * else all that from "*" for the touching runs that ask for "_". A block no such choice makes read
 * back is written as it asks.
 */
export function writeAttentionRuns(block: MdNode, writeAsIs: () => string, read: (text: string) => MdNode | null): string {
  const touching = touchingAttention(block);
  // Each write starts afresh: a text node's first letter does not keep what an earlier write chose.
  const write = (): string => {
    forgetStuckClosers(block);
    return writeAsIs();
  };
  const first = write();
  if (touching.length === 0) return first;
  const meant = markedText(block);
  const readsAsMeant = (text: string): boolean => {
    const back = read(text);
    return back !== null && markedText(back) === meant;
  };
  if (readsAsMeant(first)) return first;
  const chosen = flipped(touching, write, readsAsMeant);
  if (chosen !== null) return chosen;
  const lists = childLists(block);
  splitEach(block, new Set(touching));
  const split = write();
  if (readsAsMeant(split)) return split;
  const splitChosen = flipped(touchingAttention(block), write, readsAsMeant);
  if (splitChosen !== null) return splitChosen;
  for (const [node, children] of lists) node.children = children;
  // Runs asking for "_" that no such choice makes read back: chosen again from "*" throughout.
  const underscored = touching.filter((node) => node['marker'] === '_');
  if (underscored.length === 0) return write();
  underscored.forEach(flip);
  const starred = writeAttentionRuns(block, writeAsIs, read);
  if (readsAsMeant(starred)) return starred;
  for (const [node, children] of lists) node.children = children;
  underscored.forEach(flip);
  return write();
}

/** A block handler (paragraph, heading) whose blocks are written with `writeAttentionRuns`. */
export function keepingAttentionRuns(base: Handle, read: (text: string) => MdNode | null): Handle {
  return (node, parent, state, info) => writeAttentionRuns(node as unknown as MdNode, () => base(node, parent, state, info), read);
}
