// The small code editor a code block mounts in place of its static copy. It keeps no history and
// no text of its own: each change typed into it goes at once into the editor's document, and each
// change of the block's text in the document comes back into it without being sent again. Loaded
// on first use as a module of its own.
import { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, indentLess, indentMore } from '@codemirror/commands';
import { indentUnit, syntaxHighlighting } from '@codemirror/language';
import { Compartment, EditorState, type Extension, type Transaction as CodeTransaction } from '@codemirror/state';
import { EditorView as CodeView, keymap, lineNumbers, type KeyBinding } from '@codemirror/view';
import { classHighlighter } from '@lezer/highlight';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Selection, TextSelection, type Transaction } from '@milkdown/kit/prose/state';
import { leaveBlockForward } from '../../core/block-edges';
import type { EditorView } from '@milkdown/kit/prose/view';
import type { EditorSettings } from '../../core/settings';
import { feedUndoGrouping, markEditStep } from '../../core/undo-grouping';
import type { FindHighlight } from './find-highlights';
import { showFindMatches } from './code-highlights';
import { findLanguage, loadLanguage } from './languages';
import { minimalChange } from './text-change';

export interface CodeBlockOwner {
  view: EditorView;
  getPos: () => number | undefined;
  node: () => ProseNode;
}

type BlockSettings = Pick<EditorSettings, 'autoPairBrackets' | 'codeLineNumbers'>;

/** A tab when some line of the text starts with one, else four spaces. */
export function indentUnitFor(text: string): string {
  return text.startsWith('\t') || text.includes('\n\t') ? '\t' : '    ';
}

const bracketsFor = (settings: BlockSettings): Extension =>
  settings.autoPairBrackets ? [closeBrackets(), keymap.of(closeBracketsKeymap)] : [];
const numbersFor = (settings: BlockSettings): Extension => (settings.codeLineNumbers ? lineNumbers() : []);

// Select all goes to the document.
const codeKeymap = defaultKeymap.filter((binding) => binding.key !== 'Mod-a');

export class CodeMirrorBlock {
  readonly code: CodeView;
  updating = false;
  languageFor: string | null = null;
  unit: string;
  private readonly language = new Compartment();
  private readonly brackets = new Compartment();
  private readonly numbers = new Compartment();
  private readonly indent = new Compartment();

  constructor(
    readonly owner: CodeBlockOwner,
    settings: BlockSettings,
  ) {
    const node = owner.node();
    const text = node.textContent;
    this.unit = indentUnitFor(text);
    const bindings: KeyBinding[] = [
      { key: 'ArrowUp', run: () => this.escape('line', -1) },
      { key: 'ArrowLeft', run: () => this.escape('char', -1) },
      { key: 'ArrowDown', run: () => this.escape('line', 1) },
      { key: 'ArrowRight', run: () => this.escape('char', 1) },
      { key: 'Backspace', run: () => this.backspaceEmpty() },
      { key: 'Tab', run: (code) => this.insertIndent(code), shift: indentLess },
      ...codeKeymap,
    ];
    const state = EditorState.create({
      doc: text,
      extensions: [
        EditorState.lineSeparator.of('\n'),
        this.brackets.of(bracketsFor(settings)),
        keymap.of(bindings),
        this.numbers.of(numbersFor(settings)),
        this.indent.of(indentUnit.of(this.unit)),
        this.language.of([]),
        syntaxHighlighting(classHighlighter),
        CodeView.lineWrapping,
        CodeView.clipboardInputFilter.of((pasted) => pasted.replace(/\r\n/g, '\n')),
        CodeView.domEventHandlers({
          keydown: (event) => {
            feedUndoGrouping(owner.view, event);
            return false;
          },
        }),
      ],
    });
    this.code = new CodeView({
      state,
      dispatchTransactions: (transactions, code) => {
        code.update(transactions);
        if (!this.updating) this.forward(transactions);
      },
    });
    this.setLanguage(String(node.attrs['language'] ?? ''));
  }

  get dom(): HTMLElement {
    return this.code.dom;
  }

  get hasFocus(): boolean {
    return this.code.hasFocus;
  }

  focus(): void {
    this.code.focus();
  }

  contains(node: Node | null): boolean {
    return node !== null && this.code.contentDOM.contains(node);
  }

  offsetAt(x: number, y: number): number | null {
    return this.code.posAtCoords({ x, y });
  }

  /** Runs a change made from the document's side: it is never sent back. */
  private quietly(run: () => void): void {
    const before = this.updating;
    this.updating = true;
    try {
      run();
    } finally {
      this.updating = before;
    }
  }

  setText(text: string): void {
    const current = this.code.state.doc.toString();
    if (text !== current) {
      const change = minimalChange(current, text);
      this.quietly(() => this.code.dispatch({ changes: change }));
    }
    const unit = indentUnitFor(text);
    if (unit !== this.unit) {
      this.unit = unit;
      this.quietly(() => this.code.dispatch({ effects: this.indent.reconfigure(indentUnit.of(unit)) }));
    }
  }

