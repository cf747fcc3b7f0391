import { describe, expect, it, vi } from 'vitest';
import { createFolderHost, expectPath, isFolderEntry, type FolderHost } from './folder-host';
import { isValidFileName } from './names';
import { documentFolder, Workspace } from './workspace';

function fakeHost(overrides: Partial<FolderHost> = {}): FolderHost {
  return {
    pickFolder: vi.fn(async () => null),
    setRoot: vi.fn(async (path: string) => path.replace(/(.)\/+$/, '$1')),
    list: vi.fn(async () => ({ entries: [], more: false })),
    listFiles: vi.fn(async () => ({ files: ['/r/a.md'], more: false })),
    createFile: vi.fn(async (dir: string, name: string) => `${dir}/${name}`),
    createFolder: vi.fn(async (dir: string, name: string) => `${dir}/${name}`),
    rename: vi.fn(async () => '/r/b.md'),
    trash: vi.fn(async () => {}),
    ...overrides,
  };
}

function workspace(host: FolderHost, accepted: string[] = []) {
  const errors: string[] = [];
  const ws = new Workspace({ host, showError: (t) => errors.push(t), acceptsPath: (p) => accepted.includes(p) });
  const roots: string[] = [];
  ws.onRootChange((r) => roots.push(r));
  return { ws, errors, roots };
}

describe('workspace', () => {
  it('opens the folder of the first document only', async () => {
    const { ws, roots } = workspace(fakeHost());
    await expect(ws.documentOpened('/notes/a.md')).resolves.toBe(true);
    await expect(ws.documentOpened('/other/b.md')).resolves.toBe(false);
    expect(roots).toEqual(['/notes']);
    const root = workspace(fakeHost());
    await root.ws.documentOpened('/b.md');
    expect(root.roots).toEqual(['/']);
  });

  it('lets a folder the user opened win over a document folder asked for before', async () => {
    let release: () => void = () => {};
    const host = fakeHost({
      setRoot: vi.fn((path: string) => new Promise<string>((resolve) => (release = () => resolve(path)))),
    });
    const { ws, roots } = workspace(host, ['/chosen']);
    const opened = ws.openFolder('/chosen');
    const fromDocument = ws.setRoot('/docs', true);
    await Promise.resolve();
    release();
    await expect(opened).resolves.toBe(true);
    await expect(fromDocument).resolves.toBe(false);
    expect(roots).toEqual(['/chosen']);
  });

  it('opens a named folder only when it was opened recently or handed to the window', async () => {
    const host = fakeHost();
    const { ws, errors, roots } = workspace(host, ['/recent']);
    await expect(ws.openFolder('/Recent')).resolves.toBe(false);
    expect(errors).toEqual(['Could not open the folder /Recent: choose it with File › Open Folder….']);
    await expect(ws.openFolder('/recent')).resolves.toBe(true);
    await expect(ws.openFolder('/recent')).resolves.toBe(true);
    expect(roots).toEqual(['/recent']);  // the same root again notifies nobody
    await expect(ws.openFolder()).resolves.toBe(false);  // the dialog was cancelled
    expect(ws.root()).toBe('/recent');
  });

  it('shows the native refusal with the folder name and keeps the root', async () => {
    const host = fakeHost({ setRoot: vi.fn(async () => Promise.reject('Not a folder')) });
    const { ws, errors, roots } = workspace(host);
    await expect(ws.setRoot('/a/file.md')).resolves.toBe(false);
    expect(errors).toEqual(['Could not open the folder file.md: Not a folder']);
    expect(roots).toEqual([]);
    await expect(ws.listFiles(['md'])).resolves.toEqual({ files: [], more: false });
    expect(host.listFiles).not.toHaveBeenCalled();
  });

  it('keeps notifying after a listener fails', async () => {
    const { ws, roots } = workspace(fakeHost());
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    ws.onRootChange(() => {
      throw new Error('boom');
    });
    const late: string[] = [];
    ws.onRootChange((r) => late.push(r));
    await ws.setRoot('/r');
    expect(roots).toEqual(['/r']);
    expect(late).toEqual(['/r']);
    expect(spy).toHaveBeenCalledWith('A folder listener failed', expect.any(Error));
    spy.mockRestore();
  });

  it.each([
    ['', false], ['a:b', false], ['end.', false], ['end ', false], ['CON', false], ['con.txt', false], ['LPT¹.md', false],
    ['nul .md', false], ['a/b', false], ['a\\b', false], ['tab\there', false], ['x'.repeat(256), false], ['é'.repeat(128), false],
    ['CONFIG.md', true], ['a.b.c', true], ['x'.repeat(255), true], ['Ünïcode 😀.md', true],
  ])('isValidFileName(%j) is %j', (name, result) => {
    expect(isValidFileName(name)).toBe(result);
  });

  it.each([['/notes/a.md', '/notes'], ['/b.md', '/'], ['b.md', null], ['/a\\b.md', '/']])('documentFolder(%j) is %j', (path, folder) => {
    expect(documentFolder(path)).toBe(folder);
  });
});

describe('folder host', () => {
  it('passes the commands and checks their answers', async () => {
    const answers: Record<string, unknown> = {
      set_folder_root: '/r',
      list_folder: { entries: [{ name: 'a.md', path: '/r/a.md', kind: 'file' }, { name: 1 }, { name: 'x', path: '/r/x', kind: 'link' }], more: true },
      list_files: { files: ['/r/a.md', 3], more: true },
      create_file: 42,
      rename_path: '/r/b.md',
      trash_path: null,
    };
    const invoke = vi.fn(async (command: string, _args: Record<string, unknown>) => answers[command]);
    const host = createFolderHost({ invoke, openFolderDialog: async () => '/picked' });
    await expect(host.setRoot('/r/')).resolves.toBe('/r');
    await expect(host.list('/r')).resolves.toEqual({ entries: [{ name: 'a.md', path: '/r/a.md', kind: 'file' }], more: true });
    const extensions = ['md'];
    await expect(host.listFiles(extensions)).resolves.toEqual({ files: ['/r/a.md'], more: true });
    await expect(host.createFile('/r', 'n.md')).rejects.toThrow('create_file did not return a path.');
    await expect(host.rename('/r/a.md', 'b.md')).resolves.toBe('/r/b.md');
    await expect(host.trash('/r/b.md')).resolves.toBeUndefined();
    await expect(host.pickFolder()).resolves.toBe('/picked');
    expect(invoke).toHaveBeenCalledWith('rename_path', { path: '/r/a.md', newName: 'b.md' });
    expect(invoke.mock.calls.find((c) => c[0] === 'list_files')?.[1]).toEqual({ extensions: ['md'] });
    expect(isFolderEntry({ name: 'a', path: '/a', kind: 'folder' })).toBe(true);
    expect(() => expectPath(null, 'set_folder_root')).toThrow('set_folder_root did not return a path.');
  });
});
