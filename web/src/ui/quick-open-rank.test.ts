import { describe, expect, it } from 'vitest';
import { candidateList, matchSubsequence, rankCandidates, relativePath } from './quick-open-rank';

const names = (results: ReturnType<typeof rankCandidates>) => results.map((r) => r.item.relative);

describe('quick open ranking', () => {
  it('scores a match by the characters it skips', () => {
    expect(matchSubsequence([...'rd'], [...'readme.md'])).toEqual({ score: 2, positions: [0, 3] });
    expect(matchSubsequence([...'rd'], [...'record.md'])).toEqual({ score: 4, positions: [0, 5] });
    expect(matchSubsequence([...'zz'], [...'readme.md'])).toBeNull();
  });

  it('puts name hits by score and length before path hits', () => {
    const items = candidateList('/r', ['/r/record.md', '/r/docs/notes.md', '/r/readme.md', '/r/rd.md', '/r/x/rdx.md'], []);
    expect(names(rankCandidates('rd', items))).toEqual(['rd.md', 'x/rdx.md', 'readme.md', 'record.md']);
    expect(names(rankCandidates('dn', items))).toEqual(['docs/notes.md']);
    expect(rankCandidates('dn', items)[0].nameMatch).toBeNull();
    expect(rankCandidates('rd', items)[0].nameMatch).toEqual({ score: 0, positions: [0, 1] });
  });

  it('counts characters, not code units, in names with emoji', () => {
    const items = candidateList('/r', ['/r/😀😀 plan.md', '/r/plan.md'], []);
    const [first, second] = rankCandidates('😀p', items);
    expect(first.item.name).toBe('😀😀 plan.md');
    expect(first.nameMatch).toEqual({ score: 2, positions: [0, 3] });
    expect(second).toBeUndefined();
    expect(rankCandidates('pl', items).map((r) => [r.item.name, r.nameMatch?.score])).toEqual([['plan.md', 0], ['😀😀 plan.md', 3]]);
  });

  it('ignores letter case and blanks at the ends, but not inside', () => {
    const items = candidateList('/r', ['/r/My Notes.md', '/r/mynotes.md'], []);
    expect(names(rankCandidates('  MY N ', items))).toEqual(['My Notes.md']);
    expect(names(rankCandidates('myn', items))).toEqual(['mynotes.md', 'My Notes.md']);
  });

  it('lists recent files first, then the folder by natural order, each once, at most 100', () => {
    const files = Array.from({ length: 150 }, (_, i) => `/r/file${i}.md`);
    const items = candidateList('/r', files, ['/elsewhere/old.md', '/r/file7.md']);
    expect(items.slice(0, 4).map((i) => i.relative)).toEqual(['/elsewhere/old.md', 'file7.md', 'file0.md', 'file1.md']);
    expect(items.filter((i) => i.path === '/r/file7.md')).toHaveLength(1);
    expect(items.findIndex((i) => i.relative === 'file2.md')).toBeLessThan(items.findIndex((i) => i.relative === 'file10.md'));
    expect(rankCandidates('', items)).toHaveLength(100);
    expect(rankCandidates('file', items)).toHaveLength(100);
  });

  it.each([
    [null, '/r/a.md', '/r/a.md'],
    ['/r', '/r/d/a.md', 'd/a.md'],
    ['/r/', '/r/a.md', 'a.md'],
    ['/r', '/rx/a.md', '/rx/a.md'],
    ['/R', '/r/a.md', '/r/a.md'],
    ['/', '/a.md', '/a.md'],
  ])('relativePath(%j, %j) is %j', (root, path, result) => {
    expect(relativePath(root, path)).toBe(result);
  });
});
