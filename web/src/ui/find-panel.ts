// The find panel: the small floating bar in which the user types a find query, sets its options,
// steps through the matches and replaces them. It searches whichever find target is showing: the
// source view's in source mode, the rendered editor's otherwise.

import { SEARCH_TIMEOUT_MESSAGE } from '../editor/find/budget';
import type { FindQuery } from '../editor/find/query';
import type { FindStatus, FindTarget } from '../editor/find/target';
import { formatCount } from './count-text';

export interface FindPanelOptions {
  /** The element the panel is appended to: the page's `#app`. */
  parent: HTMLElement;
  /** The find target showing now, or null. */
  target: () => FindTarget | null;
  /** Gives the focus back to the editor or the source view. */
  focusEditor: () => void;
  /** Registers a callback for when the target may have changed. */
  watchTarget?: (callback: () => void) => void;
}

type OptionName = 'caseSensitive' | 'wholeWord' | 'regex';

const OPTIONS: ReadonlyArray<{ name: OptionName; label: string; title: string }> = [
  { name: 'caseSensitive', label: 'Aa', title: 'Match Case' },
  { name: 'wholeWord', label: 'W', title: 'Whole Word' },
  { name: 'regex', label: '.*', title: 'Regular Expression' },
];

const TYPING_MS = 150;

/** The status line of a find target. */
export function findStatusText(status: FindStatus | null): string {
  if (!status || !status.active) return '';
  if (status.error === SEARCH_TIMEOUT_MESSAGE) return SEARCH_TIMEOUT_MESSAGE;
  if (status.error !== null) return 'Invalid regular expression';
  if (status.count === 0) return 'No results';
  const total = formatCount(status.count) + (status.capped ? '+' : '');
  if (status.current === null) return `${total} ${status.count === 1 && !status.capped ? 'match' : 'matches'}`;
  return `${formatCount(status.current + 1)} of ${total}`;
}

export class FindPanel {
  options: FindPanelOptions;
  element: HTMLDivElement;
  query: HTMLInputElement;
  replacement: HTMLInputElement;
  replaceRow: HTMLDivElement;
  count: HTMLSpanElement;
  toggles = new Map<OptionName, HTMLButtonElement>();
  attached: FindTarget | null = null;
  applied: string | null = null;
  timer: ReturnType<typeof setTimeout> | null = null;

  constructor(options: FindPanelOptions) {
    this.options = options;
    const doc = options.parent.ownerDocument;
    const make = <K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] => {
      const element = doc.createElement(tag);
      element.className = className;
      return element;
    };
    const button = (className: string, label: string, title: string, run: () => unknown): HTMLButtonElement => {
      const element = make('button', className);
      element.type = 'button';
      element.textContent = label;
      element.title = title;
      element.setAttribute('aria-label', title);
      // Pressing a button keeps the focus where it is.
      element.addEventListener('mousedown', (event) => event.preventDefault());
      element.addEventListener('click', () => void run());
      return element;
    };
    const input = (className: string, label: string): HTMLInputElement => {
      const element = make('input', className);
      element.type = 'text';
      element.placeholder = label;
      element.setAttribute('aria-label', label);
      element.spellcheck = false;
      return element;
    };

    this.element = doc.createElement('div');
    this.element.id = 'find-panel';
    this.element.setAttribute('role', 'search');
    this.element.setAttribute('aria-label', 'Find and replace');
    this.element.hidden = true;

    const rowOne = make('div', 'find-row');
    this.query = input('find-query', 'Find');
    this.count = make('span', 'find-count');
    this.count.setAttribute('aria-live', 'polite');
    rowOne.append(this.query, this.count);
    for (const option of OPTIONS) {
      const toggle = button('find-option', option.label, option.title, () => this.toggle(option.name));
      toggle.setAttribute('aria-pressed', 'false');
      this.toggles.set(option.name, toggle);
      rowOne.append(toggle);
    }
    rowOne.append(
      button('find-previous', '↑', 'Find Previous (Shift+F3)', () => this.find(-1)),
      button('find-next', '↓', 'Find Next (F3)', () => this.find(1)),
      button('find-close', '×', 'Close (Escape)', () => this.close()),
    );

    this.replaceRow = make('div', 'find-row find-replace-row');
    this.replaceRow.hidden = true;
    this.replacement = input('find-replacement', 'Replace');
    this.replaceRow.append(
      this.replacement,
      button('find-replace', 'Replace', 'Replace (Enter)', () => this.replace()),
      button('find-replace-all', 'Replace All', 'Replace All', () => this.replaceAll()),
    );
    this.element.append(rowOne, this.replaceRow);

