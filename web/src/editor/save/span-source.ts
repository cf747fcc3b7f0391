import type { Node as ProseNode, ResolvedPos } from '@milkdown/kit/prose/model';
import type { LoadedSpan } from '../core/context';
import type { SourceMap, SourceNode } from './source-map';

// The loaded text's own characters for a stretch of inline content of the shown document: what an
// open source region shows in place of the writer's text, so that typing in it edits the file's
// bytes as they stand.

interface BaseBlock {
  node: ProseNode;
  source: SourceNode;
  /** The block's absolute start in the loaded text. */
  start: number;
  /** A container up the way writes a prefix on every line (a block quote's ">"). */
  prefixed: boolean;
}

/**
 * The block of the loaded document at the path of the text block around `$pos`; `skip` top-level
 * nodes of the shown document (its front matter) have none there.
 */
function baseBlockAt(baseDoc: ProseNode, map: SourceMap, $pos: ResolvedPos, skip: number): BaseBlock | null {
  let node = baseDoc;
  let source: SourceNode = map.root;
  let start = 0;
  let prefixed = false;
  for (let depth = 0; depth < $pos.depth; depth++) {
    const index = $pos.index(depth) - (depth === 0 ? skip : 0);
    const child = index >= 0 && index < node.childCount ? node.child(index) : null;
    const kid = source.children?.[index];
    if (!child || !kid || child.type !== $pos.node(depth + 1).type) return null;
    if (child.type.name === 'blockquote') prefixed = true;
    node = child;
    source = kid;
    start += kid.from;
  }
  return { node, source, start, prefixed };
}

/**
 * Where the content [a, b) of the shown block stands in the loaded block: at the same offset when
 * what comes before is unchanged, else as far from the end when what comes after is. Null when
 * neither is so, or the content itself differs.
 */
function baseOffset(shown: ProseNode, base: ProseNode, a: number, b: number): number | null {
  const size = shown.content.size;
  const baseSize = base.content.size;
  let at: number | null = null;
  if (a <= baseSize && shown.content.cut(0, a).eq(base.content.cut(0, a))) at = a;
  else if (size - b <= baseSize && shown.content.cut(b).eq(base.content.cut(baseSize - (size - b)))) at = baseSize - (size - a);
  if (at === null || at < 0 || at + (b - a) > baseSize) return null;
  return shown.content.cut(a, b).eq(base.content.cut(at, at + (b - a))) ? at : null;
}

/**
 * The loaded text's characters for the inline content [from, to) of `doc` (a run of whole inline
 * runs of an unchanged stretch of a loaded block), and the text of that block. Null where the
 * block is not the loaded document's. `skip` is the number of top-level nodes `doc` holds before
 * the body (its front matter).
 */
export function loadedSpan(baseDoc: ProseNode, map: SourceMap, doc: ProseNode, from: number, to: number, skip: number): LoadedSpan | null {
  if (!map.root.children) return null;
  const $from = doc.resolve(from);
  if ($from.depth === 0 || !$from.parent.isTextblock || to > $from.end() || to < from) return null;
  const found = baseBlockAt(baseDoc, map, $from, skip);
  if (!found) return null;
  const { node, source, start } = found;
  const text = map.text;
  const end = start + (source.to - source.from);
  const block = text.slice(start, end);
  const whole = { block, from: start, to: end, text };
  const runs = source.inline;
  const offset = runs && from < to ? baseOffset($from.parent, node, from - $from.start(), to - $from.start()) : null;
  if (offset === null || !runs) return { span: null, ...whole };
  let s = 0;
  let first = -1;
  let last = -1;
  runs.forEach((run, i) => {
    if (s === offset && first < 0) first = i;
    s += run.size;
    if (s === offset + (to - from) && first >= 0 && last < 0) last = i;
  });
  if (first < 0 || last < 0) return { span: null, ...whole };
  const span = text.slice(start + runs[first]!.from, start + runs[last]!.to);
  // Lines of a block quote carry its ">" in the text: not the content's own characters.
  if (found.prefixed && span.includes('\n')) return { span: null, ...whole };
  return { span, ...whole };
}
