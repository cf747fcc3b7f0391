import type { Ctx } from '@milkdown/kit/ctx';
import { Fragment, type Node as ProseNode, type NodeType } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { isThematicBreakLine, parseFenceLine } from './auto-pair/block-lines';
import { linkifyWordBefore, type InlineParse } from './input-rules';
import { inlineParser } from '../regions/region-edit';
import { cellDepth, parseTableRow } from '../core/table-model';

// Block syntax that needs a whole line (code fences, rules, tables, math blocks, and those of the
// block kinds: HTML blocks, front matter, the table of contents) turns into structure when Enter is
// pressed at the end of the line. The block kinds' rules are handed in with the list of rules.

/** An enter rule: (state, paragraph text, position before the paragraph) -> change or none. */
export type EnterRule = (state: EditorState, text: string, pos: number) => Transaction | null;

/** Replaces the paragraph at pos by the nodes when its parent can hold them there. */
function replaceParagraph(state: EditorState, pos: number, nodes: ProseNode[]): Transaction | null {
  const $pos = state.doc.resolve(pos);
  const paragraph = $pos.nodeAfter;
  if (!paragraph) return null;
  const index = $pos.index();
  if (!$pos.parent.canReplace(index, index + 1, Fragment.from(nodes))) return null;
  return state.tr.replaceWith(pos, pos + paragraph.nodeSize, nodes);
}

function withCaret(tr: Transaction | null, pos: number): Transaction | null {
  return tr ? tr.setSelection(TextSelection.create(tr.doc, pos)) : null;
}

export const codeFenceEnterRule: EnterRule = (state, text, pos) => {
  const fence = parseFenceLine(text);
  const type = state.schema.nodes['code_block'];
  if (!fence || !type) return null;
  return withCaret(replaceParagraph(state, pos, [type.create({ language: fence.language, meta: fence.meta })]), pos + 1);
};

export const thematicBreakEnterRule: EnterRule = (state, text, pos) => {
  if (!isThematicBreakLine(text)) return null;
  const hr = state.schema.nodes['hr'];
  const paragraph = state.schema.nodes['paragraph'];
  if (!hr || !paragraph) return null;
  return withCaret(replaceParagraph(state, pos, [hr.create(), paragraph.create()]), pos + 2);
};

function cellOf(type: NodeType, paragraph: NodeType, content: Fragment | null): ProseNode {
  return type.create({ alignment: null }, paragraph.create(null, content));
}

/** A typed header row becomes a table with that header and one empty body row. */
export function tableEnterRule(parse: InlineParse): EnterRule {
  return (state, text, pos) => {
    const cells = parseTableRow(text);
    const { nodes } = state.schema;
    const table = nodes['table'];
    const headerRow = nodes['table_header_row'];
    const row = nodes['table_row'];
    const header = nodes['table_header'];
    const cell = nodes['table_cell'];
    const paragraph = nodes['paragraph'];
    if (!cells || !table || !headerRow || !row || !header || !cell || !paragraph) return null;
    if (cellDepth(state.doc.resolve(pos)) !== -1) return null;
    const headerCells = cells.map((cellText) => {
      if (cellText === '') return cellOf(header, paragraph, null);
      // A cell the inline reader cannot take ("# a", "- b") keeps its text as typed; the writer escapes it.
      const content = parse(cellText) ?? Fragment.from(state.schema.text(cellText));
      return cellOf(header, paragraph, content);
    });
    const bodyCells = cells.map(() => cellOf(cell, paragraph, null));
    const node = table.create(null, [headerRow.create(null, headerCells), row.create(null, bodyCells)]);
    const tr = replaceParagraph(state, pos, [node]);
    if (!tr) return null;
    // Inside the table, past the header row, into the first body cell's paragraph.
    const firstBody = pos + 1 + node.child(0).nodeSize + 1 + 1 + 1;
    return withCaret(tr, firstBody);
  };
}

export const mathBlockEnterRule: EnterRule = (state, text, pos) => {
  const type = state.schema.nodes['math_block'];
  if (!type || !/^\$\$[ \t]*$/.test(text)) return null;
  return withCaret(replaceParagraph(state, pos, [type.create()]), pos + 1);
};

export function isComposingKey(view: EditorView, event: KeyboardEvent): boolean {
  return view.composing || event.isComposing || event.keyCode === 229;
}

/** The paragraph text when the caret is at the end of a paragraph of unmarked text only. */
function plainParagraphAtEnd(state: EditorState): { text: string; pos: number } | null {
  const { $cursor } = state.selection as TextSelection;
  if (!$cursor || $cursor.parent.type.name !== 'paragraph' || $cursor.parentOffset !== $cursor.parent.content.size) return null;
  let plain = true;
  $cursor.parent.forEach((child) => {
    if (!child.isText || child.marks.length > 0) plain = false;
  });
  return plain ? { text: $cursor.parent.textContent, pos: $cursor.before() } : null;
}

/** Tries the rules `rulesOf` gives (asked once, at the first Enter), in order, on Enter at the end of a paragraph. */
export function enterRulesPlugin(ctx: Ctx, rulesOf: () => EnterRule[]): Plugin {
  let rules: EnterRule[] | null = null;
  return new Plugin({
    key: new PluginKey('enter-rules'),
    props: {
      handleKeyDown(view, event) {
        if (event.key !== 'Enter' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
        if (isComposingKey(view, event) || !view.state.selection.empty) return false;
        const linked = linkifyWordBefore(view.state, view.state.selection.head, inlineParser(ctx));
        if (linked) view.dispatch(linked);
        const state = view.state;
        const line = plainParagraphAtEnd(state);
        if (!line) return false;
        rules ??= rulesOf();
        for (const rule of rules) {
          const tr = rule(state, line.text, line.pos);
          if (tr) {
            view.dispatch(tr.scrollIntoView());
            return true;
          }
        }
        return false;
      },
    },
  });
}
