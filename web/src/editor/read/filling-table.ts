// A long table while its rows come in: a note tells how many of its rows are in. While the load of
// a long document shows its rows a group at a time (load.ts), the table is kept out of sight and of
// the page's layout, the note in its place, and laid out once, when it is whole; a pasted table
// (staged-paste.ts) stays shown, each step laying out only its own rows, the note standing over its
// top margin. Only the view changes: the document holds the rows as they come in, as before.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { boxInContainer } from '../core/container-box';

const fillingKey = new PluginKey<FillingState>('md-filling-table');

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

interface FillingState {
  /** The table filling now, if any, at its place in the state's document. */
  filling: Filling | null;
  /** The hidden table's note and class; empty for a shown table, whose note is drawn outside. */
  set: DecorationSet;
}

const NOTE_TEXT = { paste: 'Pasting a table', load: 'Loading a table' };

/**
 * The note over a shown table stands in the table's top margin, outside the editable element:
 * put in or taken out before the table, within it, it made the web engine style and lay out the
 * whole table again (the table gains or loses being its parent's first child), at each step and at
 * the end.
 */
export const FILLING_NOTE_OVER_CLASS = 'md-table-filling-over';

/** Space between the note over a shown table and the table's top edge, in pixels. */
const NOTE_GAP = 4;

function noteElement(document: Document, shown: boolean): HTMLElement {
  const element = document.createElement('div');
  element.className = shown ? `${FILLING_NOTE_CLASS} ${FILLING_NOTE_OVER_CLASS}` : FILLING_NOTE_CLASS;
  element.contentEditable = 'false';
  element.setAttribute('role', 'progressbar');
  element.setAttribute('aria-valuemin', '0');
  const bar = document.createElement('span');
  bar.append(document.createElement('span'));
  element.append(document.createElement('span'), bar);
  return element;
}

/** Writes the count of `filling` into a note made by noteElement. */
function showCount(element: HTMLElement, filling: Filling): void {
  const { rows, total } = filling;
  element.setAttribute('aria-valuemax', String(total));
  element.setAttribute('aria-valuenow', String(rows));
  const [text, bar] = Array.from(element.children) as HTMLElement[];
  text!.textContent = `${NOTE_TEXT[filling.by ?? 'paste']}: ${rows.toLocaleString('en')} of ${total.toLocaleString('en')} rows`;
  (bar!.firstElementChild as HTMLElement).style.width = `${Math.round((rows / Math.max(total, 1)) * 100)}%`;
}

function hiddenTableDecorations(doc: ProseNode, filling: Filling): DecorationSet {
  const table = doc.nodeAt(filling.pos)!;
  const note = (view: EditorView): HTMLElement => {
    const element = noteElement(view.dom.ownerDocument, false);
    showCount(element, filling);
    return element;
  };
  return DecorationSet.create(doc, [
    Decoration.widget(filling.pos, note, {
      side: -1,
      key: `${FILLING_NOTE_CLASS}-${filling.by ?? 'paste'}-${filling.rows}-${filling.total}`,
      ignoreSelection: true,
    }),
    Decoration.node(filling.pos, filling.pos + table.nodeSize, { class: FILLING_CLASS }),
  ]);
}

const NONE: FillingState = { filling: null, set: DecorationSet.empty };

function fillingState(doc: ProseNode, filling: Filling): FillingState {
  const table = doc.nodeAt(filling.pos);
  if (!table || table.type.spec['tableRole'] !== 'table') return NONE;
  return { filling, set: filling.shown ? DecorationSet.empty : hiddenTableDecorations(doc, filling) };
}

/** Whether a table of the state's document is filling. */
export function tableFilling(state: EditorState): boolean {
  return (fillingKey.getState(state)?.filling ?? null) !== null;
}

/** Marks `tr` to show the table at `filling.pos` of its document as filling; null shows it whole. */
export function setFilling(tr: Transaction, filling: Filling | null): Transaction {
  return tr.setMeta(fillingKey, filling);
}

/** Draws the note over a shown filling table in the element around the editable one. */
class NoteOverTable {
  private element: HTMLElement | null = null;

  constructor(private readonly view: EditorView) {}

  update(): void {
    const filling = fillingKey.getState(this.view.state)?.filling ?? null;
    const container = this.view.dom.parentElement;
    const table = filling?.shown ? this.view.nodeDOM(filling.pos) : null;
    if (!filling || !container || !(table instanceof HTMLElement)) {
      this.destroy();
      return;
    }
    this.element ??= container.appendChild(noteElement(this.view.dom.ownerDocument, true));
    showCount(this.element, filling);
    // Reading the table's box lays out the step's new rows, a layout the step pays in its own time
    // anyway (staged-paste.ts reads the layout after each step): it is made once, here.
    const box = boxInContainer(container, table.getBoundingClientRect());
    this.element.style.left = `${box.left}px`;
    this.element.style.top = `${box.top - NOTE_GAP}px`;
  }

  destroy(): void {
    this.element?.remove();
    this.element = null;
  }
}

export function fillingTablePlugin(): Plugin<FillingState> {
  return new Plugin<FillingState>({
    key: fillingKey,
    state: {
      init: () => NONE,
      apply(tr, value) {
        const filling = tr.getMeta(fillingKey) as Filling | null | undefined;
        if (filling === null) return NONE;
        if (filling) return fillingState(tr.doc, filling);
        if (!tr.docChanged || !value.filling) return value;
        const pos = tr.mapping.mapResult(value.filling.pos, 1);
        return pos.deleted ? NONE : { filling: { ...value.filling, pos: pos.pos }, set: value.set.map(tr.mapping, tr.doc) };
      },
    },
    view: (view) => {
      const note = new NoteOverTable(view);
      note.update();
      return note;
    },
    props: {
      decorations: (state) => fillingKey.getState(state)?.set,
    },
  });
}
