// Source mode: the document's whole Markdown text in the source view instead of the rendered
// editor. Entering takes the text a save would write now and puts the caret at the matching place;
// while it is on, the document session reads and saves the source text through a provider;
// leaving hands the source changes to the session, which rebases the editor, and carries the
// caret back.

import { sourceText, type SourceEntry, type TextChange } from '../../files/text-format';
import type { ClipboardService } from '../../editor/clipboard/service';
import type { FindTarget } from '../../editor/find/target';
import { nextFrame } from '../../editor/core/next-frame';
import type { EditorSettings } from '../../editor/core/settings';
import type { SourceProvider } from '../../session/session';
import type { SourceView } from './source-view';

type CaretPart = 'frontmatter' | 'body';

/** What source mode calls on the rendered editor. */
export interface SourceModeEditor {
  caretInSource(body: string): { part: CaretPart; offset: number };
  setCaretFromSource(body: string, part: CaretPart, offset: number): void;
  focus(): void;
}

/** What source mode calls on the document session. */
export interface SourceModeSession {
  sourceEntryText(): string;
  sourceBaseText(): string;
  loadCount(): number;
  setSourceMode(provider: SourceProvider | null): void;
  sourceChanged(): void;
  applySource(entry: SourceEntry, changes: TextChange[]): Promise<SourceEntry>;
}

export interface SourceModeOptions {
  parent: HTMLElement;
  editorElement: HTMLElement;
  editor: SourceModeEditor;
  session: SourceModeSession;
  settings: () => Partial<EditorSettings>;
  clipboard?: ClipboardService;
  /** Loads the source view's module; the real one unless a test hands in its own. */
  loadView?: () => Promise<{ SourceView: new (parent: HTMLElement, settings: Partial<EditorSettings>) => SourceView }>;
}

const CHANGE_NOTICE_MS = 200;

/** The offset just after the first line feed of the entry's text, where front matter's inner text starts. */
export function frontmatterInnerStart(entry: SourceEntry): number {
  const at = entry.text.indexOf('\n');
  return at < 0 ? 0 : at + 1;
}

export class SourceMode {
  options: SourceModeOptions;
  element: HTMLDivElement;
  view: SourceView | null = null;
  active = false;
  busy = false;
  entry: SourceEntry | null = null;
  savedInSource = false;
  loads = -1;
  timer: ReturnType<typeof setTimeout> | null = null;
  toggleListeners: Array<() => void> = [];
  textListeners: Array<() => void> = [];

  constructor(options: SourceModeOptions) {
    this.options = options;
    const element = options.parent.ownerDocument.createElement('div');
    element.id = 'source-editor';
    element.hidden = true;
    options.parent.append(element);
    this.element = element;
    // The rendered editor stays in place under the source view: the focus never goes back into it
    // while source mode is on (by Tab, say), and assistive technology skips it.
    options.editorElement.addEventListener('focusin', () => {
      if (this.active && !this.busy) this.view?.focus();
    });
  }

  isActive(): boolean {
    return this.active;
  }

