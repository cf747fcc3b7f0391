import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, Selection, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView, NodeView } from '@milkdown/kit/prose/view';
import { $prose, $view } from '@milkdown/kit/utils';
import { extraSyntaxModesCtx, tocSchema } from '../../core/schema';
import { collectHeadings, matchHeadingIndex, sameHeadings, type ShownHeading } from './headings';

// Table of contents blocks: the list of the document's headings, kept current while the user edits;
// a click on an entry moves the caret to its heading.

export const TOC_REFRESH_MS = 150;

const liveViews = new WeakMap<EditorView, Set<TocView>>();

function viewsOf(view: EditorView): Set<TocView> {
  let set = liveViews.get(view);
  if (!set) {
    set = new Set();
    liveViews.set(view, set);
  }
  return set;
}

export class TocView implements NodeView {
  dom: HTMLElement;
  list: HTMLElement;
  shown: ShownHeading[] = [];

  constructor(
    private node: ProseNode,
    private view: EditorView,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = 'md-toc';
    this.dom.dataset['type'] = node.type.name;
    this.dom.contentEditable = 'false';
    this.list = document.createElement('div');
    this.list.className = 'md-toc-list';
    this.dom.append(this.list);
    this.dom.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      const entry = (event.target as Element | null)?.closest?.('.md-toc-entry');
      if (!(entry instanceof HTMLElement) || !this.dom.contains(entry)) return;
      event.preventDefault();
      this.jump(Number(entry.dataset['index']));
    });
    this.show(collectHeadings(view.state.doc), true);
    viewsOf(view).add(this);
  }

  /** Shows the entries; unless forced, only when levels or texts changed. */
  show(entries: readonly ShownHeading[], force = false): void {
    if (!force && sameHeadings(entries, this.shown)) return;
    this.shown = entries.map(({ level, text }) => ({ level, text }));
    const rows: HTMLElement[] = this.shown.map((entry, index) => {
      const row = document.createElement('div');
      row.className = `md-toc-entry md-toc-h${entry.level}`;
      row.dataset['index'] = String(index);
      // Heading text is the user's text: never markup.
      row.textContent = entry.text;
      return row;
    });
    if (rows.length === 0) {
      const empty = document.createElement('div');
      empty.className = 'md-toc-empty';
      empty.textContent = 'Table of Contents';
      rows.push(empty);
    }
    this.list.replaceChildren(...rows);
  }

  jump(index: number): void {
    const current = collectHeadings(this.view.state.doc);
    const found = matchHeadingIndex(this.shown, index, current);
    this.show(current);
    const target = found < 0 ? undefined : current[found];
    if (!target) return;
    const { state } = this.view;
    this.view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, target.pos + 1)));
    this.view.focus();
    const head = this.view.state.selection.$head;
    const block = head.depth > 0 ? this.view.nodeDOM(head.before(1)) : null;
    if (block instanceof HTMLElement && typeof block.scrollIntoView === 'function') block.scrollIntoView({ block: 'start' });
  }

  update(node: ProseNode): boolean {
    if (node.type.name !== this.node.type.name) return false;
    this.node = node;
    return true;
  }

  stopEvent(event: Event): boolean {
    if (event.type !== 'mousedown' && event.type !== 'click') return false;
    return Boolean((event.target as Element | null)?.closest?.('.md-toc-entry'));
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    liveViews.get(this.view)?.delete(this);
  }
}

/** Refreshes every live toc block of the view 150 ms after the last document change. */
export function tocRefreshPlugin(): Plugin {
  return new Plugin({
    key: new PluginKey('toc-refresh'),
    view: (created) => {
      let timer: ReturnType<typeof setTimeout> | null = null;
      const cancel = (): void => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
      };
      const refresh = (view: EditorView): void => {
        const views = liveViews.get(view);
        if (!views?.size) return;
        const headings = collectHeadings(view.state.doc);
        for (const toc of views) toc.show(headings);
      };
      // A new state (a loaded document) makes a new plugin view: the reused blocks catch up at once.
      refresh(created);
      return {
        update(view, previous) {
          if (view.state.doc.eq(previous.doc) || !liveViews.get(view)?.size) return;
          cancel();
          timer = setTimeout(() => {
            timer = null;
            refresh(view);
          }, TOC_REFRESH_MS);
        },
        destroy() {
          cancel();
        },
      };
    },
  });
}

function tocTypes(ctx: Ctx, state: EditorState) {
  const toc = state.schema.nodes['toc'];
  const paragraph = state.schema.nodes['paragraph'];
  if (!toc || !paragraph || !ctx.get(extraSyntaxModesCtx.key).toc) return null;
  return { toc, paragraph };
}

/** The change of Paragraph › Table of Contents: a toc block at the selection's top-level block. */
export function insertToc(ctx: Ctx, state: EditorState): Transaction | null {
  const types = tocTypes(ctx, state);
  if (!types) return null;
  const $from = state.selection.$from;
  if ($from.depth < 1) return null;
  const block = $from.node(1);
  const start = $from.before(1);
  const end = $from.after(1);
  const last = end === state.doc.content.size;
  const nodes = [types.toc.create({ source: '[toc]' })];
  if (last) nodes.push(types.paragraph.create());
  const tr = state.tr;
  const empty = block.type === types.paragraph && block.content.size === 0;
  if (empty) tr.replaceWith(start, end, nodes);
  else tr.insert(end, nodes);
  const behind = (empty ? start : end) + nodes[0]!.nodeSize;
  tr.setSelection(Selection.near(tr.doc.resolve(behind), 1));
  return tr;
}

/** Enter at the end of a top-level "[toc]" line makes a table of contents block. */
export function tocEnterRule(ctx: Ctx): (state: EditorState, text: string, pos: number) => Transaction | null {
  return (state, text, pos) => {
    if (text.toLowerCase() !== '[toc]') return null;
    const types = tocTypes(ctx, state);
    if (!types || state.doc.resolve(pos).depth !== 0) return null;
    const paragraph = state.doc.nodeAt(pos);
    if (!paragraph) return null;
    const tr = state.tr.replaceWith(pos, pos + paragraph.nodeSize, [
      types.toc.create({ source: text }),
      types.paragraph.create(),
    ]);
    // Behind the toc block (a leaf), inside the new paragraph.
    tr.setSelection(TextSelection.create(tr.doc, pos + 1 + 1));
    return tr;
  };
}

/** The toc block's view and the refresh of every shown block. */
export const tocView = $view(tocSchema.node, () => (node, view) => new TocView(node, view));
export const tocRefresh = $prose(() => tocRefreshPlugin());
export const tocPlugins = [tocView, tocRefresh];
