// Code blocks in the rendered view. A block shows a static copy of its code until it comes within
// one viewport height of the screen, or the selection or a click reaches it; then a small code
// editor (loaded on first use) replaces the copy for the rest of the block's life. While the
// selection is inside, the block carries `md-code-editing` and shows its language field.
import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, TextSelection, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type DecorationSource, type EditorView, type NodeView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';
import { editorSettingsCtx } from '../../core/context';
import { DiagramPreview, type PageTheme } from '../diagrams/preview';
import { diagramLanguage } from '../../render/diagram-source';
import type { EditorSettings } from '../../core/settings';
import { headAtBlockEdge, selectionBlockPositions } from '../../core/block-edges';
import type { CodeMirrorBlock } from './code-editor';
import { markEditStep } from '../../core/undo-grouping';
import { findHighlights, type FindHighlight } from './find-highlights';
import { CodeLanguageField } from './language-field';
import { readStaticCopy, staticOffsetAt, writeStaticCopy } from './static-copy';
import { minimalChange } from './text-change';
import { nearObserverFor, scrollRootOfView } from '../../core/scroll-root';

/** What the `code-editing` decoration of a block says about the selection. */
export interface CodeEditingInfo {
  codeEditing: true;
  anchor: number;
  head: number;
  inside: boolean;
}

export const diagramNotes: Readonly<Record<string, string>> = {
  flow: 'flowchart.js diagrams are not supported. Use a mermaid block.',
  sequence: 'js-sequence-diagrams are not supported. Use a mermaid sequenceDiagram.',
};

// --- the code editor module, loaded on first use --------------------------------------------------

type CodeEditorModule = typeof import('./code-editor');
let codeEditorModule: CodeEditorModule | null = null;
let codeEditorLoading: Promise<CodeEditorModule> | null = null;
let loadFailureLogged = false;

/** Loads the code editor once; a failed load is logged once and tried again on the next mount. */
export function loadCodeEditor(): Promise<CodeEditorModule> {
  codeEditorLoading ??= import('./code-editor').then(
    (module) => (codeEditorModule = module),
    (error: unknown) => {
      codeEditorLoading = null;
      if (!loadFailureLogged) console.error('The code editor could not be loaded.', error);
      loadFailureLogged = true;
      throw error;
    },
  );
  return codeEditorLoading;
}

// --- live views and the mount observer ------------------------------------------------------------

const liveViews = new WeakMap<EditorView, Set<CodeBlockView>>();
const observed = new Map<Element, { block: CodeBlockView; observer: IntersectionObserver }>();
const mountObservers = new Map<Element | null, IntersectionObserver>();

const onIntersect: IntersectionObserverCallback = (entries) => {
  for (const entry of entries) {
    if (entry.isIntersecting) observed.get(entry.target)?.block.mount();
  }
};


function observe(block: CodeBlockView): void {
  const observer = nearObserverFor(mountObservers, scrollRootOfView(block.view), onIntersect);
  if (!observer) return;
  observed.set(block.dom, { block, observer });
  observer.observe(block.dom);
}

function unobserve(block: CodeBlockView): void {
  const entry = observed.get(block.dom);
  if (entry?.block !== block) return;
  observed.delete(block.dom);
  entry.observer.unobserve(block.dom);
}

/** Hands the settings to every live code block of the editor view. */
export function applyCodeBlockSettings(view: EditorView, settings: EditorSettings): void {
  for (const block of liveViews.get(view) ?? []) block.applySettings(settings);
}

function editingInfo(decorations: readonly Decoration[]): CodeEditingInfo | null {
  for (const decoration of decorations) {
    const editing = decoration.spec as Partial<CodeEditingInfo>;
    if (editing.codeEditing) return editing as CodeEditingInfo;
  }
  return null;
}

function highlightKeyOf(list: readonly FindHighlight[]): string {
  return list.map((item) => `${item.from}-${item.to}${item.current ? '*' : ''}`).join(',');
}

// --- the node view ---------------------------------------------------------------------------------

