import { describe, expect, it, vi } from 'vitest';
import type { FolderEntry } from '../files/folder-host';
import { isMarkdownName } from '../files/names';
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

const entry = (name: string, kind: 'file' | 'folder' = 'file'): FolderEntry => ({ name, path: `/r/${name}`, kind });

describe('names the tree shows', () => {
  it('shows folders first, then Markdown files, in natural order', () => {
    const shown = visibleEntries([
      entry('b.md'), entry('A.md'), entry('img.png'), entry('.hidden.md'), entry('docs', 'folder'), entry('Archive', 'folder'),
      entry('file10.md'), entry('file2.md'), entry('Notes.MD'), entry('readme.txt'), entry('notes.md.bak'), entry('.git', 'folder'),
    ]);
    expect(shown.map((e) => e.name)).toEqual(['Archive', 'docs', 'A.md', 'b.md', 'file2.md', 'file10.md', 'Notes.MD', 'readme.txt']);
  });

  it.each([
    ['notes.md', true], ['Notes.MD', true], ['a.Rmd', true], ['.md', false], ['notes.md.bak', false], ['README', false], ['x.text', true],
  ])('isMarkdownName(%j) is %j', (name, result) => {
    expect(isMarkdownName(name)).toBe(result);
  });

  it.each([
    [['Untitled.md', 'untitled 1.md'], 'file', 'Untitled 2.md'],
    [[], 'file', 'Untitled.md'],
    [['Untitled Folder'], 'folder', 'Untitled Folder 1'],
    [['Untitled.md'], 'folder', 'Untitled Folder'],
  ] as const)('untitledName(%j, %s) is %j', (existing, kind, name) => {
    expect(untitledName(existing, kind)).toBe(name);
  });

  it.each([
    ['notes.md', 'file', 5], ['archive.tar.gz', 'file', 11], ['.profile', 'file', 8], ['README', 'file', 6], ['v1.2', 'folder', 4],
  ] as const)('renaming %j selects up to %i', (name, kind, end) => {
    expect(renameSelection(name, kind)).toEqual({ start: 0, end });
  });

  it.each([
    ['invoice\u202Edm.exe', 'invoice[U+202E]dm.exe'],
    ['\u2066a\u2069 \u200Eb\u200F \u061Cc \u202Ad\u202C', '[U+2066]a[U+2069] [U+200E]b[U+200F] [U+061C]c [U+202A]d[U+202C]'],
    ['plain ملاحظات.md', 'plain ملاحظات.md'],
  ])('shownName(%j) is %j', (name, shown) => {
    expect(shownName(name)).toBe(shown);
  });

  it.each([['/a/b/', 'b'], ['/a/b', 'b'], ['/', '/'], ['back\\slash', 'back\\slash']])('leafName(%j) is %j', (path, name) => {
    expect(leafName(path)).toBe(name);
  });
});

describe('path keys keep letter case', () => {
  it.each([
    ['/a/Docs/', '/a/Docs'], ['/', '/'], ['/a/x\\y', '/a/x\\y'],
  ])('lexicalKey(%j) is %j', (path, key) => {
    expect(lexicalKey(path)).toBe(key);
  });

  it.each([
    ['/a/docs/x.md', '/a/Docs', false],
    ['/a/Docs/x.md', '/a/Docs', true],
    ['/a/Docs', '/a/Docs/', true],
    ['/a/Docsx/y.md', '/a/Docs', false],
    ['/x', '/', true],
  ])('isWithin(%j, %j) is %j', (path, folder, result) => {
    expect(isWithin(path, folder)).toBe(result);
  });

  it.each([
    ['/a/Docs/x.md', '/a/Docs', '/a/Notes', '/a/Notes/x.md'],
    ['/a/docs/x.md', '/a/Docs', '/a/Notes', null],
    ['/a/Docs', '/a/Docs/', '/a/Notes/', '/a/Notes'],
    ['/a/Docs/in/y.md', '/a/Docs', '/a/D2', '/a/D2/in/y.md'],
  ])('movedPath(%j, %j, %j) is %j', (path, from, to, result) => {
    expect(movedPath(path, from, to)).toBe(result);
  });

  it('keeps two entries that differ only in case apart', () => {
    const shown = visibleEntries([entry('a.md'), entry('A.md')]);
    expect(new Set(shown.map((e) => lexicalKey(e.path))).size).toBe(2);
  });
});

describe('OperationCounter', () => {
  it('drops a background listing that began before an own operation or a foreground listing', () => {
    const counter = new OperationCounter();
    const background = counter.start(true);
    expect(background()).toBe(false);
    counter.ownOperation();
    expect(background()).toBe(true);
    const later = counter.start(true);
    const foreground = counter.start(false);
    expect(later()).toBe(true);
    expect(foreground()).toBe(false);
  });
});

function fakeSession(path: string | null): TreeSession & { calls: string[] } {
  const calls: string[] = [];
  const session = {
    calls,
    path,
    currentPath: () => session.path,
    whileIdle: async <T>(work: () => T | Promise<T>) => {
      calls.push('idle');
      return work();
    },
    renamed: (p: string) => {
      calls.push(`renamed ${p}`);
      session.path = p;
    },
    markMissing: () => calls.push('missing'),
    isDirty: () => false,
  };
  return session;
}

describe('operations with the session', () => {
  it.each([
    ['/a/Docs/x.md', '/a/Docs', '/a/Notes', ['idle', 'renamed /a/Notes/x.md']],
    ['/a/docs/x.md', '/a/Docs', '/a/Notes', ['idle']],
    ['/a/x.md', '/a/x.md', '/a/y.md', ['idle', 'renamed /a/y.md']],
    [null, '/a/x.md', '/a/y.md', ['idle']],
  ])('a rename with the document at %j from %j to %j tells the session %j', async (doc, from, to, calls) => {
    const session = fakeSession(doc);
    const operation = vi.fn(async () => to);
    await expect(renameWithSession(session, from, operation)).resolves.toBe(to);
    expect(session.calls).toEqual(calls);
  });

  it('marks the document missing only when it is still the one trashed', async () => {
    const same = fakeSession('/a/x.md');
    await trashWithSession(same, '/a/x.md', async () => {});
    expect(same.calls).toEqual(['idle', 'missing']);
    const other = fakeSession('/a/X.md');
    await trashWithSession(other, '/a/x.md', async () => {});
    expect(other.calls).toEqual(['idle']);
    const failed = fakeSession('/a/x.md');
    await expect(trashWithSession(failed, '/a/x.md', async () => Promise.reject(new Error('no trash')))).rejects.toThrow('no trash');
    expect(failed.calls).toEqual(['idle']);
  });
});
