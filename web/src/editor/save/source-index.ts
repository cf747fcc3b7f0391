import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { SourceMap, SourceNode, TextRange } from './source-nodes';

// Where the lists, list items, block quotes and footnote definitions of a save base lie, and
// which marker each list was written with.

export interface SourceIndex {
  ranges: Map<ProseNode, TextRange>;
  sources: Map<ProseNode, { abs: number; source: SourceNode }>;
  lists: Map<ProseNode, string>;
  items: Map<ProseNode, string>;
  itemOf: Map<ProseNode, ProseNode>;
}

const INDEXED = new Set(['bullet_list', 'ordered_list', 'list_item', 'blockquote', 'footnote_definition']);

/** The marker of a list item's opening: its bullet, or the delimiter after its number; null when it does not open an item. */
export function itemMarker(source: string): string | null {
  const match = /^[ \t]*(?:([-+*])|[0-9]{1,9}([.)]))(?:[ \t]|\n|$)/.exec(source);
  if (!match) return null;
  return match[1] ?? match[2] ?? null;
}

export function buildSourceIndex(doc: ProseNode | null, map: SourceMap | null): SourceIndex {
  const index: SourceIndex = { ranges: new Map(), sources: new Map(), lists: new Map(), items: new Map(), itemOf: new Map() };
  const top = map?.root.children;
  if (!doc || !map || !top || top.length !== doc.childCount) return index;
  const visit = (node: ProseNode, source: SourceNode, parentAbs: number): void => {
    if (!INDEXED.has(node.type.name)) return;
    const abs = parentAbs + source.from;
    index.ranges.set(node, { from: abs, to: parentAbs + source.to });
    index.sources.set(node, { abs, source });
    const kids = source.children;
    if (!kids || kids.length !== node.childCount) return;
    if ((node.type.name === 'bullet_list' || node.type.name === 'ordered_list') && kids.length > 0) {
      const first = kids[0]!;
      const marker = itemMarker(map.text.slice(abs + first.from, abs + first.from + 16));
      if (marker !== null) {
        index.lists.set(node, marker);
        node.forEach((item) => {
          index.items.set(item, marker);
          if (item.firstChild) index.items.set(item.firstChild, marker);
          item.forEach((child) => index.itemOf.set(child, item));
        });
      }
    }
    node.forEach((child, _offset, i) => visit(child, kids[i]!, abs));
  };
  doc.forEach((child, _offset, i) => visit(child, top[i]!, 0));
  return index;
}

/** The marker a list was written with, as the index knows it; null when it does not. */
export function listMarkerOf(index: SourceIndex, list: ProseNode): string | null {
  const own = index.lists.get(list);
  if (own !== undefined) return own;
  let found: string | null = null;
  list.forEach((child) => {
    if (found !== null) return;
    found = index.items.get(child) ?? (child.firstChild ? index.items.get(child.firstChild) ?? null : null);
  });
  return found;
}

/** The marker a list gets when nothing says otherwise. */
export function defaultListMarker(list: ProseNode): string {
  return list.type.name === 'ordered_list' ? '.' : '*';
}