/** What the editor that shows code blocks hands their views. */
export interface CodeBlockPage {
  /** Whether a key event is one of the editor's command shortcuts, which go to the editor from inside a block. */
  isCommandKey(event: KeyboardEvent): boolean;
  /** The page's light or dark mode, which diagrams are drawn in. */
  theme: PageTheme;
}

export class CodeBlockView implements NodeView {
  readonly dom: HTMLElement;
  readonly host: HTMLElement;
  readonly placeholder: HTMLPreElement;
  readonly field: CodeLanguageField;
  code: CodeMirrorBlock | null = null;
  pending: { anchor: number; head: number; focus: boolean } | null = null;
  composing = false;
  destroyed = false;
  diagram: DiagramPreview | null = null;
  note: HTMLElement | null = null;
  highlights: FindHighlight[] = [];
  highlightKey = '';
  revealOnMount = false;
  private staticEditable = false;

  constructor(
    public node: ProseNode,
    readonly view: EditorView,
    readonly getPos: () => number | undefined,
    readonly settings: () => EditorSettings,
    readonly page: CodeBlockPage,
    decorations: readonly Decoration[],
    inner: DecorationSource,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = 'md-code';
    this.dom.spellcheck = false;
    this.host = document.createElement('div');
    this.host.className = 'md-code-host';
    this.placeholder = document.createElement('pre');
    this.placeholder.className = 'md-code-static';
    writeStaticCopy(this.placeholder, node.textContent);
    this.placeholder.addEventListener('mousedown', this.onStaticPress);
    this.host.append(this.placeholder);
    this.field = new CodeLanguageField(
      (language) => this.setLanguage(language),
      () => this.code?.focus(),
    );
    this.dom.append(this.host, this.field.dom);
    this.syncLanguageAttribute();

    let set = liveViews.get(view);
    if (!set) liveViews.set(view, (set = new Set()));
    set.add(this);

    if (editingInfo(decorations)) this.field.show(true, this.language);
    this.syncNote();
    this.syncHighlights(inner);
    if (this.wantsDiagram()) this.startDiagram();
    else observe(this);
  }

  get language(): string {
    return String(this.node.attrs['language'] ?? '');
  }

  private syncLanguageAttribute(): void {
    if (this.language) this.dom.setAttribute('data-language', this.language);
    else this.dom.removeAttribute('data-language');
  }

  // --- mounting --------------------------------------------------------------------------------

  mount(): void {
    if (this.code || this.destroyed) return;
    unobserve(this);
    const module = codeEditorModule;
    if (!module) {
      loadCodeEditor().then(
        () => this.mount(),
        () => undefined,
      );
      return;
    }
    if (this.composing) return;
    const code = new module.CodeMirrorBlock({ view: this.view, getPos: this.getPos, node: () => this.node }, this.settings());
    this.code = code;
    if (this.highlights.length > 0) code.showFindHighlights(this.highlights, this.revealOnMount);
    this.revealOnMount = false;
    // The static copy goes with its listeners, typed into or not: the code editor starts from the document.
    this.placeholder.removeEventListener('input', this.onStaticInput);
    this.placeholder.removeEventListener('compositionstart', this.onCompositionStart);
    this.placeholder.removeEventListener('compositionend', this.onCompositionEnd);
    this.placeholder.removeEventListener('blur', this.onStaticBlur);
    this.placeholder.removeEventListener('mousedown', this.onStaticPress);
    this.placeholder.replaceWith(code.dom);
    const pending = this.pending;
    this.pending = null;
    // The caret may have left the block while the module loaded: then the code editor must not take the focus.
    if (pending) code.select(pending.anchor, pending.head, pending.focus && !this.field.focused() && this.holdsSelection());
  }

  /** Whether the editor's selection lies inside this block's code. */
  private holdsSelection(): boolean {
    const pos = this.getPos();
    if (pos === undefined) return false;
    const { from, to } = this.view.state.selection;
    return from >= pos + 1 && to <= pos + 1 + this.node.content.size;
  }

