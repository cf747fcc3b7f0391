// The path and name rules the file tree, quick open and the images share. Paths are compared as
// they stand: only "/" separates names and letter case counts, since two names that differ only in
// case are two different files here.

import type { FolderEntry } from '../files/folder-host';
import { isMarkdownName } from '../files/names';

// Made on first use: building it takes the web engine over 10 ms, which the first screen has no use for.
let collator: Intl.Collator | undefined;

/** The natural order of names (file2 before file10), letter case and accents aside. */
export function nameCollator(): Intl.Collator {
  collator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  return collator;
}

/** Natural order (file2 before file10), letter case and accents aside; code units break ties. */
export function compareNames(a: string, b: string): number {
  const order = nameCollator().compare(a, b);
  if (order !== 0) return order;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Controls that reorder the characters around them: a name could show another extension than its own.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** A name as the tree shows it: each bidirectional control as its code point, "[U+202E]". */
export function shownName(name: string): string {
  return name.replace(BIDI_CONTROLS, (control) => `[U+${control.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}]`);
}

/** The entries the tree shows: no hidden names, folders and Markdown files, folders first. */
export function visibleEntries(entries: readonly FolderEntry[]): FolderEntry[] {
  return entries
    .filter((e) => !e.name.startsWith('.') && (e.kind === 'folder' || isMarkdownName(e.name)))
    .sort((a, b) => (a.kind === b.kind ? compareNames(a.name, b.name) : a.kind === 'folder' ? -1 : 1));
}

/**
 * The first free name for a new entry: Untitled.md, Untitled 1.md, … or Untitled Folder,
 * Untitled Folder 1, …. Taken names are compared without letter case, so the new name stays
 * unique on volumes that ignore case too.
 */
export function untitledName(existing: readonly string[], kind: 'file' | 'folder'): string {
  const taken = new Set(existing.map((name) => name.toLowerCase()));
  for (let n = 0; ; n += 1) {
    const stem = `${kind === 'file' ? 'Untitled' : 'Untitled Folder'}${n > 0 ? ` ${n}` : ''}`;
    const name = kind === 'file' ? `${stem}.md` : stem;
    if (!taken.has(name.toLowerCase())) return name;
  }
}

/** The key that identifies a path: the path itself without one trailing "/" (but "/" stays). */
export function lexicalKey(path: string): string {
  return path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path;
}

/** Whether the path is the folder or lies inside it. */
export function isWithin(path: string, folder: string): boolean {
  const p = lexicalKey(path);
  const f = lexicalKey(folder);
  return p === f || p.startsWith(f.endsWith('/') ? f : `${f}/`);
}

function trimSeparators(path: string): string {
  let end = path.length;
  while (end > 1 && path[end - 1] === '/') end -= 1;
  return path.slice(0, end);
}

/** Where a path ends up when `from` is renamed to `to`; null when it is not within `from`. */
export function movedPath(path: string, from: string, to: string): string | null {
  if (!isWithin(path, from)) return null;
  const rest = lexicalKey(path).slice(trimSeparators(from).length);
  const target = trimSeparators(to);
  if (rest === '') return target;
  return target === '/' ? `/${rest.replace(/^\/+/, '')}` : `${target}${rest}`;
}

/** The part of a name selected when renaming starts: a file's name without its extension. */
export function renameSelection(name: string, kind: 'file' | 'folder'): { start: number; end: number } {
  const dot = name.lastIndexOf('.');
  return { start: 0, end: kind === 'file' && dot > 0 ? dot : name.length };
}

/** The last name of a path, trailing "/" aside; the path itself when nothing is left. */
export function leafName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const name = trimmed.slice(trimmed.lastIndexOf('/') + 1);
  return name === '' ? path : name;
}

/** Tells a background listing that started before the tree's own operation, or a foreground one, to drop its result. */
export class OperationCounter {
  count = 0;

  ownOperation(): void {
    this.count += 1;
  }

  /** Begins a listing; the test answers whether its result is stale. */
  start(background: boolean): () => boolean {
    if (!background) {
      this.count += 1;
      return () => false;
    }
    const at = this.count;
    return () => this.count !== at;
  }
}

/** What the tree needs of the document session to move or drop the open document with its file. */
export interface TreeSession {
  currentPath(): string | null;
  whileIdle<T>(work: () => T | Promise<T>): Promise<T>;
  renamed(path: string): void;
  markMissing(): void;
  isDirty(): boolean;
}

/** Runs a rename in the session's queue; the open document follows it when it lies within. */
export function renameWithSession(session: TreeSession, oldPath: string, operation: () => Promise<string>): Promise<string> {
  return session.whileIdle(async () => {
    const newPath = await operation();
    const current = session.currentPath();
    if (current !== null) {
      const moved = movedPath(current, oldPath, newPath);
      if (moved !== null && moved !== current) session.renamed(moved);
    }
    return newPath;
  });
}

/** Runs a move to the Trash in the session's queue; the open document it took is marked missing. */
export function trashWithSession(session: TreeSession, documentPath: string | null, operation: () => Promise<void>): Promise<void> {
  return session.whileIdle(async () => {
    await operation();
    const current = session.currentPath();
    if (documentPath !== null && current !== null && lexicalKey(current) === lexicalKey(documentPath)) session.markMissing();
  });
}
