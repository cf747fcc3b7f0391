// Quick open: a small dialog in the window that finds a Markdown file of the open folder or of the
// recent files by a few typed characters of its name.

import { candidateList, rankCandidates, type QuickOpenItem, type RankedResult } from './quick-open-rank';
import type { FileListing } from '../files/folder-host';
import { markdownExtensions } from '../files/names';
import { formatCount } from './count-text';
import { lexicalKey } from './tree-paths';

export interface QuickOpenOptions {
  parent: HTMLElement;
  workspace: { root(): string | null; listFiles(extensions: readonly string[]): Promise<FileListing> };
  documents: { open(path: string, mode: 'current'): Promise<unknown> };
  recent: () => { list(): readonly { path: string; kind: 'file' | 'folder' }[]; open(path: string, mode?: 'current'): unknown } | undefined;
  focusEditor: () => void;
}

/** The name's characters, each run of matched ones in one `mark` element. */
export function markedName(doc: Document, name: string, positions: readonly number[]): DocumentFragment {
  const fragment = doc.createDocumentFragment();
  const chars = Array.from(name);
  const marked = new Set(positions);
  let i = 0;
  while (i < chars.length) {
    const inMark = marked.has(i);
    let j = i;
    while (j < chars.length && marked.has(j) === inMark) j += 1;
    const text = chars.slice(i, j).join('');
    if (inMark) {
      const mark = doc.createElement('mark');
      mark.textContent = text;
      fragment.append(mark);
    } else {
      fragment.append(doc.createTextNode(text));
    }
    i = j;
  }
  return fragment;
}

export class QuickOpen {
  options: QuickOpenOptions;
  element: HTMLElement;
  input: HTMLInputElement;
  list: HTMLUListElement;
  status: HTMLElement;
  /** Says that the folder holds more files than its walk gave, while it does. */
  more: HTMLElement;
  items: QuickOpenItem[] = [];
  shown: RankedResult[] = [];
  selected = 0;
  loading = false;
  generation = 0;

  constructor(options: QuickOpenOptions) {
    this.options = options;
    const doc = options.parent.ownerDocument;
    this.element = doc.createElement('div');
    this.element.id = 'quick-open';
    this.element.setAttribute('role', 'dialog');
    this.element.setAttribute('aria-label', 'Quick Open');
    this.element.hidden = true;

    this.input = doc.createElement('input');
    this.input.type = 'text';
    this.input.className = 'quick-open-query';
    this.input.placeholder = 'Find a file by name';
    this.input.spellcheck = false;
    this.input.autocomplete = 'off';
    this.input.setAttribute('aria-label', 'File name');
    this.input.setAttribute('role', 'combobox');
    this.input.setAttribute('aria-expanded', 'true');
    this.input.setAttribute('aria-controls', 'quick-open-list');

    this.list = doc.createElement('ul');
    this.list.id = 'quick-open-list';
    this.list.className = 'quick-open-list';
    this.list.setAttribute('role', 'listbox');
    this.list.setAttribute('aria-label', 'Files');

    this.status = doc.createElement('div');
    this.status.className = 'quick-open-status';
    this.status.setAttribute('aria-live', 'polite');

    this.more = doc.createElement('div');
    this.more.className = 'quick-open-more';
    this.more.hidden = true;

    this.element.append(this.input, this.list, this.status, this.more);
    options.parent.append(this.element);

    this.input.addEventListener('input', () => this.render());
    this.input.addEventListener('keydown', (event) => this.onKey(event));
    this.element.addEventListener('focusout', (event) => {
      const next = event.relatedTarget;
      if (next instanceof Node && this.element.contains(next)) return;
      this.close(false);
    });
  }

  isOpen(): boolean {
    return !this.element.hidden;
  }