  /** Lets the static copy take typing (as plain text) while the code editor module loads. */
  private typeIntoStatic(anchor: number, head: number): void {
    if (codeEditorModule || !this.placeholder.isConnected) return;
    const copy = this.placeholder;
    if (!this.staticEditable) {
      this.staticEditable = true;
      copy.setAttribute('contenteditable', 'plaintext-only');
      copy.spellcheck = false;
      copy.addEventListener('input', this.onStaticInput);
      copy.addEventListener('compositionstart', this.onCompositionStart);
      copy.addEventListener('compositionend', this.onCompositionEnd);
      copy.addEventListener('blur', this.onStaticBlur);
    }
    if (copy.ownerDocument.activeElement === copy) return;
    const text = this.node.textContent;
    if (copy.childNodes.length > 1 || readStaticCopy(copy).text !== text) writeStaticCopy(copy, text);
    copy.focus();
    const selection = copy.ownerDocument.getSelection();
    if (!selection) return;
    const textNode = copy.firstChild;
    const length = text.length;
    if (!textNode) {
      selection.collapse(copy, 0);
      return;
    }
    selection.setBaseAndExtent(textNode, Math.min(anchor, length), textNode, Math.min(head, length));
  }

  private readonly onStaticInput = (): void => {
    const pos = this.getPos();
    if (pos === undefined || this.destroyed) return;
    const copy = this.placeholder;
    const selection = copy.ownerDocument.getSelection();
    const focus = selection?.focusNode && copy.contains(selection.focusNode) ? { node: selection.focusNode, offset: selection.focusOffset } : null;
    const { text, at } = readStaticCopy(copy, focus);
    const caret = Math.min(at ?? text.length, text.length);
    const change = minimalChange(this.node.textContent, text);
    const start = pos + 1;
    const tr = this.view.state.tr;
    if (change.insert !== '') tr.replaceWith(start + change.from, start + change.to, this.view.state.schema.text(change.insert));
    else if (change.to > change.from) tr.delete(start + change.from, start + change.to);
    tr.setSelection(TextSelection.create(tr.doc, start + caret));
    // The code editor, once mounted, takes the caret from where typing left it.
    this.pending = { anchor: caret, head: caret, focus: this.pending?.focus ?? true };
    this.view.dispatch(tr);
  };

  private readonly onCompositionStart = (): void => {
    this.composing = true;
  };

  private readonly onCompositionEnd = (): void => {
    this.composing = false;
    if (codeEditorModule && !this.code) this.mount();
  };

  private readonly onStaticBlur = (): void => {
    if (!this.composing) return;
    if (this.pending) this.pending.focus = false;
    this.onCompositionEnd();
  };

  private readonly onStaticPress = (event: MouseEvent): void => {
    if (event.button !== 0) return;
    event.preventDefault();
    const { clientX, clientY } = event;
    // The character pressed, read from the copy as it is drawn now (the code editor mounts later).
    const pressed = staticOffsetAt(this.placeholder, clientX, clientY);
    loadCodeEditor().then(
      () => {
        this.mount();
        if (!this.code) return;
        const offset = pressed ?? this.code.offsetAt(clientX, clientY) ?? 0;
        this.code.select(offset, offset, true);
      },
      () => undefined,
    );
  };

  // --- selection and updates from the document ---------------------------------------------------

  setSelection(anchor: number, head: number): void {
    if (this.code) {
      this.code.select(anchor, head, !this.field.focused());
      return;
    }
    this.pending = { anchor, head, focus: true };
    this.typeIntoStatic(anchor, head);
    this.mount();
  }

  selectNode(): void {
    if (this.code) this.code.focus();
    else this.setSelection(0, 0);
  }

