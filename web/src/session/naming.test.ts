import { describe, expect, it } from 'vitest';
import { baseName, samePath } from '../files/names';
import { copyName, parseFileStat, sameStat, windowTitle } from './naming';

describe('naming', () => {
  it.each([
    ['/home/me/notes.md', 'notes.md'],
    ['notes.md', 'notes.md'],
    ['/home/me/', ''],
    ['/home/me/back\\slash.md', 'back\\slash.md'],
  ])('baseName of %j is %j', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ['/d/notes.md', '/d/notes - Copy.md'],
    ['/d/archive.tar.gz', '/d/archive.tar - Copy.gz'],
    ['/d/.profile', '/d/.profile - Copy'],
    ['/d/README', '/d/README - Copy'],
    ['/d.old/README', '/d.old/README - Copy'],
  ])('copyName of %j is %j', (path, copy) => {
    expect(copyName(path)).toBe(copy);
  });

  it.each([
    ['/d/a.md', '/d/a.md', true],
    ['/d/A.md', '/d/a.md', false],
    ['/d\\a.md', '/d/a.md', false],
  ])('samePath(%j, %j) is %s', (a, b, same) => {
    expect(samePath(a, b)).toBe(same);
  });

  it.each([
    ['notes.md', false, 'notes.md - Scribbet'],
    ['notes.md', true, '*notes.md - Scribbet'],
    ['Untitled', true, '*Untitled - Scribbet'],
  ])('windowTitle(%j, %s) is %j', (name, dirty, title) => {
    expect(windowTitle(name, dirty)).toBe(title);
  });

  it.each([
    [{ modifiedMs: 5, size: 0 }, { modifiedMs: 5, size: 0 }],
    [{ modifiedMs: 5, size: '1' }, null],
    [{ size: 1 }, null],
    [null, null],
    ['{"modifiedMs":1,"size":1}', null],
    [{ modifiedMs: 5, size: 1, stamp: 'a:1' }, { modifiedMs: 5, size: 1, stamp: 'a:1' }],
    [{ modifiedMs: 5, size: 1, stamp: 7 }, { modifiedMs: 5, size: 1 }],
  ])('parseFileStat(%j) is %j', (value, stat) => {
    expect(parseFileStat(value)).toStrictEqual(stat);
  });

  it.each([
    [{ modifiedMs: 5, size: 1 }, { modifiedMs: 5, size: 1 }, true],
    [{ modifiedMs: 5, size: 1, stamp: 'a' }, { modifiedMs: 5, size: 1, stamp: 'a' }, true],
    [{ modifiedMs: 5, size: 1, stamp: 'a' }, { modifiedMs: 5, size: 1, stamp: 'b' }, false],
    [{ modifiedMs: 5, size: 1, stamp: 'a' }, { modifiedMs: 5, size: 1 }, true],
    [{ modifiedMs: 5, size: 1, stamp: 'a' }, { modifiedMs: 6, size: 1, stamp: 'a' }, false],
    [{ modifiedMs: 5, size: 1 }, { modifiedMs: 5, size: 2 }, false],
    // the content's hash, where the times cannot tell a change
    [{ modifiedMs: 5, size: 1, stamp: 'a|h1' }, { modifiedMs: 5, size: 1, stamp: 'a|h1' }, true],
    [{ modifiedMs: 5, size: 1, stamp: 'a|h1' }, { modifiedMs: 5, size: 1, stamp: 'a|h2' }, false],
    [{ modifiedMs: 5, size: 1, stamp: 'a|h1' }, { modifiedMs: 5, size: 1, stamp: 'a' }, true],
    [{ modifiedMs: 5, size: 1, stamp: 'a|h1' }, { modifiedMs: 5, size: 1, stamp: 'b|h1' }, false],
  ])('sameStat(%j, %j) is %s', (a, b, same) => {
    expect(sameStat(a, b)).toBe(same);
    expect(sameStat(b, a)).toBe(same);
  });
});
