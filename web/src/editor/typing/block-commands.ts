import { wrapIn } from '@milkdown/kit/prose/commands';
import { Fragment, type Node as ProseNode, type NodeType, type Schema } from '@milkdown/kit/prose/model';
import { liftListItem, sinkListItem, wrapInList } from '@milkdown/kit/prose/schema-list';
import { TextSelection, type Command, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { liftTarget } from '@milkdown/kit/prose/transform';
import { nodeTypeOf } from '../core/schema-types';
import { blockSourceText } from './block-source';

// The commands of the Paragraph menu that change the type of blocks: headings, paragraph, code and
// math blocks, block quote, lists, indent and outdent. Each is an ordinary editor command.

export interface BlockTypes {
  paragraph: NodeType;
  heading: NodeType;
  codeBlock: NodeType;
  blockquote: NodeType;
  bulletList: NodeType;
  orderedList: NodeType;
  listItem: NodeType;
}

export function blockTypes(schema: Schema): BlockTypes {
  return {
    paragraph: nodeTypeOf(schema, 'paragraph'),
    heading: nodeTypeOf(schema, 'heading'),
    codeBlock: nodeTypeOf(schema, 'code_block'),
    blockquote: nodeTypeOf(schema, 'blockquote'),
    bulletList: nodeTypeOf(schema, 'bullet_list'),
    orderedList: nodeTypeOf(schema, 'ordered_list'),
    listItem: nodeTypeOf(schema, 'list_item'),
  };
}

export function headingLevel(node: ProseNode): number {
  const level = node.attrs['level'];
  return typeof level === 'number' ? level : 1;
}

interface Positioned {
  node: ProseNode;
  pos: number;
}

/** The text blocks the selection touches, in document order (the caret's one for an empty selection). */
export function selectedTextblocks(state: EditorState): Positioned[] {
  const { selection } = state;
  if (selection.empty) {
    const $head = selection.$head;
    if ($head.depth === 0 || !$head.parent.isTextblock) return [];
    return [{ node: $head.parent, pos: $head.before() }];
  }
  const found: Positioned[] = [];
  state.doc.nodesBetween(selection.from, selection.to, (node, pos) => {
    if (node.isTextblock) {
      found.push({ node, pos });
      return false;
    }
    return true;
  });
  return found;
}

type Target = { type: NodeType; level?: number } | null;

/** Attributes of `type` taken from `attrs` where it has them. */
function attrsFor(type: NodeType, attrs: Record<string, unknown>): Record<string, unknown> {
  const result: Record<string, unknown> = {};
  for (const key of Object.keys(type.spec.attrs ?? {})) if (key in attrs) result[key] = attrs[key];
  return result;
}

/** Changes every paragraph or heading of the selection to the target chosen for it; fails when none changes. */
function applyBlockChanges(
  state: EditorState,
  dispatch: ((tr: Transaction) => void) | undefined,
  targetOf: (block: ProseNode, candidates: Positioned[]) => Target,
): boolean {
  const types = blockTypes(state.schema);
  const candidates = selectedTextblocks(state).filter(({ node }) => node.type === types.paragraph || node.type === types.heading);
  const changes: Array<Positioned & { type: NodeType; level?: number }> = [];
  for (const candidate of candidates) {
    const target = targetOf(candidate.node, candidates);
    if (!target) continue;
    const { node, pos } = candidate;
    if (node.type === target.type && (target.type !== types.heading || headingLevel(node) === target.level)) continue;
    const $pos = state.doc.resolve(pos);
    if (!$pos.parent.canReplaceWith($pos.index(), $pos.index() + 1, target.type)) continue;
    changes.push({ ...candidate, ...target });
  }
  if (changes.length === 0) return false;
  if (dispatch) {
    const tr = state.tr;
    for (const change of changes) {
      const attrs =
        change.type === types.heading ? { ...attrsFor(types.heading, change.node.attrs), level: change.level } : undefined;
      tr.setNodeMarkup(change.pos, change.type, attrs);
    }
    dispatch(tr.scrollIntoView());
  }
  return true;
}

/** Heading of level n, or back to paragraph when every candidate already is one. */
export function toggleHeading(level: number): Command {
  return (state, dispatch) =>
    applyBlockChanges(state, dispatch, (_block, candidates) => {
      const types = blockTypes(state.schema);
      const allOfLevel =
        candidates.length > 0 && candidates.every(({ node }) => node.type === types.heading && headingLevel(node) === level);
      return allOfLevel ? { type: types.paragraph } : { type: types.heading, level };
    });
}

export const toParagraph: Command = (state, dispatch) =>
  applyBlockChanges(state, dispatch, () => ({ type: blockTypes(state.schema).paragraph }));

/** One heading level up (delta -1) or down (+1); a paragraph going up becomes level 6, level 6 going down a paragraph. */
export function shiftHeading(delta: -1 | 1): Command {
  return (state, dispatch) =>
    applyBlockChanges(state, dispatch, (block) => {
      const types = blockTypes(state.schema);
      if (block.type === types.paragraph) return delta < 0 ? { type: types.heading, level: 6 } : null;
      const next = headingLevel(block) + delta;
      if (next < 1) return null;
      if (next > 6) return { type: types.paragraph };
      return { type: types.heading, level: next };
    });
}

// --- code and math blocks -------------------------------------------------------------------------

/** A code block back into paragraphs, one per line; empty lines stay as empty paragraphs. */
function codeBlockToParagraphs(state: EditorState, dispatch: Parameters<Command>[1]): boolean {
  const { $head } = state.selection;
  const block = $head.parent;
  const paragraph = blockTypes(state.schema).paragraph;
  const text = block.textContent;
  const lines = text.split('\n');
  const caretLine = text.slice(0, $head.parentOffset).split('\n').length - 1;
  const paragraphs = lines.map((line) => paragraph.create(null, line ? state.schema.text(line) : null));
  const pos = $head.before();
  const $pos = state.doc.resolve(pos);
  const index = $pos.index();
  if (!$pos.parent.canReplace(index, index + 1, Fragment.from(paragraphs))) return false;
  if (dispatch) {
    const tr = state.tr.replaceWith(pos, pos + block.nodeSize, paragraphs);
    let caret = pos;
    for (let i = 0; i < caretLine; i++) caret += paragraphs[i]!.nodeSize;
    caret += 1 + paragraphs[caretLine]!.content.size;
    tr.setSelection(TextSelection.create(tr.doc, caret));
    dispatch(tr.scrollIntoView());
  }
  return true;
}

/** Blocks into one block of `target` (code or math), or such a block back into paragraphs. */
export function toggleCodeBlock(target: NodeType): Command {
  return (state, dispatch) => {
    const { $from, $to, $head } = state.selection;
    if ($head.parent.type === target) return codeBlockToParagraphs(state, dispatch);
    let range = $from.blockRange($to);
    if (range) {
      let textblocks = true;
      for (let i = range.startIndex; i < range.endIndex; i++) if (!range.parent.child(i).isTextblock) textblocks = false;
      if (!textblocks || !range.parent.canReplaceWith(range.startIndex, range.endIndex, target)) range = null;
    }
    let from: number;
    let to: number;
    let blocks: ProseNode[];
    if (range) {
      from = range.start;
      to = range.end;
      blocks = [];
      for (let i = range.startIndex; i < range.endIndex; i++) blocks.push(range.parent.child(i));
    } else {
      if ($head.depth === 0 || !$head.parent.isTextblock) return false;
      const $block = state.doc.resolve($head.before());
      if (!$block.parent.canReplaceWith($block.index(), $block.index() + 1, target)) return false;
      from = $head.before();
      to = $head.after();
      blocks = [$head.parent];
    }
    // The caret's offset in the joined text: the blocks before its block, one line feed each, and its place in its own.
    const texts = blocks.map((block) => blockSourceText(block));
    let caret = 0;
    let pos = from;
    for (let i = 0; i < blocks.length; i++) {
      const block = blocks[i]!;
      if ($head.pos >= pos && $head.pos <= pos + block.nodeSize) {
        caret += Math.min(texts[i]!.offsetAt(Math.max(0, $head.pos - pos - 1)), texts[i]!.text.length);
        break;
      }
      caret += texts[i]!.text.length + 1;
      pos += block.nodeSize;
    }
    const joined = texts.map((entry) => entry.text).join('\n');
    if (dispatch) {
      const attrs = target.spec.attrs && 'language' in target.spec.attrs ? { language: '' } : null;
      const node = target.create(attrs, joined ? state.schema.text(joined) : null);
      const tr = state.tr.replaceWith(from, to, node);
      tr.setSelection(TextSelection.create(tr.doc, from + 1 + Math.min(caret, joined.length)));
      dispatch(tr.scrollIntoView());
    }
    return true;
  };
}

// --- quotes and lists ----------------------------------------------------------------------------

export const toggleBlockquote: Command = (state, dispatch) => {
  const quote = blockTypes(state.schema).blockquote;
  const { $from, $to } = state.selection;
  let depth = -1;
  for (let d = $from.depth; d > 0; d--) {
    if ($from.node(d).type === quote) {
      depth = d;
      break;
    }
  }
  if (depth < 0) return wrapIn(quote)(state, dispatch);
  // The innermost quote that holds both ends.
  while (depth > 0 && !($from.node(depth).type === quote && $to.depth >= depth && $to.node(depth) === $from.node(depth))) depth--;
  if (depth === 0) return false;
  const range = $from.blockRange($to, (node) => node === $from.node(depth));
  if (!range) return false;
  const target = liftTarget(range);
  if (target === null) return false;
  if (dispatch) dispatch(state.tr.lift(range, target).scrollIntoView());
  return true;
};

/** List of type `list` on or off, or the other list type converted into it. */
export function toggleList(list: 'bullet' | 'ordered'): Command {
  return (state, dispatch) => {
    const types = blockTypes(state.schema);
    const own = list === 'bullet' ? types.bulletList : types.orderedList;
    const other = list === 'bullet' ? types.orderedList : types.bulletList;
    const { $from } = state.selection;
    for (let d = $from.depth; d > 0; d--) {
      const node = $from.node(d);
      if (node.type === own) return liftListItem(types.listItem)(state, dispatch);
      if (node.type === other) {
        if (dispatch) {
          const pos = $from.before(d);
          const tr = state.tr.setNodeMarkup(pos, own, node.attrs);
          // The items say which kind of list they are in, so that the list stays converted.
          node.forEach((item, offset) => {
            if ('listType' in item.attrs) tr.setNodeMarkup(pos + 1 + offset, undefined, { ...item.attrs, listType: list });
          });
          dispatch(tr.scrollIntoView());
        }
        return true;
      }
    }
    return wrapInList(own)(state, dispatch);
  };
}

export const indentListItem: Command = (state, dispatch) => sinkListItem(blockTypes(state.schema).listItem)(state, dispatch);
export const outdentListItem: Command = (state, dispatch) => liftListItem(blockTypes(state.schema).listItem)(state, dispatch);

/** The block command of a Paragraph menu id, or null when the id has none here. */
export function blockCommand(schema: Schema, id: string): Command | null {
  const heading = /^paragraph\.heading([1-6])$/.exec(id);
  if (heading) return toggleHeading(Number(heading[1]));
  switch (id) {
    case 'paragraph.paragraph':
      return toParagraph;
    case 'paragraph.headingUp':
      return shiftHeading(-1);
    case 'paragraph.headingDown':
      return shiftHeading(1);
    case 'paragraph.codeBlock':
      return toggleCodeBlock(blockTypes(schema).codeBlock);
    case 'paragraph.mathBlock': {
      const math = schema.nodes['math_block'];
      return math ? toggleCodeBlock(math) : null;
    }
    case 'paragraph.quote':
      return toggleBlockquote;
    case 'paragraph.orderedList':
      return toggleList('ordered');
    case 'paragraph.bulletList':
      return toggleList('bullet');
    case 'paragraph.indent':
      return indentListItem;
    case 'paragraph.outdent':
      return outdentListItem;
    default:
      return null;
  }
}