  update(node: ProseNode, decorations: readonly Decoration[], inner: DecorationSource): boolean {
    if (node.type !== this.node.type) return false;
    const languageChanged = node.attrs['language'] !== this.node.attrs['language'];
    const text = node.textContent;
    const textChanged = text !== this.node.textContent;
    this.node = node;
    const editing = editingInfo(decorations);
    this.field.show(editing !== null, this.language);
    if (languageChanged) {
      this.syncLanguageAttribute();
      this.syncDiagram();
    }
    if (textChanged) this.diagram?.schedule(text);
    const code = this.code;
    if (code) {
      if ((!editing || !editing.inside) && code.hasFocus) this.handFocusBack();
      if (languageChanged) code.setLanguage(this.language);
      code.setText(text);
      this.syncHighlights(inner);
      if (editing?.inside && code.hasFocus) code.select(editing.anchor, editing.head, false);
      return true;
    }
    if (textChanged && readStaticCopy(this.placeholder).text !== text) writeStaticCopy(this.placeholder, text);
    this.syncHighlights(inner);
    return true;
  }

  stopEvent(event: Event): boolean {
    if (
      event.type === 'keydown' &&
      this.code?.contains(event.target as Node | null) &&
      !event.defaultPrevented &&
      this.page.isCommandKey(event as KeyboardEvent)
    ) {
      return false;
    }
    return true;
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.destroyed = true;
    unobserve(this);
    liveViews.get(this.view)?.delete(this);
    if (this.code?.hasFocus) this.handFocusBack();
    this.code?.destroy();
    this.diagram?.destroy();
  }

  applySettings(settings: EditorSettings): void {
    this.code?.applySettings(settings);
    this.syncDiagram();
  }

  private handFocusBack(): void {
    queueMicrotask(() => {
      if (this.view.isDestroyed) return;
      if (this.code && !this.code.hasFocus && this.view.hasFocus()) return;
      this.view.focus();
    });
  }

  private syncHighlights(inner: DecorationSource): void {
    const list = findHighlights(inner);
    const key = highlightKeyOf(list);
    if (key === this.highlightKey) return;
    const current = list.find((item) => item.current);
    const previous = this.highlights.find((item) => item.current);
    const reveal = current !== undefined && (previous === undefined || previous.from !== current.from || previous.to !== current.to);
    this.highlightKey = key;
    this.highlights = list;
    if (this.code) {
      this.code.showFindHighlights(list, reveal);
    } else if (reveal && !this.wantsDiagram()) {
      this.revealOnMount = true;
      this.mount();
    }
  }

  /** Sets the block's language from the field: one undo step; clearing the language clears `meta`. */
  private setLanguage(language: string): void {
    const pos = this.getPos();
    if (pos === undefined) return;
    const attrs = { ...this.node.attrs, language, meta: language === '' ? '' : this.node.attrs['meta'] };
    this.view.dispatch(markEditStep(this.view.state.tr.setNodeMarkup(pos, undefined, attrs)));
  }

  // --- diagrams and their notes --------------------------------------------------------------------

  private wantsDiagram(): boolean {
    return this.settings().diagrams && diagramLanguage(this.language) === 'mermaid';
  }

  private startDiagram(): void {
    unobserve(this);
    const diagram = new DiagramPreview(this.node.textContent, this.dom, this.page.theme, scrollRootOfView(this.view));
    diagram.dom.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      const pos = this.getPos();
      if (pos === undefined) return;
      const end = pos + this.node.nodeSize - 1;
      this.view.dispatch(this.view.state.tr.setSelection(TextSelection.create(this.view.state.doc, end)));
      this.view.focus();
    });
    this.diagram = diagram;
    this.dom.classList.add('md-diagram');
    this.host.after(diagram.dom);
    diagram.renderWhenNear();
  }

  private stopDiagram(): void {
    this.diagram?.destroy();
    this.diagram?.dom.remove();
    this.diagram = null;
    this.dom.classList.remove('md-diagram');
    if (!this.code && !this.destroyed) observe(this);
  }

  private syncNote(): void {
    const kind = this.settings().diagrams ? diagramLanguage(this.language) : null;
    const text = kind ? diagramNotes[kind] : undefined;
    if (!text) {
      this.note?.remove();
      this.note = null;
      return;
    }
    if (!this.note) {
      this.note = document.createElement('div');
      this.note.className = 'md-diagram-note';
      this.note.contentEditable = 'false';
      this.host.after(this.note);
    }
    this.note.textContent = text;
  }

  private syncDiagram(): void {
    this.syncNote();
    const wanted = this.wantsDiagram();
    if (wanted && !this.diagram) this.startDiagram();
    else if (!wanted && this.diagram) this.stopDiagram();
  }
}

