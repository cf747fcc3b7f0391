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

/** A stretch of a shown document and the content a save wrote in its place. */
export interface TagChange {
  from: number;
  to: number;
  content: Fragment;
}

/**
 * Where text blocks of `shown` hold tags apart that a save wrote as the element they read as
 * (`written`, the document the save wrote): the stretch of each such block that takes the written
 * content, with positions in `shown` counted from `offset`.
 */
export function tagChanges(tools: MarkdownTools, written: ProseNode, shown: ProseNode, offset = 0): TagChange[] {
  return differingTextBlocks(written, shown, offset).flatMap((block) => {
    if (!hasTagsApart(block.shown) || !nodesEqual(writtenTagsOf(tools, block.shown), block.written)) return [];
    const shownContent = block.shown.content;
    const writtenContent = block.written.content;
    const from = shownContent.findDiffStart(writtenContent);
    const end = shownContent.findDiffEnd(writtenContent);
    if (from === null || !end) return [];
    // Where both sides hold the same text at the edges, the two ends may overlap the start.
    const back = Math.max(0, from - Math.min(end.a, end.b));
    return [{ from: block.start + from, to: block.start + end.a + back, content: writtenContent.cut(from, end.b + back) }];
  });
}
