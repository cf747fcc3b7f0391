// The file tree in the side bar's Files panel: the open folder's folders and Markdown files,
// folders first, each folder listed when first expanded and kept current by background refreshes.
// From it the user opens files, creates files and folders, renames entries in place and moves them
// to the Trash.

import { errorText } from '../errors';
import type { FolderEntry, FolderListing } from '../files/folder-host';
import { formatCount } from './count-text';
import {
  isWithin,
  leafName,
  lexicalKey,
  movedPath,
  OperationCounter,
  renameSelection,
  renameWithSession,
  shownName,
  trashWithSession,
  untitledName,
  visibleEntries,
  type TreeSession,
} from './tree-paths';

export const refreshIntervalMs = 3000;
export const refreshBudget = 200;
const keyboardMenuGraceMs = 500;
const menuMargin = 4;
const keyboardMenuOffset = 16;

export interface FileTreeOptions {
  panel: HTMLElement;
  workspace: {
    root(): string | null;
    onRootChange(listener: (root: string) => void): () => void;
    list(path: string): Promise<FolderListing>;
    createFile(dir: string, name: string): Promise<string>;
    createFolder(dir: string, name: string): Promise<string>;
    rename(path: string, newName: string): Promise<string>;
    trash(path: string): Promise<void>;
  };
  documents: { open(path: string, mode: 'current' | 'new'): Promise<boolean> };
  session: TreeSession & { onDocument(listener: (event: { path: string | null }) => unknown): unknown };
  windows: () => unknown;
  confirm: (question: string) => Promise<boolean>;
  showError: (text: string) => unknown;
  focusEditor: () => void;
}

export interface TreeNode {
  entry: FolderEntry;
  key: string;
  parent: TreeNode | null;
  item: HTMLElement;
  row: HTMLElement;
  name: HTMLElement;
  group: HTMLElement | null;
  children: TreeNode[];
  shown: string;
  listings: OperationCounter;
}

type Budget = { left: number };
const unlimited = (): Budget => ({ left: Infinity });

export class FileTree {
  options: FileTreeOptions;
  tree: HTMLElement;
  placeholder: HTMLElement | null;
  nodes = new Map<string, TreeNode>();
  byElement = new WeakMap<Element, TreeNode>();
  expandedPerRoot = new Map<string, Set<string>>();
  expanded = new Set<string>();
  rootNode: TreeNode | null = null;
  generation = 0;
  currentKey: string | null = null;
  focusKey: string | null = null;
  renaming: { node: TreeNode; cancel: () => void } | null = null;
  menu: { element: HTMLElement; close: (focusItem: boolean) => void } | null = null;
  refreshing = false;
  shownBefore = false;
  menuKeyAt = -Infinity;

  constructor(options: FileTreeOptions) {
    this.options = options;
    const { panel } = options;
    const doc = panel.ownerDocument;
    this.placeholder = panel.querySelector<HTMLElement>(':scope > .sidebar-placeholder');
    this.tree = doc.createElement('div');
    this.tree.className = 'file-tree';
    this.tree.setAttribute('role', 'tree');
    this.tree.setAttribute('aria-label', 'Files');
    this.tree.hidden = true;
    this.tree.addEventListener('click', (event) => this.onClick(event));
    this.tree.addEventListener('contextmenu', (event) => this.onContextMenu(event));
    this.tree.addEventListener('keydown', (event) => this.onKey(event));
    this.tree.addEventListener('mouseover', (event) => this.titleRow(event));
    panel.append(this.tree);

    options.workspace.onRootChange((root) => this.setRoot(root));
    options.session.onDocument((event) => this.setCurrent(event.path));
    this.setCurrent(options.session.currentPath());
    this.setRoot(options.workspace.root());

    const win = doc.defaultView;
    win?.addEventListener('focus', () => this.refreshInBackground());
    win?.setInterval(() => this.refreshInBackground(), refreshIntervalMs);
    if (win && 'ResizeObserver' in win) {
      new win.ResizeObserver(() => {
        const shown = this.panelShown();
        if (shown && !this.shownBefore) this.refreshInBackground();
        this.shownBefore = shown;
      }).observe(panel);
    }
  }

  // ---- Root and nodes -----------------------------------------------------------------------

