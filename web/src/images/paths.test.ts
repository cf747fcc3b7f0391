import { describe, expect, it } from 'vitest';
import { joinPath, lastName, parentFolder, parseAbsolutePath, relativeTo, sameFolder, slashPath, stripExtension } from './paths';

describe('absolute paths', () => {
  it.each([
    ['/a//b/./c/../d', { root: '/', names: ['a', 'b', 'd'], separator: '/' }],
    ['/a\\b/c', { root: '/', names: ['a\\b', 'c'], separator: '/' }],
    ['/..', { root: '/', names: [], separator: '/' }],
    ['c:\\Notes\\.\\x\\..\\day.md', { root: 'C:', names: ['Notes', 'day.md'], separator: '\\' }],
    ['D:/a/b', { root: 'D:', names: ['a', 'b'], separator: '/' }],
    ['//server/share', null],
    ['notes/a.md', null],
    ['C:relative', null],
  ])('%s parses as %j', (text, parsed) => {
    expect(parseAbsolutePath(text)).toEqual(parsed);
  });

  it.each([
    ['relativeTo', relativeTo('/home/me/notes', '/home/me/pics/a b.png'), '../pics/a b.png'],
    ['relativeTo below', relativeTo('/home/me/notes', '/home/me/notes/assets/a.png'), 'assets/a.png'],
    ['relativeTo itself', relativeTo('/home/me/notes', '/home/me/notes'), ''],
    ['relativeTo is exact under /', relativeTo('/home/Me', '/home/me/a.png'), '../me/a.png'],
    ['relativeTo folds a drive', relativeTo('C:\\Notes', 'c:/notes/a.png'), 'a.png'],
    ['relativeTo other drive', relativeTo('C:\\Notes', 'D:\\a.png'), null],
    ['relativeTo other root', relativeTo('/home', 'C:\\a.png'), null],
    ['joinPath', joinPath('/home/me/notes', '../images/./x'), '/home/me/images/x'],
    ['joinPath keeps a backslash in a name', joinPath('/home/me', 'a\\b'), '/home/me/a\\b'],
    ['joinPath on a drive', joinPath('C:\\Notes', 'assets/x'), 'C:\\Notes\\assets\\x'],
    ['parentFolder', parentFolder('/home/me/a.md'), '/home/me'],
    ['parentFolder of the root', parentFolder('/'), null],
    ['slashPath', slashPath('c:\\Notes\\a.png'), 'C:/Notes/a.png'],
    ['slashPath of a relative text', slashPath('a\\b.png'), 'a/b.png'],
    ['lastName', lastName('/home/me/a\\b.png'), 'a\\b.png'],
    ['lastName on a drive', lastName('C:\\Notes\\a.png'), 'a.png'],
    ['stripExtension', stripExtension('a.tar.gz'), 'a.tar'],
    ['stripExtension of a dot name', stripExtension('.hidden'), '.hidden'],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });

  it('compares folders exactly under "/" and without case on a drive', () => {
    expect(sameFolder('/home/me/pics/', '/home/me/./pics')).toBe(true);
    expect(sameFolder('/home/me/Pics', '/home/me/pics')).toBe(false);
    expect(sameFolder('C:\\Pics', 'c:/pics')).toBe(true);
    expect(sameFolder('/a', 'a')).toBe(false);
  });
});