  select(anchor: number, head: number, focus: boolean): void {
    const length = this.code.state.doc.length;
    if (anchor > length || head > length || anchor < 0 || head < 0) return;
    const main = this.code.state.selection.main;
    if (main.anchor !== anchor || main.head !== head) {
      this.quietly(() => this.code.dispatch({ selection: { anchor, head } }));
    }
    if (focus && !this.code.hasFocus) this.code.focus();
  }

  applySettings(settings: BlockSettings): void {
    this.quietly(() =>
      this.code.dispatch({
        effects: [this.brackets.reconfigure(bracketsFor(settings)), this.numbers.reconfigure(numbersFor(settings))],
      }),
    );
  }

  setLanguage(name: string): void {
    if (name === this.languageFor) return;
    this.languageFor = name;
    const description = findLanguage(name);
    if (!description) {
      this.quietly(() => this.code.dispatch({ effects: this.language.reconfigure([]) }));
      return;
    }
    loadLanguage(description).then(
      (support) => {
        if (this.languageFor !== name) return;
        this.quietly(() => this.code.dispatch({ effects: this.language.reconfigure(support) }));
      },
      (error: unknown) => console.error(`Loading the code language "${name}" failed.`, error),
    );
  }

  showFindHighlights(list: readonly FindHighlight[], reveal: boolean): void {
    this.quietly(() => showFindMatches(this.code, list, reveal));
  }

  destroy(): void {
    // A language arriving later finds nothing to install into.
    this.languageFor = null;
    this.code.destroy();
  }

  /** Sends a batch of the code editor's transactions to the document as one transaction. */
  private forward(transactions: readonly CodeTransaction[]): void {
    const pos = this.owner.getPos();
    if (pos === undefined) return;
    const view = this.owner.view;
    const start = pos + 1;
    const tr = view.state.tr;
    const schema = view.state.schema;
    for (const transaction of transactions) {
      let offset = start;
      transaction.changes.iterChanges((fromA, toA, fromB, toB, inserted) => {
        const text = inserted.toString();
        if (text !== '') tr.replaceWith(offset + fromA, offset + toA, schema.text(text));
        else tr.delete(offset + fromA, offset + toA);
        offset += toB - fromB - (toA - fromA);
      });
    }
    let selectionSet = false;
    if (this.code.hasFocus) {
      const main = this.code.state.selection.main;
      const anchor = start + main.anchor;
      const head = start + main.head;
      if (tr.docChanged || tr.selection.anchor !== anchor || tr.selection.head !== head) {
        tr.setSelection(TextSelection.create(tr.doc, anchor, head));
        selectionSet = true;
      }
    }
    if (tr.docChanged || selectionSet) view.dispatch(tr);
  }

  /** Whether the head is on the first (backwards) or last (forwards) visual row of the text. */
  private onEdgeLine(direction: -1 | 1): boolean {
    const state = this.code.state;
    const head = state.selection.main.head;
    const line = state.doc.lineAt(head);
    if (direction < 0 ? line.number !== 1 : line.number !== state.doc.lines) return false;
    const at = this.code.coordsAtPos(head);
    const edge = this.code.coordsAtPos(direction < 0 ? line.from : line.to);
    if (!at || !edge) return true;
    return direction < 0 ? Math.abs(at.top - edge.top) < 2 : Math.abs(at.bottom - edge.bottom) < 2;
  }

  /** Leaves the block by character or by line when the caret stands at its edge. */
  private escape(unit: 'char' | 'line', direction: -1 | 1): boolean {
    const pos = this.owner.getPos();
    if (pos === undefined) return false;
    const selection = this.code.state.selection.main;
    if (!selection.empty) return false;
    if (unit === 'char') {
      if (selection.head !== (direction < 0 ? 0 : this.code.state.doc.length)) return false;
    } else if (!this.onEdgeLine(direction)) {
      return false;
    }
    const view = this.owner.view;
    const state = view.state;
    if (!state.doc.nodeAt(pos)) return false;
    let tr: Transaction | null;
    if (direction > 0) {
      tr = leaveBlockForward(state, pos);
    } else {
      const found = Selection.findFrom(state.doc.resolve(pos), -1, true);
      tr = found && state.tr.setSelection(found);
    }
    if (!tr) return true;
    view.dispatch(tr.scrollIntoView());
    view.focus();
    return true;
  }

  /** Backspace in an empty block turns it into a paragraph, as an undo step of its own. */
  private backspaceEmpty(): boolean {
    const pos = this.owner.getPos();
    const view = this.owner.view;
    const paragraph = view.state.schema.nodes['paragraph'];
    if (pos === undefined || !paragraph || this.code.state.doc.length !== 0) return false;
    const tr = view.state.tr.setNodeMarkup(pos, paragraph);
    tr.setSelection(TextSelection.create(tr.doc, pos + 1));
    view.dispatch(markEditStep(tr).scrollIntoView());
    view.focus();
    return true;
  }

  private insertIndent(code: CodeView): boolean {
    if (code.state.selection.ranges.some((range) => !range.empty)) return indentMore(code);
    code.dispatch(code.state.replaceSelection(this.unit), { scrollIntoView: true, userEvent: 'input' });
    return true;
  }
}