  setRoot(root: string | null): void {
    this.generation += 1;
    this.menu?.close(false);
    this.renaming?.cancel();
    this.nodes.clear();
    this.tree.replaceChildren();
    this.rootNode = null;
    if (root === null) {
      this.tree.hidden = true;
      if (this.placeholder) this.placeholder.hidden = false;
      return;
    }
    const rootKey = lexicalKey(root);
    let expanded = this.expandedPerRoot.get(rootKey);
    if (!expanded) {
      expanded = new Set();
      this.expandedPerRoot.set(rootKey, expanded);
    }
    this.expanded = expanded;
    const node = this.createNode({ name: leafName(root), path: root, kind: 'folder' }, null);
    this.rootNode = node;
    this.tree.append(node.item);
    this.setFocusKey(node.key);
    this.tree.hidden = false;
    if (this.placeholder) this.placeholder.hidden = true;
    void this.loadFolder(node, true, unlimited(), false);
  }

  createNode(entry: FolderEntry, parent: TreeNode | null): TreeNode {
    const doc = this.tree.ownerDocument;
    const level = parent === null ? 1 : Number(parent.item.getAttribute('aria-level')) + 1;
    const item = doc.createElement('div');
    item.className = `file-tree-item is-${entry.kind}`;
    item.setAttribute('role', 'treeitem');
    item.setAttribute('aria-level', String(level));
    item.tabIndex = -1;
    const row = doc.createElement('div');
    row.className = parent === null ? 'file-tree-row file-tree-root' : 'file-tree-row';
    row.style.setProperty('--file-tree-level', String(level - 1));
    row.dataset['path'] = entry.path;
    const twisty = doc.createElement('span');
    twisty.className = 'file-tree-twisty';
    twisty.setAttribute('aria-hidden', 'true');
    const name = doc.createElement('span');
    name.className = 'file-tree-name';
    name.textContent = shownName(entry.name);
    row.append(twisty, name);
    item.append(row);
    let group: HTMLElement | null = null;
    if (entry.kind === 'folder') {
      group = doc.createElement('div');
      group.className = 'file-tree-group';
      group.setAttribute('role', 'group');
      item.append(group);
    }
    const node: TreeNode = { entry, key: lexicalKey(entry.path), parent, item, row, name, group, children: [], shown: '', listings: new OperationCounter() };
    if (parent !== null && entry.kind === 'folder') {
      const open = this.expanded.has(node.key);
      item.setAttribute('aria-expanded', String(open));
      group!.hidden = !open;
    }
    this.nodes.set(node.key, node);
    this.byElement.set(item, node);
    if (node.key === this.currentKey) this.markCurrent(node, true);
    return node;
  }

  private forget(node: TreeNode): void {
    for (const child of node.children) this.forget(child);
    if (this.renaming?.node === node) this.renaming.cancel();
    if (this.nodes.get(node.key) === node) this.nodes.delete(node.key);
  }

  private isLive(node: TreeNode): boolean {
    return this.nodes.get(node.key) === node;
  }

  // ---- Listing -------------------------------------------------------------------------------

  async loadFolder(node: TreeNode, foreground: boolean, budget: Budget, background: boolean): Promise<void> {
    if (budget.left <= 0) return;
    budget.left -= 1;
    const generation = this.generation;
    const staleListing = node.listings.start(background);
    const stale = () => generation !== this.generation || !this.isLive(node) || staleListing();
    let entries: FolderEntry[];
    // How many entries the listing gave when the folder holds more, else null.
    let capped: number | null;
    try {
      const listing = await this.options.workspace.list(node.entry.path);
      entries = visibleEntries(listing.entries);
      capped = listing.more ? listing.entries.length : null;
    } catch (error) {
      if (stale()) return;
      this.listingFailed(node);
      const text = `Could not list the folder ${node.entry.name}: ${errorText(error)}`;
      if (foreground) await this.options.showError(text);
      else console.warn(text);
      return;
    }
    if (stale()) return;
    const described = JSON.stringify([capped, entries.map((e) => [e.kind, e.name, e.path])]);
    if (described !== node.shown) {
      this.showEntries(node, entries, capped);
      node.shown = described;
    }
    for (const child of [...node.children]) {
      if (child.entry.kind === 'folder' && this.expanded.has(child.key) && this.isLive(child)) {
        await this.loadFolder(child, false, budget, background);
      }
    }
  }

