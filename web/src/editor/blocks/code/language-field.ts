// The language field of a code block: an input under the block's lower right corner, with
// suggestions from the language list, shown while the selection is inside the block.

/** The language name without white space and backquotes. */
export function cleanLanguage(value: string): string {
  return value.replace(/[\s`]/g, '');
}

export class CodeLanguageField {
  readonly dom: HTMLElement;
  input: HTMLInputElement | null = null;
  list: HTMLUListElement | null = null;
  suggestions: string[] = [];
  active = -1;
  language = '';

  constructor(
    private readonly commit: (language: string) => void,
    private readonly done: () => void,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = 'md-code-language';
    this.dom.contentEditable = 'false';
  }

  show(visible: boolean, language: string): void {
    this.language = language;
    if (!visible) {
      this.close();
      return;
    }
    if (!this.input) {
      const input = document.createElement('input');
      input.type = 'text';
      input.spellcheck = false;
      input.placeholder = 'Language';
      input.setAttribute('aria-label', 'Code block language');
      input.addEventListener('input', () => this.refresh());
      input.addEventListener('keydown', (event) => this.onKey(event));
      input.addEventListener('blur', () => this.leave());
      this.input = input;
      this.dom.append(input);
    }
    if (!this.focused()) this.input.value = language;
  }

  focused(): boolean {
    return this.input !== null && this.input.ownerDocument.activeElement === this.input;
  }

  close(): void {
    this.closeList();
    const input = this.input;
    this.input = null;
    input?.remove();
  }

  private closeList(): void {
    this.suggestions = [];
    this.active = -1;
    this.list?.remove();
    this.list = null;
  }

  private refresh(): void {
    const input = this.input;
    if (!input) return;
    const value = input.value;
    if (value.trim() === '') {
      this.closeList();
      return;
    }
    import('./languages').then(
      ({ suggestLanguages }) => {
        if (this.input !== input || input.value !== value) return;
        this.suggestions = suggestLanguages(value, 8);
        this.active = -1;
        this.render();
      },
      (error: unknown) => console.error('Loading the language list failed.', error),
    );
  }

  private render(): void {
    if (this.suggestions.length === 0) {
      this.closeList();
      return;
    }
    if (!this.list) {
      this.list = document.createElement('ul');
      this.list.setAttribute('role', 'listbox');
      this.dom.append(this.list);
    }
    this.list.replaceChildren(
      ...this.suggestions.map((name, i) => {
        const item = document.createElement('li');
        item.setAttribute('role', 'option');
        item.textContent = name;
        item.setAttribute('aria-selected', i === this.active ? 'true' : 'false');
        item.addEventListener('mousedown', (event) => {
          event.preventDefault();
          this.choose(name);
        });
        return item;
      }),
    );
  }

  private onKey(event: KeyboardEvent): void {
    if (event.isComposing || event.keyCode === 229) return;
    const n = this.suggestions.length;
    if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && n > 0) {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      const current = this.active < 0 ? n : this.active;
      const next = (current + step + n + 1) % (n + 1);
      this.active = next === n ? -1 : next;
      this.render();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const chosen = this.active >= 0 ? this.suggestions[this.active] : undefined;
      this.choose(chosen ?? this.input?.value ?? '');
    } else if (event.key === 'Escape') {
      event.preventDefault();
      if (this.input) this.input.value = this.language;
      this.closeList();
      this.done();
    }
  }

  private choose(value: string): void {
    if (this.input) this.input.value = cleanLanguage(value);
    this.closeList();
    this.apply();
    this.done();
  }

  private leave(): void {
    this.closeList();
    this.apply();
  }

  private apply(): void {
    const value = cleanLanguage(this.input ? this.input.value : this.language);
    if (value === this.language) return;
    this.language = value;
    this.commit(value);
  }
}
