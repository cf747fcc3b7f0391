import { editorViewCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import type { Mark, Schema } from '@milkdown/kit/prose/model';
import { TextSelection, type Command, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { CellSelection } from '@milkdown/kit/prose/tables';
import type { EditorView } from '@milkdown/kit/prose/view';
import { formatCommandListenerCtx } from './core/context';
import { blockCommand } from './typing/block-commands';
import { appendChange } from './typing/closed-run';
import { runEditCommand } from './clipboard/edit-commands';
import { insertFootnote } from './blocks/footnote/commands';
import { insertFrontmatter, selectionInFrontmatter } from './blocks/frontmatter-block/commands';
import { clearFormat, toggleFormatMark, toggleInlineMath, toggleLink, type CaretRegion, type CommandChange } from './typing/inline-commands';
import { inlineMathModeCtx } from './core/schema';
import { markTypeOf } from './core/schema-types';
import { collapseAllRegions, sourceRegionKey, type SourceRegionMeta } from './regions/region-collapse';
import { inlineParser, openRegion, regionCandidates } from './regions/region-edit';
import { nextRegionId } from './regions/region-marks';
import { isRegionUnchanged, isTypedRegion, regionAt } from './regions/region-source';
import { markSourceEntry } from './regions/region-table';
import { tableCommand } from './blocks/table/commands';
import { captureCommand } from './core/table-model';
import { tablePopoverCtx } from './blocks/table/run';
import { taskListCommand, toggleTaskCommand } from './blocks/task/commands';
import { insertToc } from './blocks/toc/view';
import { markEditStep } from './core/undo-grouping';

// The one entry point of the editor's paragraph, format, edit and table commands: the menu, the
// window keys, the editor's keymap and the table toolbar all run them here. Open source regions
// are closed first, the command's change is computed on the closed state, and closing and change
// go out together as one undo step.

/** The five formatting marks of the Format menu, by command id. */
export const FORMAT_MARKS: Readonly<Record<string, string>> = {
  'format.strong': 'strong',
  'format.emphasis': 'emphasis',
  'format.underline': 'underline',
  'format.code': 'inlineCode',
  'format.strike': 'strike_through',
};

const OWN_PREFIXES = ['paragraph.', 'format.', 'edit.', 'table.'];
const ALLOWED_IN_CELLS = new Set(['paragraph.indent', 'paragraph.outdent', 'paragraph.frontmatter', 'paragraph.footnote']);

/** The commands of the other editor features, run here like the block commands. */
const FEATURE_COMMANDS: Readonly<Record<string, Command>> = {
  'paragraph.frontmatter': insertFrontmatter,
  'paragraph.footnote': insertFootnote,
  'paragraph.taskList': taskListCommand,
  'paragraph.toggleTask': toggleTaskCommand,
};

/** Where the selection head stands among the open source regions of a state. */
export function caretRegion(state: EditorState): CaretRegion {
  const head = state.selection.head;
  const region = regionAt(state.doc, head);
  if (!region) return { region: 'none', emptySource: null };
  if (head === region.from || head === region.to) return { region: 'edge', emptySource: null };
  const unchangedTyped = isTypedRegion(region) && isRegionUnchanged(state.doc, region);
  return { region: 'inside', emptySource: unchangedTyped ? region.source : null };
}

/** The delimiters a command inserts into an empty place, joined; null for a command that inserts none. */
export function emptySourceOf(schema: Schema, id: string): string | null {
  if (id === 'format.link') return '[]()';
  const name = FORMAT_MARKS[id];
  if (!name) return null;
  const mark = markTypeOf(schema, name).create();
  const [open, close] = markSourceEntry(mark)?.delimiters(mark, '') ?? ['', ''];
  return open + close;
}

function inTableCell(state: EditorState): boolean {
  const { selection } = state;
  if (selection instanceof CellSelection) return true;
  const inCell = (depthOf: typeof selection.$from): boolean => {
    for (let d = depthOf.depth; d > 0; d--) {
      const role = depthOf.node(d).type.spec['tableRole'];
      if (role === 'cell' || role === 'header_cell') return true;
    }
    return false;
  };
  return inCell(selection.$from) || inCell(selection.$to);
}

/** Whether the selection touches text under an inline HTML mark that opens with a "<u" tag. */
function hasUnderlineHtml(state: EditorState): boolean {
  const html = state.schema.marks['html_inline'];
  if (!html) return false;
  const isUTag = (marks: readonly Mark[]): boolean =>
    marks.some((mark) => mark.type === html && /^<u[\s/>]/i.test(String(mark.attrs['open'] ?? '')));
  const { selection } = state;
  if (selection.empty) return isUTag(state.storedMarks ?? selection.$from.marks());
  let found = false;
  state.doc.nodesBetween(selection.from, selection.to, (node) => {
    if (found) return false;
    if (node.isText && isUTag(node.marks)) found = true;
    return true;
  });
  return found;
}

function asChange(tr: Transaction | null): CommandChange | null {
  return tr ? { tr, empty: false, editHref: false } : null;
}

/** Whether the document's Markdown dialect has the syntax the command writes (inline math can be switched off). */
export function syntaxAllows(ctx: Ctx, id: string): boolean {
  return id !== 'format.inlineMath' || ctx.get(inlineMathModeCtx.key);
}

/** The change a command makes on the closed state, or null when it does not apply. */
export function commandTransaction(ctx: Ctx, state: EditorState, id: string, caret: CaretRegion): CommandChange | null {
  const schema = state.schema;
  if (selectionInFrontmatter(state) && id !== 'paragraph.frontmatter') return null;
  if (id === 'format.underline' && hasUnderlineHtml(state)) return null;
  const markName = FORMAT_MARKS[id];
  if (markName) return toggleFormatMark(state, markTypeOf(schema, markName), caret);
  if (id === 'format.clear') return clearFormat(state, Object.values(FORMAT_MARKS).map((name) => markTypeOf(schema, name)));
  if (id === 'format.link') {
    return toggleLink(state, markTypeOf(schema, 'link'), markTypeOf(schema, 'escapedLiteral'), caret, inlineParser(ctx));
  }
  if (id === 'format.inlineMath') return syntaxAllows(ctx, id) ? toggleInlineMath(state, inlineParser(ctx)) : null;
  if (id === 'paragraph.toc') return asChange(insertToc(ctx, state));
  const table = tableCommand(id);
  if (table) return asChange(captureCommand(table, state));
  if (inTableCell(state) && !ALLOWED_IN_CELLS.has(id)) return null;
  const command = FEATURE_COMMANDS[id] ?? blockCommand(schema, id);
  return command ? asChange(captureCommand(command, state)) : null;
}

function tagSuspended(tr: Transaction, changed: boolean): void {
  tr.setMeta(sourceRegionKey, { own: true, suspend: true } satisfies SourceRegionMeta);
  if (!changed) tr.setMeta('addToHistory', false);
}

/** Runs one command in the editor of the context; true when it did something. */
export function runFormatCommand(ctx: Ctx, id: string): boolean {
  ctx.get(formatCommandListenerCtx.key)(id);
  if (id.startsWith('edit.')) return runEditCommand(ctx, id) ?? false;
  if (id === 'table.insert' || id === 'table.resize') {
    const open = ctx.get(tablePopoverCtx.key);
    return open ? open(id === 'table.insert' ? 'insert' : 'resize') : false;
  }
  if (!OWN_PREFIXES.some((prefix) => id.startsWith(prefix))) return false;
  const view = ctx.get(editorViewCtx);
  const state = view.state;
  const caret = caretRegion(state);
  const closing = collapseAllRegions(ctx, state);
  if (caret.emptySource !== null && caret.emptySource === emptySourceOf(state.schema, id)) {
    // The same key again over its own empty delimiters takes them away.
    tagSuspended(closing.tr, closing.changed);
    view.dispatch(closing.tr);
    return true;
  }
  const change = commandTransaction(ctx, closing.state, id, caret);
  if (!change) return false;
  const tr = closing.tr;
  appendChange(tr, change.tr);
  if (change.empty) tagSuspended(tr, closing.changed);
  view.dispatch(markEditStep(tr).scrollIntoView());
  if (change.editHref) editLinkAddress(view);
  return true;
}

/** Puts the caret into the address of the new link at the caret, opening its source region. */
export function editLinkAddress(view: EditorView): void {
  const state = view.state;
  const tr = state.tr;
  let region = regionAt(state.doc, state.selection.head);
  if (!region) {
    const candidate = regionCandidates(state).find((entry) => entry.kind === 'inline');
    if (!candidate) return;
    const end = state.selection.to;
    const opened = openRegion(tr, candidate, { anchor: end, head: end, effective: [], pointer: false }, nextRegionId());
    region = regionAt(tr.doc, opened.head);
  }
  if (!region) return;
  tr.setSelection(TextSelection.create(tr.doc, region.to - 1));
  tr.setMeta(sourceRegionKey, { own: true } satisfies SourceRegionMeta).setMeta('addToHistory', false);
  view.dispatch(tr);
}