  listingFailed(node: TreeNode): void {
    node.shown = '';
    if (node.parent !== null) {
      this.setExpanded(node, false);
      return;
    }
    for (const child of node.children) {
      this.forget(child);
      child.item.remove();
    }
    node.children = [];
    const message = this.tree.ownerDocument.createElement('p');
    message.className = 'file-tree-message';
    message.textContent = 'The folder could not be read.';
    node.group!.replaceChildren(message);
  }

  /** Shows the folder's entries; `capped` is how many its listing gave when the folder holds more. */
  showEntries(node: TreeNode, entries: FolderEntry[], capped: number | null = null): void {
    const group = node.group!;
    group.querySelector(':scope > .file-tree-message')?.remove();
    const next: TreeNode[] = [];
    const keep = new Set<TreeNode>();
    for (const entry of entries) {
      const key = lexicalKey(entry.path);
      let child = this.nodes.get(key);
      if (child && child.parent === node && child.entry.kind === entry.kind) {
        child.entry = entry;
        child.name.textContent = shownName(entry.name);
        child.row.dataset['path'] = entry.path;
      } else {
        if (child) {
          this.forget(child);
          child.item.remove();
        }
        child = this.createNode(entry, node);
      }
      keep.add(child);
      next.push(child);
    }
    for (const old of node.children) {
      if (!keep.has(old)) {
        this.forget(old);
        old.item.remove();
      }
    }
    node.children = next;
    let before: ChildNode | null = group.firstChild;
    for (const child of next) {
      if (child.item === before) {
        before = before.nextSibling;
      } else {
        group.insertBefore(child.item, before);
      }
    }
    let more = group.querySelector<HTMLElement>(':scope > .file-tree-more');
    if (capped === null) {
      more?.remove();
    } else {
      if (!more) {
        more = this.tree.ownerDocument.createElement('p');
        more.className = 'file-tree-more';
        more.style.setProperty('--file-tree-level', node.item.getAttribute('aria-level') ?? '1');
      }
      const count = formatCount(capped);
      more.textContent = `This folder holds more than ${count} entries; only the first ${count} are listed.`;
      group.append(more);
    }
    if (this.focusKey !== null && !this.nodes.has(this.focusKey) && this.rootNode) this.setFocusKey(this.rootNode.key);
  }

  refreshInBackground(): void {
    const root = this.rootNode;
    if (!root || this.renaming || this.refreshing || !this.panelShown()) return;
    this.refreshing = true;
    this.loadFolder(root, false, { left: refreshBudget }, true)
      .catch((error) => console.warn('Could not refresh the file tree', error))
      .finally(() => {
        this.refreshing = false;
      });
  }

  private panelShown(): boolean {
    const doc = this.tree.ownerDocument;
    return doc.visibilityState !== 'hidden' && this.options.panel.getClientRects().length > 0;
  }

  // ---- Expansion, focus and the current document -------------------------------------------

  setExpanded(node: TreeNode, open: boolean): void {
    if (node.parent === null || node.entry.kind !== 'folder') return;
    if (open) this.expanded.add(node.key);
    else this.expanded.delete(node.key);
    node.item.setAttribute('aria-expanded', String(open));
    node.group!.hidden = !open;
  }

  async toggle(node: TreeNode): Promise<void> {
    if (node.parent !== null && this.expanded.has(node.key)) {
      this.setExpanded(node, false);
      return;
    }
    this.setExpanded(node, true);
    await this.loadFolder(node, true, unlimited(), false);
  }

  setCurrent(path: string | null): void {
    if (this.currentKey !== null) {
      const old = this.nodes.get(this.currentKey);
      if (old) this.markCurrent(old, false);
    }
    this.currentKey = path === null ? null : lexicalKey(path);
    const node = this.currentKey === null ? undefined : this.nodes.get(this.currentKey);
    if (node) this.markCurrent(node, true);
  }

  private markCurrent(node: TreeNode, on: boolean): void {
    node.item.classList.toggle('is-current', on);
    if (on) node.item.setAttribute('aria-current', 'true');
    else node.item.removeAttribute('aria-current');
  }

  private setFocusKey(key: string): void {
    if (this.focusKey !== null) {
      const old = this.nodes.get(this.focusKey);
      if (old) old.item.tabIndex = -1;
    }
    this.focusKey = key;
    const node = this.nodes.get(key);
    if (node) node.item.tabIndex = 0;
  }