  /** Enters or leaves; nothing while a switch is under way. A failed switch rejects. */
  async toggle(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      if (this.active) await this.leave();
      else await this.enter();
    } finally {
      this.busy = false;
      this.call(this.toggleListeners, 'toggle');
    }
  }

  text(): string {
    return this.view?.text() ?? '';
  }

  caret(): number {
    return this.view?.caret() ?? 0;
  }

  setCaret(offset: number): void {
    if (!this.view) return;
    this.view.setCaret(offset);
    this.view.focus();
  }

  focus(): void {
    this.view?.focus();
  }

  applySettings(settings: Partial<EditorSettings>): void {
    this.view?.applySettings(settings);
  }

  selectedText(): string {
    return this.view?.selectedText() ?? '';
  }

  findTarget(): FindTarget | null {
    return this.view && this.active && !this.busy ? this.view.findTarget() : null;
  }

  onToggle(listener: () => void): void {
    this.toggleListeners.push(listener);
  }

  onTextChange(listener: () => void): void {
    this.textListeners.push(listener);
  }

  insertText(text: string): boolean {
    if (!this.view || !this.active || this.busy) return false;
    this.view.insertText(text);
    return true;
  }

  topVisibleOffset(): number {
    return this.view?.topVisibleOffset() ?? 0;
  }

  revealOffset(offset: number): void {
    if (!this.view || !this.active) return;
    this.view.revealOffset(offset);
    this.view.focus();
  }

  async runCommand(id: string): Promise<boolean> {
    const view = this.view;
    if (!view || !this.active || this.busy) return false;
    switch (id) {
      case 'edit.undo':
        return view.undo();
      case 'edit.redo':
        return view.redo();
      case 'edit.selectAll':
        view.selectAll();
        return true;
      case 'edit.copy':
        return this.copy(view, false);
      case 'edit.cut':
        return this.copy(view, true);
      case 'edit.paste':
      case 'edit.pastePlain': {
        const clipboard = this.options.clipboard;
        if (!clipboard) return false;
        const { text } = await clipboard.read();
        view.replaceSelection(text.replace(/\r\n/g, '\n'));
        return true;
      }
      default:
        return false;
    }
  }

  // ---- Switching ------------------------------------------------------------------------------

  private async enter(): Promise<void> {
    const { session, editor } = this.options;
    const doc = this.options.parent.ownerDocument;
    (doc.activeElement as HTMLElement | null)?.blur?.();
    await nextFrame(doc.defaultView);
    const view = await this.sourceView();

    // From here on nothing waits, so no load of the session can come between these steps.
    const entry = sourceText(session.sourceEntryText());
    const caret = editor.caretInSource(entry.text.slice(entry.prefixLength));
    if (this.loads !== session.loadCount()) {
      this.loads = session.loadCount();
      view.load(sourceText(session.sourceBaseText()).text, this.options.settings());
    }
    view.syncTo(entry.text);

    this.entry = entry;
    this.savedInSource = false;
    this.active = true;
    session.setSourceMode(this.provider());
    this.options.editorElement.hidden = true;
    this.options.editorElement.setAttribute('aria-hidden', 'true');
    this.element.hidden = false;

    view.setCaret(caret.part === 'frontmatter' ? frontmatterInnerStart(entry) + caret.offset : entry.prefixLength + caret.offset);
    view.focus();
  }

  private async leave(): Promise<void> {
    const view = this.view;
    let entry = this.entry;
    if (!view || !entry) return;
    this.stopTimer();
    const caret = view.caret();
    const { session, editor } = this.options;

    if (view.text() !== entry.text || this.savedInSource) {
      view.setEditable(false);
      const noted = view.text();
      let applied: SourceEntry;
      try {
        applied = await session.applySource(entry, view.entryChanges());
      } catch (error) {
        view.setEditable(true);
        view.focus();
        throw error;
      }
      view.setEditable(true);
      if (view.text() !== noted) {
        // Only a load can change a read-only view; the applied text is the entry from now on.
        console.warn('Source mode: the text changed while it was applied; staying in source mode.');
        this.entry = applied;
        view.markEntry(applied.text);
        this.savedInSource = false;
        view.focus();
        return;
      }
      entry = applied;
    }

    session.setSourceMode(null);
    this.active = false;
    this.entry = null;
    this.element.hidden = true;
    this.options.editorElement.hidden = false;
    this.options.editorElement.removeAttribute('aria-hidden');

    const body = entry.text.slice(entry.prefixLength);
    if (caret < entry.prefixLength) editor.setCaretFromSource(body, 'frontmatter', Math.max(0, caret - frontmatterInnerStart(entry)));
    else editor.setCaretFromSource(body, 'body', caret - entry.prefixLength);
    editor.focus();
  }

  private async sourceView(): Promise<SourceView> {
    if (this.view) return this.view;
    const load = this.options.loadView ?? (() => import('./source-view'));
    const { SourceView: View } = await load();
    const view = new View(this.element, this.options.settings());
    view.onChange(() => this.noticeChange());
    this.view = view;
    return view;
  }

  private provider(): SourceProvider {
    return {
      entry: () => {
        if (!this.entry) throw new Error('Source mode is not active.');
        return this.entry;
      },
      changes: () => this.view?.entryChanges() ?? [],
      text: () => this.view?.text() ?? '',
      saved: (raw) => {
        this.entry = sourceText(raw);
        this.view?.markEntry(this.entry.text);
        this.savedInSource = true;
      },
      loaded: (raw) => {
        const unsent = this.view !== null && this.entry !== null && this.view.text() !== this.entry.text;
        this.entry = sourceText(raw);
        this.loads = this.options.session.loadCount();
        // Text typed while the session was loading is never thrown away with the old history: the
        // new text comes in as one undo step, so undo brings the typed text back.
        if (unsent) this.view?.syncTo(this.entry.text);
        else this.view?.load(this.entry.text, this.options.settings());
        this.savedInSource = false;
        this.view?.setCaret(0);
        this.call(this.textListeners, 'text');
      },
    };
  }

  // ---- Change notice --------------------------------------------------------------------------

  private noticeChange(): void {
    this.stopTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.active) return;
      this.options.session.sourceChanged();
      this.call(this.textListeners, 'text');
    }, CHANGE_NOTICE_MS);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async copy(view: SourceView, cut: boolean): Promise<boolean> {
    const clipboard = this.options.clipboard;
    const text = view.selectedText();
    if (!clipboard || text === '') return false;
    const { from, to } = view.view.state.selection.main;
    const doc = view.view.state.doc;
    await clipboard.write({ text, html: '' });
    // The selection is deleted only when the text written is still what it selects.
    if (cut) {
      const now = view.view.state;
      if (now.doc === doc && now.selection.main.from === from && now.selection.main.to === to) view.replaceSelection('');
    }
    return true;
  }

  private call(listeners: Array<() => void>, kind: string): void {
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch (error) {
        console.error(`A source mode ${kind} listener failed`, error);
      }
    }
  }
}