  async open(): Promise<void> {
    if (this.isOpen()) {
      this.input.focus();
      this.input.select();
      return;
    }
    this.generation += 1;
    const generation = this.generation;
    const recent = this.recentFiles();
    const root = this.options.workspace.root();
    this.items = candidateList(root, [], recent);
    this.loading = root !== null;
    this.input.value = '';
    this.more.hidden = true;
    this.element.hidden = false;
    this.render();
    this.input.focus();
    if (root === null) return;
    let listing: FileListing = { files: [], more: false };
    try {
      listing = await this.options.workspace.listFiles(markdownExtensions);
    } catch (error) {
      console.warn('Could not list the files of the folder', error);
    }
    if (generation !== this.generation) return;
    this.loading = false;
    this.items = candidateList(this.options.workspace.root(), listing.files, recent);
    if (listing.more) {
      this.more.textContent = `Only the first ${formatCount(listing.files.length)} files of the folder are searched.`;
      this.more.hidden = false;
    }
    this.render();
  }

  close(focusEditor: boolean): void {
    if (!this.isOpen()) return;
    this.generation += 1;
    this.element.hidden = true;
    this.items = [];
    this.shown = [];
    this.list.replaceChildren();
    if (focusEditor) this.options.focusEditor();
  }

  render(): void {
    const doc = this.element.ownerDocument;
    this.shown = rankCandidates(this.input.value, this.items);
    const elements = this.shown.map((result, index) => {
      const li = doc.createElement('li');
      li.id = `quick-open-item-${index}`;
      li.className = 'quick-open-item';
      li.setAttribute('role', 'option');
      li.setAttribute('aria-selected', 'false');
      li.title = result.item.path;
      const name = doc.createElement('span');
      name.className = 'quick-open-name';
      if (result.nameMatch) name.append(markedName(doc, result.item.name, result.nameMatch.positions));
      else name.textContent = result.item.name;
      const relative = doc.createElement('span');
      relative.className = 'quick-open-path';
      relative.textContent = result.item.relative;
      // A file at the top of the folder has its name as its relative path: shown once.
      relative.hidden = result.item.relative === result.item.name;
      li.append(name, relative);
      li.addEventListener('mousedown', (event) => event.preventDefault());
      li.addEventListener('click', () => void this.choose(index));
      return li;
    });
    this.list.replaceChildren(...elements);
    this.status.textContent =
      this.shown.length > 0 ? '' : this.loading ? 'Loading…' : this.items.length === 0 ? 'No files' : 'No matching files';
    // The first result is at the top of a fresh list: no layout is needed to show it.
    this.list.scrollTop = 0;
    this.select(0, false);
  }

  select(index: number, scroll = true): void {
    if (this.shown.length === 0) {
      this.selected = 0;
      this.input.removeAttribute('aria-activedescendant');
      return;
    }
    this.selected = Math.max(0, Math.min(index, this.shown.length - 1));
    const items = this.list.children;
    for (let i = 0; i < items.length; i += 1) items[i].setAttribute('aria-selected', i === this.selected ? 'true' : 'false');
    const chosen = items[this.selected] as HTMLElement;
    this.input.setAttribute('aria-activedescendant', chosen.id);
    if (scroll) chosen.scrollIntoView?.({ block: 'nearest' });
  }

  async choose(index: number): Promise<void> {
    const result = this.shown[index];
    if (!result) return;
    const path = result.item.path;
    const recent = this.options.recent();
    const isRecent = this.recentFiles().some((p) => lexicalKey(p) === lexicalKey(path));
    this.close(false);
    try {
      if (recent && isRecent) await recent.open(path, 'current');
      else await this.options.documents.open(path, 'current');
    } catch (error) {
      console.warn('Could not open the file', error);
    }
    this.options.focusEditor();
  }

  private recentFiles(): string[] {
    const recent = this.options.recent();
    if (!recent) return [];
    return recent.list().filter((e) => e.kind === 'file').map((e) => e.path);
  }

  private onKey(event: KeyboardEvent): void {
    if (event.isComposing) return;
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        this.select(this.selected + 1);
        break;
      case 'ArrowUp':
        event.preventDefault();
        this.select(this.selected - 1);
        break;
      case 'Enter':
        event.preventDefault();
        void this.choose(this.selected);
        break;
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        this.close(true);
        break;
      case 'Tab':
        event.preventDefault();
        break;
      default:
        return;
    }
  }
}

/** The command context's `quickOpen` member. */
export function createQuickOpen(options: QuickOpenOptions): { open(): Promise<void>; dialog: QuickOpen } {
  const dialog = new QuickOpen(options);
  return { open: () => dialog.open(), dialog };
}