  focusNode(node: TreeNode, move = true): void {
    this.setFocusKey(node.key);
    if (move) node.item.focus();
  }

  private visibleNodes(): TreeNode[] {
    const out: TreeNode[] = [];
    const walk = (node: TreeNode) => {
      out.push(node);
      if (node.entry.kind === 'folder' && (node.parent === null || this.expanded.has(node.key))) node.children.forEach(walk);
    };
    if (this.rootNode) walk(this.rootNode);
    return out;
  }

  // ---- Input ---------------------------------------------------------------------------------

  private nodeOf(target: EventTarget | null): TreeNode | null {
    const element = target instanceof Element ? target.closest('.file-tree-item') : null;
    return element ? this.byElement.get(element) ?? null : null;
  }

  private onClick(event: MouseEvent): void {
    if (event.target instanceof Element && event.target.closest('.file-tree-rename')) return;
    const row = event.target instanceof Element ? event.target.closest('.file-tree-row') : null;
    const node = row ? this.nodeOf(row) : null;
    if (!node) return;
    this.focusNode(node);
    void this.activate(node);
  }

  async activate(node: TreeNode): Promise<void> {
    try {
      if (node.entry.kind === 'folder') {
        await this.toggle(node);
        return;
      }
      if (await this.options.documents.open(node.entry.path, 'current')) this.options.focusEditor();
    } catch (error) {
      console.warn(`The file tree could not ${node.entry.kind === 'folder' ? 'list the folder' : 'open the file'}`, error);
    }
  }

