// The source view: a CodeMirror editor over the whole Markdown text of the document, with its own
// undo history. It records the changes made since an entry text, so that source mode can hand
// exactly those to the document session. Loaded on the first entry into source mode.

import { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, isolateHistory, redo, selectAll, undo } from '@codemirror/commands';
import { syntaxHighlighting } from '@codemirror/language';
import { ChangeSet, Compartment, EditorState, type Extension, type Text, type Transaction } from '@codemirror/state';
import { Decoration, EditorView, keymap, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { classHighlighter } from '@lezer/highlight';
import { spellcheckAttributes, type EditorSettings } from '../../editor/core/settings';
import { SourceFindTarget } from './source-find';
import { minimalChange } from '../../editor/blocks/code/text-change';

/** One change since the entry: offsets into the entry text. */
export interface EntryChange {
  from: number;
  to: number;
  insert: string;
}

type ViewSettings = Partial<EditorSettings>;

let markdownSupport: Promise<Extension> | null = null;

/** CodeMirror's Markdown language, with the code language list for fenced code; loaded once. */
function loadMarkdown(): Promise<Extension> {
  markdownSupport ??= Promise.all([import('@codemirror/lang-markdown'), import('@codemirror/language-data')]).then(
    ([md, data]) => md.markdown({ base: md.markdownLanguage, codeLanguages: data.languages, addKeymap: false }),
  );
  // A failed load may be tried again at the next load.
  markdownSupport.catch(() => {
    markdownSupport = null;
  });
  return markdownSupport;
}

const focusLine = Decoration.line({ class: 'md-focus' });

/** Lines that the main selection touches, within the viewport, marked "md-focus". */
const focusLines = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = focusDecorations(view);
    }
    update(update: ViewUpdate) {
      if (update.selectionSet || update.docChanged || update.viewportChanged) this.decorations = focusDecorations(update.view);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

function focusDecorations(view: EditorView): DecorationSet {
  const { state, viewport } = view;
  const { from, to } = state.selection.main;
  const start = state.doc.lineAt(Math.max(from, viewport.from));
  const end = state.doc.lineAt(Math.min(to, viewport.to));
  if (start.number > end.number) return Decoration.none;
  const lines = [];
  for (let n = start.number; n <= end.number; n += 1) lines.push(focusLine.range(state.doc.line(n).from));
  return Decoration.set(lines);
}

const toLf = (text: string): string => text.replace(/\r\n/g, '\n');

export class SourceView {
  parent: HTMLElement;
  view: EditorView;
  brackets = new Compartment();
  language = new Compartment();
  editable = new Compartment();
  spelling = new Compartment();
  changes: ChangeSet;
  listeners: Array<() => void> = [];
  find: SourceFindTarget | null = null;
  /**
   * The text as one string, kept for the document it was made from: the outline, the status bar and
   * source mode ask for it on every scroll frame and pause, and joining a long text anew each time
   * costs milliseconds.
   */
  private joined: { doc: Text; text: string } | null = null;
  /** A primary-button press in the scroll area waits for its release to centre the caret. */
  private pointerDown = false;
  private readonly onMouseUp = (): void => {
    if (!this.pointerDown) return;
    this.pointerDown = false;
    if (this.typewriter()) this.centreHead();
  };

  constructor(parent: HTMLElement, settings: ViewSettings) {
    this.parent = parent;
    this.changes = ChangeSet.empty(0);
    this.view = new EditorView({
      parent,
      state: this.makeState('', settings),
      dispatchTransactions: (trs, view) => this.apply(trs, view),
    });
    this.view.scrollDOM.addEventListener('mousedown', (event) => {
      if (event.button === 0) this.pointerDown = true;
    });
    parent.ownerDocument.defaultView?.addEventListener('mouseup', this.onMouseUp);
    this.startLanguage();
  }

  get dom(): HTMLElement {
    return this.view.dom;
  }

  onChange(listener: () => void): void {
    this.listeners.push(listener);
  }

  /** A new editing state with that text: undo history and selection start afresh. */
  load(text: string, settings: ViewSettings): void {
    this.view.setState(this.makeState(text, settings));
    this.changes = ChangeSet.empty(text.length);
    this.startLanguage();
    this.find?.changed();
  }

  text(): string {
    const doc = this.view.state.doc;
    if (this.joined?.doc !== doc) this.joined = { doc, text: doc.toString() };
    return this.joined.text;
  }

  /** Changes the text into `text` as one undo event of its own; nothing then counts as changed. */
  syncTo(text: string): void {
    const current = this.text();
    if (current !== text) {
      this.view.dispatch({ changes: minimalChange(current, text), annotations: isolateHistory.of('full') });
    }
    this.changes = ChangeSet.empty(text.length);
  }

  /** Counts the changes from `entry` (nothing changed without one, or when it is the current text). */
  markEntry(entry?: string): void {
    const current = this.text();
    if (entry === undefined || entry === current) this.changes = ChangeSet.empty(current.length);
    else this.changes = ChangeSet.of([minimalChange(entry, current)], entry.length);
  }

  /** The changes since the entry, in order, as offsets into the entry text. */
  entryChanges(): EntryChange[] {
    const list: EntryChange[] = [];
    this.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      list.push({ from: fromA, to: toA, insert: inserted.toString() });
    });
    return list;
  }

  caret(): number {
    return this.view.state.selection.main.head;
  }

  setCaret(offset: number): void {
    const at = this.clamp(offset);
    this.view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
  }

  focus(): void {
    this.view.focus();
  }

  hasFocus(): boolean {
    return this.view.hasFocus;
  }

  setEditable(flag: boolean): void {
    this.view.dispatch({
      effects: this.editable.reconfigure(flag ? [] : [EditorView.editable.of(false), EditorState.readOnly.of(true)]),
    });
    if (!flag) this.view.contentDOM.blur();
  }

  applySettings(settings: ViewSettings): void {
    this.view.dispatch({
      effects: [this.brackets.reconfigure(bracketsFor(settings)), this.spelling.reconfigure(spellingFor(settings))],
    });
  }

  undo(): boolean {
    return undo(this.view);
  }

  redo(): boolean {
    return redo(this.view);
  }

  selectAll(): boolean {
    return selectAll(this.view);
  }

  selectedText(): string {
    const { from, to } = this.view.state.selection.main;
    return this.view.state.sliceDoc(from, to);
  }

  replaceSelection(text: string): void {
    this.view.dispatch(this.view.state.update(this.view.state.replaceSelection(text), { scrollIntoView: true, userEvent: 'input.paste' }));
  }

  insertText(text: string): void {
    this.view.dispatch(
      this.view.state.update(this.view.state.replaceSelection(text), {
        scrollIntoView: true,
        userEvent: 'input',
        annotations: isolateHistory.of('full'),
      }),
    );
  }

  /** The start of the line block at the top edge of what is visible. */
  topVisibleOffset(): number {
    const view = this.view;
    const top = Math.max(view.scrollDOM.getBoundingClientRect().top, 0);
    return view.lineBlockAtHeight(top - view.documentTop).from;
  }

  /** Caret to the offset, its line scrolled to the top. */
  revealOffset(offset: number): void {
    const at = this.clamp(offset);
    this.view.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: 'start' }) });
  }

  destroy(): void {
    this.find?.destroy();
    this.parent.ownerDocument.defaultView?.removeEventListener('mouseup', this.onMouseUp);
    this.view.destroy();
  }

  findTarget(): SourceFindTarget {
    if (!this.find) {
      const target = new SourceFindTarget(this.view);
      this.find = target;
      this.onChange(() => target.changed());
    }
    return this.find;
  }

  // ---- Internals ------------------------------------------------------------------------------

  private clamp(offset: number): number {
    return Math.min(Math.max(Math.round(offset) || 0, 0), this.view.state.doc.length);
  }

  private apply(trs: readonly Transaction[], view: EditorView): void {
    view.update(trs);
    let changed = false;
    for (const tr of trs) {
      if (!tr.docChanged) continue;
      this.changes = this.changes.compose(tr.changes);
      changed = true;
    }
    if (!changed) return;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('A source view listener failed', error);
      }
    }
  }

  private typewriter(): boolean {
    return this.parent.closest('.typewriter-mode') !== null;
  }

  private centreHead(): void {
    this.view.dispatch({ effects: EditorView.scrollIntoView(this.view.state.selection.main.head, { y: 'center' }) });
  }

  private startLanguage(): void {
    loadMarkdown().then(
      (support) => {
        this.view.dispatch({ effects: this.language.reconfigure(support) });
      },
      (error: unknown) => console.error('Loading the markdown highlighting failed.', error),
    );
  }

  private makeState(text: string, settings: ViewSettings): EditorState {
    return EditorState.create({
      doc: text,
      extensions: [
        EditorState.lineSeparator.of('\n'),
        history(),
        this.brackets.of(bracketsFor(settings)),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        this.language.of([]),
        this.editable.of([]),
        syntaxHighlighting(classHighlighter),
        EditorView.lineWrapping,
        EditorView.contentAttributes.of({ 'aria-label': 'Markdown source' }),
        EditorView.clipboardInputFilter.of(toLf),
        this.spelling.of(spellingFor(settings)),
        focusLines,
        endClearance,
        EditorState.transactionExtender.of((tr) => {
          if (!(tr.selection || tr.docChanged) || tr.isUserEvent('select.pointer') || !this.typewriter()) return null;
          return { effects: EditorView.scrollIntoView(tr.newSelection.main.head, { y: 'center' }) };
        }),
      ],
    });
  }
}

/**
 * A caret scrolled into view keeps the scroll area's bottom padding clear below its line, as the
 * document's end does: the line typed last never sits at the very edge, against the status bar.
 */
const endClearance = EditorView.scrollMargins.of((view) => {
  const padding = Number.parseFloat(getComputedStyle(view.scrollDOM).paddingBottom);
  return Number.isFinite(padding) && padding > 0 ? { bottom: padding } : null;
});

function bracketsFor(settings: ViewSettings): Extension {
  return settings.autoPairBrackets === false ? [] : [closeBrackets(), keymap.of(closeBracketsKeymap)];
}

function spellingFor(settings: ViewSettings): Extension {
  return EditorView.contentAttributes.of(spellcheckAttributes({ ...settings } as EditorSettings));
}