    this.query.addEventListener('input', () => this.typed());
    this.query.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      void this.find(event.shiftKey ? -1 : 1);
    });
    this.replacement.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      void this.replace();
    });
    this.element.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || event.isComposing) return;
      event.preventDefault();
      event.stopPropagation();
      this.close();
    });
    options.parent.append(this.element);
    options.watchTarget?.(() => this.targetChanged());
    this.reserveSpace();
  }

  async open(replace: boolean): Promise<void> {
    this.element.hidden = false;
    this.replaceRow.hidden = !replace;
    const selected = this.sync()?.selectedText() ?? '';
    if (selected !== '' && selected !== this.query.value) {
      this.query.value = selected;
      this.applied = null;
    }
    const field = replace && this.query.value !== '' ? this.replacement : this.query;
    field.focus();
    field.select();
    await this.searchNow(true);
  }

  async find(direction: 1 | -1): Promise<boolean> {
    if (this.query.value === '') {
      await this.open(false);
      return false;
    }
    this.element.hidden = false;
    const target = this.sync();
    if (this.timer !== null || this.applied !== this.queryKey()) return this.searchNow(true);
    const stepped = target ? await target.step(direction) : false;
    this.render();
    return stepped;
  }

  close(): void {
    this.stopTimer();
    this.element.hidden = true;
    this.sync();
    this.options.focusEditor();
  }

  async replace(): Promise<void> {
    await this.searchNow(false);
    await this.attached?.replace(this.replacement.value);
    this.render();
  }

  async replaceAll(): Promise<void> {
    await this.searchNow(false);
    await this.attached?.replaceAll(this.replacement.value);
    this.render();
  }

  async toggle(option: OptionName): Promise<void> {
    const toggle = this.toggles.get(option)!;
    toggle.setAttribute('aria-pressed', toggle.getAttribute('aria-pressed') === 'true' ? 'false' : 'true');
    this.applied = null;
    await this.searchNow(true);
  }

  typed(): void {
    this.applied = null;
    this.stopTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.searchNow(true);
    }, TYPING_MS);
  }

  /** Searches at once when the query changed since it was last sent; whether a match is current. */
  async searchNow(fromCaret: boolean): Promise<boolean> {
    this.stopTimer();
    const target = this.sync();
    if (!target) {
      this.render();
      return false;
    }
    const key = this.queryKey();
    if (key !== this.applied) {
      this.applied = key;
      await target.search(this.currentQuery(), fromCaret);
    }
    this.render();
    return target.status().current !== null;
  }

  /** Attaches the current target (none while hidden); the old one ends its search. */
  sync(): FindTarget | null {
    const target = this.element.hidden ? null : this.options.target();
    if (target !== this.attached) {
      const old = this.attached;
      if (old) {
        old.onUpdate(null);
        void old.search(null, false);
      }
      this.attached = target;
      this.applied = null;
      target?.onUpdate(() => this.render());
    }
    return target;
  }

  render(): void {
    if (this.element.hidden) return;
    const status = this.attached?.status() ?? null;
    this.count.textContent = findStatusText(status);
    this.count.title = status?.error ?? '';
    if (status?.error) this.query.setAttribute('aria-invalid', 'true');
    else this.query.removeAttribute('aria-invalid');
  }

  currentQuery(): FindQuery {
    const pressed = (name: OptionName) => this.toggles.get(name)!.getAttribute('aria-pressed') === 'true';
    return { text: this.query.value, caseSensitive: pressed('caseSensitive'), wholeWord: pressed('wholeWord'), regex: pressed('regex') };
  }

  queryKey(): string {
    return JSON.stringify(this.currentQuery());
  }

  /** The room the document leaves at its top for the panel. */
  reserveSpace(): void {
    const win = this.element.ownerDocument.defaultView;
    const Observer = win?.ResizeObserver;
    if (!Observer) return;
    const root = this.element.ownerDocument.documentElement;
    const write = () => {
      const space = this.element.hidden ? 0 : this.element.getBoundingClientRect().bottom;
      root.style.setProperty('--find-panel-space', `${Math.round(space)}px`);
    };
    new Observer(write).observe(this.element);
    // Showing and hiding change no size of a hidden element: follow the attribute too.
    new win.MutationObserver(write).observe(this.element, { attributes: true, attributeFilter: ['hidden'] });
  }

  targetChanged(): void {
    if (!this.element.hidden) void this.searchNow(false);
  }

  stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export interface FindCommands {
  open(): Promise<void>;
  openReplace(): Promise<void>;
  next(): Promise<boolean>;
  previous(): Promise<boolean>;
}

export function createFindPanel(options: FindPanelOptions): FindCommands {
  const panel = new FindPanel(options);
  return {
    open: () => panel.open(false),
    openReplace: () => panel.open(true),
    next: () => panel.find(1),
    previous: () => panel.find(-1),
  };
}