  private onKey(event: KeyboardEvent): void {
    if (event.target instanceof Element && event.target.closest('.file-tree-rename')) return;
    if (event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
    const node = this.nodeOf(event.target);
    if (!node) return;
    const visible = this.visibleNodes();
    const at = visible.indexOf(node);
    const isFolder = node.entry.kind === 'folder';
    const open = node.parent === null || this.expanded.has(node.key);
    switch (event.key) {
      case 'ArrowDown':
        if (at + 1 < visible.length) this.focusNode(visible[at + 1]);
        break;
      case 'ArrowUp':
        if (at > 0) this.focusNode(visible[at - 1]);
        break;
      case 'Home':
        this.focusNode(visible[0]);
        break;
      case 'End':
        this.focusNode(visible[visible.length - 1]);
        break;
      case 'ArrowRight':
        if (isFolder && !open) void this.toggle(node).catch((e) => console.warn('The file tree could not list the folder', e));
        else if (isFolder && node.children.length > 0) this.focusNode(node.children[0]);
        break;
      case 'ArrowLeft':
        if (isFolder && node.parent !== null && open) this.setExpanded(node, false);
        else if (node.parent) this.focusNode(node.parent);
        break;
      case 'Enter':
        void this.activate(node);
        break;
      case 'F2':
        this.startRename(node);
        break;
      case 'Delete':
        if (node.parent !== null) void this.moveToTrash(node);
        break;
      case 'F10':
        if (!event.shiftKey) return;
        this.openMenuFromKeyboard(node);
        break;
      case 'ContextMenu':
        this.openMenuFromKeyboard(node);
        break;
      case 'Escape':
        this.options.focusEditor();
        break;
      default:
        return;
    }
    event.preventDefault();
  }

  /**
   * The row under the pointer shows the entry's full path as its tool tip only while its name is
   * cut off: a tool tip that repeated the name in full would only cover the rows below.
   */
  private titleRow(event: MouseEvent): void {
    const row = event.target instanceof Element ? event.target.closest<HTMLElement>('.file-tree-row') : null;
    if (!row) return;
    const path = row.dataset['path'] ?? '';
    if (path !== '' && row.scrollWidth > row.clientWidth) row.title = path;
    else row.removeAttribute('title');
  }

  // ---- Context menu --------------------------------------------------------------------------

  private onContextMenu(event: MouseEvent): void {
    event.preventDefault();
    if (event.target instanceof Element && event.target.closest('.file-tree-rename')) return;
    if (performance.now() - this.menuKeyAt < keyboardMenuGraceMs) return;
    const node = this.nodeOf(event.target) ?? this.rootNode;
    if (!node) return;
    this.openMenu(node, event.clientX, event.clientY);
  }

  private openMenuFromKeyboard(node: TreeNode): void {
    this.menuKeyAt = performance.now();
    const box = node.row.getBoundingClientRect();
    this.openMenu(node, box.left + keyboardMenuOffset, box.bottom);
  }

  openMenu(node: TreeNode, x: number, y: number): void {
    this.menu?.close(false);
    const doc = this.tree.ownerDocument;
    const win = doc.defaultView!;
    const element = doc.createElement('div');
    element.className = 'file-tree-menu';
    element.setAttribute('role', 'menu');
    element.setAttribute('aria-label', shownName(node.entry.name));
    const buttons: HTMLButtonElement[] = [];
    const separator = () => {
      const line = doc.createElement('div');
      line.className = 'file-tree-menu-separator';
      line.setAttribute('role', 'separator');
      element.append(line);
    };
    const add = (label: string, action: () => Promise<unknown>) => {
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = 'file-tree-menu-item';
      button.setAttribute('role', 'menuitem');
      button.textContent = label;
      button.addEventListener('click', () => {
        close(true);
        action().catch((error) => console.warn('The file tree could not run the file tree action', error));
      });
      element.append(button);
      buttons.push(button);
    };
    const folder = node.entry.kind === 'folder' ? node : node.parent!;
    if (node.entry.kind === 'file' && this.options.windows()) {
      add('Open in New Window', () => this.options.documents.open(node.entry.path, 'new'));
      separator();
    }
    add('New File', () => this.create(folder, 'file'));
    add('New Folder', () => this.create(folder, 'folder'));
    if (node.parent !== null) {
      separator();
      add('Rename', async () => this.startRename(node));
      add('Move to Trash', () => this.moveToTrash(node));
    }

    const onKey = (event: KeyboardEvent) => {
      const at = buttons.indexOf(doc.activeElement as HTMLButtonElement);
      let next = -1;
      if (event.key === 'ArrowDown') next = (at + 1) % buttons.length;
      else if (event.key === 'ArrowUp') next = (at - 1 + buttons.length) % buttons.length;
      else if (event.key === 'Home') next = 0;
      else if (event.key === 'End') next = buttons.length - 1;
      else if (event.key === 'Escape' || event.key === 'Tab') {
        event.preventDefault();
        close(true);
        return;
      } else return;
      event.preventDefault();
      buttons[next].focus();
    };
    const onPointer = (event: Event) => {
      if (!(event.target instanceof Node) || !element.contains(event.target)) close(false);
    };
    const onBlur = () => close(false);
    const close = (focusItem: boolean) => {
      if (this.menu?.element !== element) return;
      this.menu = null;
      element.remove();
      doc.removeEventListener('pointerdown', onPointer, true);
      win.removeEventListener('blur', onBlur);
      if (focusItem && this.isLive(node)) node.item.focus();
    };
    element.addEventListener('keydown', onKey);
    doc.addEventListener('pointerdown', onPointer, true);
    win.addEventListener('blur', onBlur);
    this.menu = { element, close };
    doc.body.append(element);
    const box = element.getBoundingClientRect();
    const left = Math.max(0, Math.min(x, win.innerWidth - box.width - menuMargin));
    const top = Math.max(0, Math.min(y, win.innerHeight - box.height - menuMargin));
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    buttons[0]?.focus();
  }

  // ---- Operations ----------------------------------------------------------------------------

  async create(folder: TreeNode, kind: 'file' | 'folder'): Promise<void> {
    folder.listings.ownOperation();
    let name = kind === 'file' ? 'Untitled.md' : 'Untitled Folder';
    let path: string;
    try {
      const existing = await this.options.workspace.list(folder.entry.path);
      name = untitledName(existing.entries.map((e) => e.name), kind);
      path = kind === 'file'
        ? await this.options.workspace.createFile(folder.entry.path, name)
        : await this.options.workspace.createFolder(folder.entry.path, name);
    } catch (error) {
      await this.options.showError(`Could not create ${name}: ${errorText(error)}`);
      return;
    }
    this.setExpanded(folder, true);
    await this.loadFolder(folder, true, unlimited(), false);
    const node = this.nodes.get(lexicalKey(path));
    if (node) {
      this.focusNode(node);
      this.startRename(node);
    }
  }

  startRename(node: TreeNode): void {
    if (node.parent === null || this.renaming) return;
    node.parent.listings.ownOperation();
    const doc = this.tree.ownerDocument;
    const input = doc.createElement('input');
    input.type = 'text';
    input.className = 'file-tree-rename';
    input.spellcheck = false;
    input.value = node.entry.name;
    input.setAttribute('aria-label', `New name for ${node.entry.name}`);
    node.name.hidden = true;
    node.row.append(input);
    let finished = false;
    const finish = () => {
      finished = true;
      if (this.renaming?.node === node) this.renaming = null;
      input.remove();
      node.name.hidden = false;
    };
    const commit = (withEnter: boolean) => {
      if (finished) return;
      const value = input.value.trim();
      finish();
      if (value === '' || value === node.entry.name) {
        if (withEnter) this.focusNode(node);
        return;
      }
      void this.rename(node, value, withEnter).catch((error) => console.warn('The file tree could not rename', error));
    };
    this.renaming = {
      node,
      cancel: () => {
        if (!finished) finish();
      },
    };
    input.addEventListener('keydown', (event) => {
      event.stopPropagation();
      if (event.isComposing) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        commit(true);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        finish();
        this.focusNode(node);
      }
    });
    input.addEventListener('blur', () => commit(false));
    input.focus();
    const range = renameSelection(node.entry.name, node.entry.kind);
    input.setSelectionRange(range.start, range.end);
  }

