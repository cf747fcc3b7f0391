import { describe, expect, it, vi } from 'vitest';
import { RecentLists, recentLimit, withFront } from './recent-lists';
import type { DocumentEvent } from './session';

describe('adding to a recent list', () => {
  const twenty = Array.from({ length: recentLimit }, (_, i) => `/n/${i}.md`);
  it.each([
    ['goes to the front', ['/n/a.md'], '/n/b.md', ['/n/b.md', '/n/a.md']],
    ['moves an equal entry to the front', ['/n/a.md', '/n/b.md'], '/n/b.md', ['/n/b.md', '/n/a.md']],
    ['cuts the list to 20', twenty, '/n/new.md', ['/n/new.md', ...twenty.slice(0, 19)]],
    ['leaves an empty path out', ['/n/a.md'], '', ['/n/a.md']],
    ['leaves a path over 1,024 characters out', ['/n/a.md'], `/${'x'.repeat(1024)}`, ['/n/a.md']],
    ['keeps paths that differ in case apart', ['/n/A.md'], '/n/a.md', ['/n/a.md', '/n/A.md']],
  ])('%s', (_name, list, path, expected) => {
    expect(withFront(list, path)).toEqual(expected);
  });
});

function setup(stored: { recentFiles: string[]; recentFolders: string[] }, currentPath: string | null = null) {
  let settings = { ...stored };
  const subscribers: ((s: typeof settings) => void)[] = [];
  const documentListeners: ((event: DocumentEvent) => void)[] = [];
  const store = {
    current: () => settings,
    subscribe: (listener: (s: typeof settings) => void) => subscribers.push(listener),
    update: vi.fn(async (patch: Partial<typeof settings>) => {
      settings = { ...settings, ...patch };
      subscribers.forEach((listener) => listener(settings));
    }),
  };
  const messages: string[] = [];
  const opener = { open: vi.fn(async () => true) };
  const stat = vi.fn(async (path: string) => (path.includes('gone') ? null : { modifiedMs: 1, size: 1 }));
  const lists = new RecentLists({
    settings: store,
    session: { currentPath: () => currentPath, onDocument: (listener) => documentListeners.push(listener) },
    opener,
    stat,
    showError: async (message) => void messages.push(message),
  });
  const emit = (event: DocumentEvent) => documentListeners.forEach((listener) => listener(event));
  const files = () => lists.list().filter((e) => e.kind === 'file').map((e) => e.path);
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { lists, store, emit, files, messages, opener, settled, external: (s: typeof settings) => {
    settings = s;
    subscribers.forEach((listener) => listener(s));
  } };
}

describe('the recent lists', () => {
  it('follow the documents of the window: a load goes to the front, a save of a listed file stays, a rename replaces', async () => {
    const { emit, files, store, settled } = setup({ recentFiles: ['/n/b.md', '/n/a.md'], recentFolders: [] }, '/n/a.md');
    expect(files()).toEqual(['/n/a.md', '/n/b.md']);
    emit({ kind: 'saved', path: '/n/a.md' });
    emit({ kind: 'loaded', path: '/n/b.md' });
    emit({ kind: 'saved', path: '/n/b.md' });
    expect(files()).toEqual(['/n/b.md', '/n/a.md']);
    emit({ kind: 'renamed', path: '/n/c.md' });
    expect(files()).toEqual(['/n/c.md', '/n/a.md']);
    await settled();
    expect(store.current().recentFiles).toEqual(['/n/c.md', '/n/a.md']);
  });

  it('opening a listed file that is gone removes it and says so; a path not listed is refused', async () => {
    const { lists, files, messages, opener } = setup({ recentFiles: ['/n/gone.md', '/n/a.md'], recentFolders: [] });
    expect(await lists.open('/n/gone.md')).toBe(false);
    expect(await lists.open('/n/else.md')).toBe(false);
    expect(messages).toEqual([
      'Could not open /n/gone.md: the file does not exist. It was removed from the list.',
      'Could not open /n/else.md: it is not in the recent list.',
    ]);
    expect(opener.open).not.toHaveBeenCalled();
    expect(await lists.open('/n/a.md', 'new')).toBe(true);
    expect(opener.open).toHaveBeenCalledWith('/n/a.md', 'new');
    expect(files()).toEqual(['/n/a.md']);
  });

  it('take over the lists another window stored, and clear both', async () => {
    const { lists, files, external, store, settled } = setup({ recentFiles: ['/n/a.md'], recentFolders: ['/n'] });
    external({ recentFiles: ['/n/x.md', '/n/a.md'], recentFolders: ['/n'] });
    expect(files()).toEqual(['/n/x.md', '/n/a.md']);
    await lists.clear();
    await settled();
    expect(lists.list()).toEqual([]);
    expect(store.current()).toEqual({ recentFiles: [], recentFolders: [] });
  });
});
