import type { Ctx } from '@milkdown/kit/ctx';
import { TextSelection } from '@milkdown/kit/prose/state';
import type { EnterRule } from './enter-rules';
import { readBody } from './read';

// Enter rules for the blocks that are typed as one line: front matter at the top of the document
// and an HTML block.

/** "---" as the first block of the document opens front matter. */
export const frontmatterEnterRule: EnterRule = (state, text, pos) => {
  const type = state.schema.nodes['frontmatter'];
  if (pos !== 0 || !type || text.trimEnd() !== '---') return null;
  const first = state.doc.firstChild;
  const paragraph = state.schema.nodes['paragraph'];
  if (!first || !paragraph) return null;
  const nodes = [type.create({ fence: '---' })];
  if (state.doc.childCount === 1) nodes.push(paragraph.create());
  const tr = state.tr.replaceWith(0, first.nodeSize, nodes);
  return tr.setSelection(TextSelection.create(tr.doc, 1));
};

/** A line the reader takes as a whole HTML block becomes one, with the caret on a new line in it. */
export function htmlBlockEnterRule(ctx: Ctx): EnterRule {
  return (state, text, pos) => {
    const type = state.schema.nodes['html_block'];
    if (!type || !/^ {0,3}</.test(text)) return null;
    let doc;
    try {
      doc = readBody(ctx, text).doc;
    } catch {
      return null;
    }
    const block = doc.childCount === 1 ? doc.firstChild : null;
    if (!block || block.type.name !== 'html_block' || block.textContent !== text) return null;
    const paragraph = state.doc.nodeAt(pos);
    if (!paragraph) return null;
    const node = type.create(null, state.schema.text(`${text}\n`));
    const tr = state.tr.replaceWith(pos, pos + paragraph.nodeSize, node);
    return tr.setSelection(TextSelection.create(tr.doc, pos + 1 + text.length + 1));
  };
}
