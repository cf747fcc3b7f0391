import { Fragment, Mark, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../core/equality';
import { stringAttr } from '../core/schema-types';
import { differingTextBlocks, readAlone } from './written-blocks';
import type { MarkdownTools } from './plan-types';

// An opening and a closing inline tag with nothing between them stay two raw tags when read; text
// typed between them later makes them one element, as the reader reads the written text (an HTML
// element's mark, or underline for "<u>"). A changed block holding such tags takes the element it
// is written as, so that it reads back as shown.

/** The tags a mark the reader makes of a pair of tags is written with, or null for another mark. */
function tagsOf(mark: Mark): [string, string] | null {
  if (mark.type.name === 'html_inline') return [stringAttr(mark.attrs['open']), stringAttr(mark.attrs['close'])];
  if (mark.type.name === 'underline') return ['<u>', '</u>'];
  return null;
}

/** Whether a tag node stands in the block after another tag node and something else. */
function hasTagsApart(block: ProseNode): boolean {
  let tag = false;
  let between = false;
  let found = false;
  block.forEach((child) => {
    if (child.type.name === 'html') {
      if (tag && between) found = true;
      tag = true;
    } else if (tag) between = true;
  });
  return found;
}

/**
 * The block with each run of the marks in `expand` written out as its two tag nodes around it, or
 * null where the runs do not nest. A tag node takes the other marks of the child beside it inside.
 * Of two runs that start and end together, the outer is the one whose tag comes first in `order`.
 */
function withTagNodes(block: ProseNode, expand: readonly Mark[], order: readonly string[]): ProseNode | null {
  const schema = block.type.schema;
  const html = schema.nodes['html'];
  if (!html) return null;
  const children: ProseNode[] = [];
  block.forEach((child) => children.push(child));
  const expanded = (mark: Mark): boolean => expand.some((each) => each.eq(mark));
  const others = (marks: readonly Mark[]): readonly Mark[] => marks.filter((mark) => !expanded(mark));
  const nodes: ProseNode[] = [];
  const add = (node: ProseNode): void => {
    const last = nodes.at(-1);
    if (last?.isText && node.isText && Mark.sameSet(last.marks, node.marks)) nodes[nodes.length - 1] = schema.text(last.text! + node.text!, last.marks);
    else nodes.push(node);
  };
  const tagAt = (mark: Mark): number => order.indexOf(tagsOf(mark)![0]);
  const open: Mark[] = [];
  const runEnd = (mark: Mark, from: number): number => {
    let end = from;
    while (end < children.length && mark.isInSet(children[end]!.marks)) end++;
    return end;
  };
  for (let i = 0; i <= children.length; i++) {
    const marks = i < children.length ? children[i]!.marks : [];
    // Runs that end here close innermost first.
    while (open.length > 0 && !open.at(-1)!.isInSet(marks)) {
      add(html.create({ value: tagsOf(open.pop()!)![1] }, null, others(children[i - 1]!.marks)));
    }
    if (open.some((mark) => !mark.isInSet(marks))) return null;
    if (i === children.length) break;
    const starting = marks.filter((mark) => expanded(mark) && !open.some((each) => each.eq(mark)));
    // The longer run is the outer element; of two as long, the one whose tag the block has first.
    starting.sort((a, b) => runEnd(b, i) - runEnd(a, i) || tagAt(a) - tagAt(b));
    for (const mark of starting) {
      add(html.create({ value: tagsOf(mark)![0] }, null, others(marks)));
      open.push(mark);
    }
    const child = children[i]!;
    add(child.mark(others(child.marks)));
  }
  return block.copy(Fragment.fromArray(nodes));
}

/** A text block as the element its tags apart are read as, or the block itself. */
export function writtenTagsOf(tools: MarkdownTools, block: ProseNode): ProseNode {
  if (!['paragraph', 'heading'].includes(block.type.name) || !hasTagsApart(block)) return block;
  const read = readAlone(tools, block);
  if (!read) return block;
  const expand: Mark[] = [];
  read.descendants((node) => {
    for (const mark of node.marks) {
      if (!tagsOf(mark) || expand.some((each) => each.eq(mark))) continue;
      let own = false;
      block.descendants((other) => {
        own ||= mark.isInSet(other.marks);
        return !own;
      });
      if (!own) expand.push(mark);
    }
  });
  if (expand.length === 0) return block;
  // Only the tags may differ: the element written out as its tags is the block.
  const order: string[] = [];
  block.forEach((child) => {
    if (child.type.name === 'html') order.push(stringAttr(child.attrs['value']));
  });
  const asTags = withTagNodes(read, expand, order);
  if (!asTags || !nodesEqual(block.copy(asTags.content), block)) return block;
  return block.copy(read.content);
}

/**
 * What a shown text block takes to be the one a save wrote: the tag nodes that became an element
 * (their positions), and the element marks then laid over its text (positions once those nodes are
 * gone). Taken as such steps, a caret in the block keeps its place in the text.
 */
export interface TagChange {
  remove: number[];
  marks: Array<{ from: number; to: number; mark: Mark }>;
}

/** The tag nodes of `shown` that `written` holds no more, as positions counted from `start`; null where the two differ otherwise. */
function removedTags(written: ProseNode, shown: ProseNode, start: number): number[] | null {
  const removed: number[] = [];
  let w = 0;
  let pos = start;
  let taken = 0;
  // Text goes by its size: the written block holds it in other pieces, its marks being others.
  const next = (): { node: ProseNode; at: number } | null => (w < written.childCount ? { node: written.child(w), at: taken } : null);
  for (let i = 0; i < shown.childCount; i++) {
    const child = shown.child(i);
    const other = next();
    if (child.type.name === 'html' && !(other && other.node.type.name === 'html' && other.node.attrs['value'] === child.attrs['value'])) {
      removed.push(pos);
      pos += child.nodeSize;
      continue;
    }
    let left = child.nodeSize;
    while (left > 0) {
      const here = next();
      if (!here) return null;
      const size = here.node.nodeSize - here.at;
      if (child.isText !== here.node.isText) return null;
      const step = Math.min(left, size);
      left -= step;
      taken += step;
      if (taken === here.node.nodeSize) {
        w++;
        taken = 0;
      }
    }
    pos += child.nodeSize;
  }
  return w === written.childCount ? removed : null;
}

/**
 * Where text blocks of `shown` hold tags apart that a save wrote as the element they read as
 * (`written`, the document the save wrote): what each such block takes, with positions in `shown`
 * counted from `offset`, in the order of the blocks.
 */
export function tagChanges(tools: MarkdownTools, written: ProseNode, shown: ProseNode, offset = 0): TagChange[] {
  return differingTextBlocks(written, shown, offset).flatMap((block) => {
    if (!hasTagsApart(block.shown) || !nodesEqual(writtenTagsOf(tools, block.shown), block.written)) return [];
    const remove = removedTags(block.written, block.shown, block.start);
    if (!remove || remove.length === 0) return [];
    const marks: TagChange['marks'] = [];
    block.written.forEach((child, at) => {
      for (const mark of child.marks) if (tagsOf(mark)) marks.push({ from: block.start + at, to: block.start + at + child.nodeSize, mark });
    });
    return [{ remove, marks }];
  });
}

/**
 * Whether a caret at `head` of `doc` (before the changes) stands right before a closing tag they
 * take away: text was being typed in the element, and the caret stays in it.
 */
export function beforeTakenClose(changes: readonly TagChange[], doc: ProseNode, head: number): boolean {
  return changes.some(({ remove }) => remove.includes(head) && stringAttr(doc.nodeAt(head)?.attrs['value']).startsWith('</'));
}
