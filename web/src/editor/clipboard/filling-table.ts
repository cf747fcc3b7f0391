// A long table while its rows come in: a note before it tells how many of its rows are in. While
// the load of a long document shows its rows a group at a time (load.ts), the table is also kept
// out of sight and of the page's layout, and laid out once, when it is whole; a pasted table
// (staged-paste.ts) stays shown, each step laying out only its own rows. Only the view changes:
// the document holds the rows as they come in, as before.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';

const fillingKey = new PluginKey<DecorationSet>('md-filling-table');

/** The class that hides the filling table; the note in its place has the class of its own. */
export const FILLING_CLASS = 'md-table-filling';
export const FILLING_NOTE_CLASS = 'md-table-filling-note';

/** How far the table at `pos` has come: `rows` of `total` rows are in. */
export interface Filling {
  pos: number;
  rows: number;
  total: number;
  /** What brings the rows in: a paste (the default) or the load of the document. */
  by?: 'paste' | 'load';
  /** Whether the table stays shown while it fills; else it is hidden, the note in its place. */
  shown?: boolean;
}

const NOTE_TEXT = { paste: 'Pasting a table', load: 'Loading a table' };

/**
 * The note over a shown table stands in the table's top margin, out of the flow: taking it away
 * moves the table, which the web engine pays with a layout of a tenth of the whole table.
 */
export const FILLING_NOTE_OVER_CLASS = 'md-table-filling-over';

function note(rows: number, total: number, by: 'paste' | 'load', shown: boolean): (view: EditorView) => HTMLElement {
  return (view) => {
    const document = view.dom.ownerDocument;
    const element = document.createElement('div');
    element.className = shown ? `${FILLING_NOTE_CLASS} ${FILLING_NOTE_OVER_CLASS}` : FILLING_NOTE_CLASS;
    element.contentEditable = 'false';
    element.setAttribute('role', 'progressbar');
    element.setAttribute('aria-valuemin', '0');
    element.setAttribute('aria-valuemax', String(total));
    element.setAttribute('aria-valuenow', String(rows));
    const text = document.createElement('span');
    text.textContent = `${NOTE_TEXT[by]}: ${rows.toLocaleString('en')} of ${total.toLocaleString('en')} rows`;
    const bar = document.createElement('span');
    const fill = document.createElement('span');
    fill.style.width = `${Math.round((rows / Math.max(total, 1)) * 100)}%`;
    bar.append(fill);
    element.append(text, bar);
    return element;
  };
}

function decorations(doc: ProseNode, filling: Filling): DecorationSet {
  const table = doc.nodeAt(filling.pos);
  if (!table || table.type.spec['tableRole'] !== 'table') return DecorationSet.empty;
  const decorations = [
    Decoration.widget(filling.pos, note(filling.rows, filling.total, filling.by ?? 'paste', filling.shown === true), {
      side: -1,
      key: `${FILLING_NOTE_CLASS}-${filling.by ?? 'paste'}-${filling.shown === true}-${filling.rows}-${filling.total}`,
      ignoreSelection: true,
    }),
  ];
  if (!filling.shown) decorations.push(Decoration.node(filling.pos, filling.pos + table.nodeSize, { class: FILLING_CLASS }));
  return DecorationSet.create(doc, decorations);
}

/** Whether a table of the state's document is filling. */
export function tableFilling(state: EditorState): boolean {
  return (fillingKey.getState(state)?.find().length ?? 0) > 0;
}

/** Marks `tr` to show the table at `filling.pos` of its document as filling; null shows it whole. */
export function setFilling(tr: Transaction, filling: Filling | null): Transaction {
  return tr.setMeta(fillingKey, filling);
}

export function fillingTablePlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: fillingKey,
    state: {
      init: () => DecorationSet.empty,
      apply(tr, set) {
        const filling = tr.getMeta(fillingKey) as Filling | null | undefined;
        if (filling === null) return DecorationSet.empty;
        if (filling) return decorations(tr.doc, filling);
        return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
      },
    },
    props: {
      decorations: (state) => fillingKey.getState(state),
    },
  });
}
