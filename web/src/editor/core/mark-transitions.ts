import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { stringAttr } from './schema-types';
import { isLiteralAutolinkText } from '../syntax/addresses';

// A model of how the writer nests the marks of a text block: which marks it opens before each child
// and which it closes after it. The writer keeps a stack of open marks; a mark stays open over the
// next child only while it and every mark below it are "spanning" marks that child carries too.

export type MarkKind = 'none' | 'value' | 'spanning';

export interface MarkTransition {
  /** Marks opened before the child, in the order the writer opens them. */
  opened: Mark[];
  /** Marks closed after the child, bottom of the stack first. */
  closed: Mark[];
}

const REGION_MARKS = new Set(['mdSource', 'mdMarker']);

export function isRegionMark(mark: Mark): boolean {
  return REGION_MARKS.has(mark.type.name);
}

/** Whether a text child belongs to an open inline source region. */
export function inRegion(node: ProseNode): boolean {
  return node.marks.some(isRegionMark);
}

/** How the writer treats a mark on a node: writes nothing for it, closes it after every node, or lets it span. */
export function markKind(mark: Mark, node: ProseNode): MarkKind {
  if (isRegionMark(mark)) return 'none';
  if (mark.type.name === 'link' && mark.attrs['literal'] === true) {
    const title = typeof mark.attrs['title'] === 'string' ? mark.attrs['title'] : null;
    if (node.isText && isLiteralAutolinkText(node.text ?? '', stringAttr(mark.attrs['href']), title)) return 'none';
  }
  if (mark.type.spec.code === true) return 'value';
  return 'spanning';
}

export function markPriority(mark: Mark): number {
  const priority = mark.type.spec.priority;
  return typeof priority === 'number' ? priority : 50;
}

/** How many children after child `at` the writer keeps a mark open over (a code mark closes after its child). */
const REACH_LIMIT = 64;
function markReach(block: ProseNode, at: number, mark: Mark): number {
  if (mark.type.spec.code === true) return 0;
  let next = at + 1;
  while (next < block.childCount && next - at <= REACH_LIMIT && mark.isInSet(block.child(next).marks)) next++;
  return next - at - 1;
}

/**
 * The marks the writer opens and closes around each child of a text block. New marks open in the
 * order of their reach (the one that goes on longest outside), then of their priority.
 */
export function markTransitions(block: ProseNode): MarkTransition[] {
  const stack: Array<{ mark: Mark; kind: MarkKind }> = [];
  const result: MarkTransition[] = [];
  for (let i = 0; i < block.childCount; i++) {
    const child = block.child(i);
    const next = i + 1 < block.childCount ? block.child(i + 1) : null;
    const opened: Mark[] = [];
    const sorted = [...child.marks].sort((a, b) => markReach(block, i, b) - markReach(block, i, a) || markPriority(a) - markPriority(b));
    for (const mark of sorted) {
      if (stack.some((entry) => entry.mark.eq(mark))) continue;
      const kind = markKind(mark, child);
      if (kind === 'none') continue;
      stack.push({ mark, kind });
      opened.push(mark);
    }
    let keep = 0;
    while (keep < stack.length) {
      const entry = stack[keep]!;
      if (entry.kind === 'spanning' && next !== null && entry.mark.isInSet(next.marks)) keep++;
      else break;
    }
    const closed = stack.splice(keep).map((entry) => entry.mark);
    result.push({ opened, closed });
  }
  return result;
}

/** Counts of white space at the edges of a text that the writer would move out of an opening or closing mark. */
export function edgeWhiteSpace(text: string, opening: boolean, closing: boolean): { leading: number; trailing: number } {
  let trailing = 0;
  if (closing && text.endsWith(' ')) trailing = text.length - text.trimEnd().length;
  const rest = text.slice(0, text.length - trailing);
  let leading = 0;
  if (opening && rest.startsWith(' ')) leading = rest.length - rest.trimStart().length;
  return { leading, trailing };
}