// --- plugins ---------------------------------------------------------------------------------------

interface CodeEditingState {
  positions: number[];
  decorations: DecorationSet;
}

export const codeEditingKey = new PluginKey<CodeEditingState>('code-editing');

function codeEditingState(state: EditorState): CodeEditingState {
  const positions = selectionBlockPositions(state, 'code_block');
  const { selection } = state;
  const decorations: Decoration[] = [];
  for (const pos of positions) {
    const node = state.doc.nodeAt(pos);
    if (!node) continue;
    const size = node.content.size;
    const clamp = (value: number): number => Math.min(Math.max(value, 0), size);
    const editing: CodeEditingInfo = {
      codeEditing: true,
      anchor: clamp(selection.anchor - (pos + 1)),
      head: clamp(selection.head - (pos + 1)),
      inside: selection.from > pos && selection.to < pos + node.nodeSize,
    };
    decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: 'md-code-editing' }, editing));
  }
  return { positions, decorations: decorations.length > 0 ? DecorationSet.create(state.doc, decorations) : DecorationSet.empty };
}

/** Marks the code blocks that hold the selection's ends and tells their views where it is. */
export function codeEditingPlugin(): Plugin<CodeEditingState> {
  return new Plugin<CodeEditingState>({
    key: codeEditingKey,
    state: {
      init: (_, state) => codeEditingState(state),
      apply(tr, value, _old, state) {
        if (!tr.docChanged && !tr.selectionSet) return value;
        const next = codeEditingState(state);
        return next.positions.length === 0 && value.positions.length === 0 ? value : next;
      },
    },
    props: {
      decorations: (state) => codeEditingKey.getState(state)?.decorations,
    },
  });
}

const arrowDirections: Record<string, 'up' | 'down' | 'left' | 'right'> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
};

/** Arrow keys at the edge of a textblock enter a code block standing directly beside it. */
export function arrowIntoCodePlugin(): Plugin {
  return new Plugin({
    key: new PluginKey('arrow-into-code'),
    props: {
      handleKeyDown(view, event) {
        const direction = arrowDirections[event.key];
        if (!direction || event.ctrlKey || event.altKey || event.metaKey || view.composing) return false;
        const { selection, doc } = view.state;
        const $head = selection.$head;
        if (!$head.parent.isTextblock || $head.depth === 0) return false;
        if (event.shiftKey ? !headAtBlockEdge(view, direction) : !selection.empty || !view.endOfTextblock(direction)) return false;
        const forward = direction === 'right' || direction === 'down';
        const boundary = forward ? $head.after() : $head.before();
        const $boundary = doc.resolve(boundary);
        const block = forward ? $boundary.nodeAfter : $boundary.nodeBefore;
        if (!block || block.type.name !== 'code_block') return false;
        const target = forward ? boundary + 1 : boundary - 1;
        const next = event.shiftKey ? TextSelection.create(doc, selection.anchor, target) : TextSelection.create(doc, target);
        view.dispatch(view.state.tr.setSelection(next).scrollIntoView());
        return true;
      },
    },
  });
}

function codeBlockNodeViews(ctx: Ctx, page: CodeBlockPage): Plugin {
  return new Plugin({
    key: new PluginKey('code-block-view'),
    props: {
      nodeViews: {
        code_block: (node, view, getPos, decorations, inner) =>
          new CodeBlockView(node, view, getPos, () => ctx.get(editorSettingsCtx.key), page, decorations, inner),
      },
    },
  });
}

/** The code block's view and plugins, in their order, for the page's editor. */
export function codeBlockViewPlugins(page: CodeBlockPage) {
  return [
    $prose((ctx) => codeBlockNodeViews(ctx, page)),
    $prose(() => codeEditingPlugin()),
    $prose(() => arrowIntoCodePlugin()),
  ];
}