  async rename(node: TreeNode, newName: string, withEnter: boolean): Promise<void> {
    const parent = node.parent!;
    parent.listings.ownOperation();
    const oldPath = node.entry.path;
    let newPath: string;
    try {
      newPath = await renameWithSession(this.options.session, oldPath, () => this.options.workspace.rename(oldPath, newName));
    } catch (error) {
      await this.options.showError(`Could not rename ${node.entry.name}: ${errorText(error)}`);
      if (withEnter && this.isLive(node)) this.focusNode(node);
      return;
    }
    for (const key of [...this.expanded]) {
      const moved = movedPath(key, oldPath, newPath);
      if (moved !== null) {
        this.expanded.delete(key);
        this.expanded.add(lexicalKey(moved));
      }
    }
    await this.loadFolder(parent, true, unlimited(), false);
    const renamed = this.nodes.get(lexicalKey(newPath));
    if (renamed) this.focusNode(renamed, withEnter);
    else if (withEnter && this.isLive(parent)) this.focusNode(parent);
  }

  async moveToTrash(node: TreeNode): Promise<void> {
    if (node.parent === null) return;
    const parent = node.parent;
    const session = this.options.session;
    const current = session.currentPath();
    const affected = current !== null && isWithin(current, node.entry.path) ? current : null;
    let question = `Move "${node.entry.name}" to the Trash?`;
    if (affected !== null) {
      const shown = leafName(affected);
      question += session.isDirty()
        ? ` The open document "${shown}" has unsaved changes. They stay in the editor; use Save As to keep them.`
        : ` The open document "${shown}" stays open in the editor.`;
    }
    if (!(await this.options.confirm(question))) {
      if (this.isLive(node)) node.item.focus();
      return;
    }
    parent.listings.ownOperation();
    try {
      await trashWithSession(session, affected, () => this.options.workspace.trash(node.entry.path));
    } catch (error) {
      await this.options.showError(`Could not move ${node.entry.name} to the Trash: ${errorText(error)}`);
      return;
    }
    if (affected !== null) {
      const doc = leafName(affected);
      await this.options.showError(
        node.entry.kind === 'folder'
          ? `The folder "${node.entry.name}" with the open document "${doc}" was moved to the Trash. The document stays open; use Save As to keep it.`
          : `"${doc}" was moved to the Trash. It stays open; Save writes it again at its old place, Save As stores it elsewhere.`,
      );
    }
    const siblings = parent.children;
    const at = siblings.indexOf(node);
    const next = siblings[at + 1] ?? siblings[at - 1] ?? parent;
    for (const key of [...this.expanded]) if (isWithin(key, node.entry.path)) this.expanded.delete(key);
    await this.loadFolder(parent, true, unlimited(), false);
    this.focusNode(this.isLive(next) ? next : parent);
  }
}

export function createFileTree(options: FileTreeOptions): FileTree {
  return new FileTree(options);
}
