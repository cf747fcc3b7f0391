// The ranking of quick open: an in-order character match, scored by the characters it skips,
// matches in the file name before matches only in the relative path.

import { baseName, samePath } from '../session/naming';
import { lexicalKey } from './tree-paths';

export const resultLimit = 100;

/** One candidate, with its lower-cased characters computed once. */
export interface QuickOpenItem {
  path: string;
  name: string;
  relative: string;
  lowerName: string[];
  lowerRelative: string[];
}

export interface Match {
  score: number;
  positions: number[];
}

export interface RankedResult {
  item: QuickOpenItem;
  nameMatch: Match | null;
}

const lowerChars = (text: string) => Array.from(text.toLowerCase());

/** Each query character at its first occurrence after the previous one; the score counts the skipped characters. */
export function matchSubsequence(query: readonly string[], text: readonly string[]): Match | null {
  let start = 0;
  let score = 0;
  const positions: number[] = [];
  for (const ch of query) {
    const at = text.indexOf(ch, start);
    if (at < 0) return null;
    score += at - start;
    positions.push(at);
    start = at + 1;
  }
  return { score, positions };
}

export function rankCandidates(query: string, items: readonly QuickOpenItem[], limit = resultLimit): RankedResult[] {
  const trimmed = query.trim();
  if (trimmed === '') return items.slice(0, limit).map((item) => ({ item, nameMatch: null }));
  const q = Array.from(trimmed).map((ch) => ch.toLowerCase());
  type Hit = { item: QuickOpenItem; match: Match; length: number; order: number };
  const nameHits: Hit[] = [];
  const pathHits: Hit[] = [];
  items.forEach((item, order) => {
    const name = matchSubsequence(q, item.lowerName);
    if (name) {
      nameHits.push({ item, match: name, length: item.name.length, order });
      return;
    }
    const path = matchSubsequence(q, item.lowerRelative);
    if (path) pathHits.push({ item, match: path, length: item.relative.length, order });
  });
  const byRank = (a: Hit, b: Hit) => a.match.score - b.match.score || a.length - b.length || a.order - b.order;
  nameHits.sort(byRank);
  pathHits.sort(byRank);
  return [
    ...nameHits.map((h) => ({ item: h.item, nameMatch: h.match })),
    ...pathHits.map((h) => ({ item: h.item, nameMatch: null })),
  ].slice(0, limit);
}

/** The path relative to the root, or the whole path when it is not inside it. */
export function relativePath(root: string | null, path: string): string {
  if (root === null) return path;
  const base = root.replace(/\/+$/, '');
  if (base === '' || path[base.length] !== '/' || !samePath(path.slice(0, base.length), base)) return path;
  return path.slice(base.length + 1);
}

function makeItem(root: string | null, path: string): QuickOpenItem {
  const name = baseName(path);
  const relative = relativePath(root, path);
  return { path, name, relative, lowerName: lowerChars(name), lowerRelative: lowerChars(relative) };
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** The recent files in list order, then the folder's files by relative path; each path once. */
export function candidateList(root: string | null, files: readonly string[], recent: readonly string[]): QuickOpenItem[] {
  const seen = new Set<string>();
  const out: QuickOpenItem[] = [];
  const add = (item: QuickOpenItem) => {
    const key = lexicalKey(item.path);
    if (seen.has(key)) return;
    seen.add(key);
    out.push(item);
  };
  for (const path of recent) add(makeItem(root, path));
  const folderItems = files.map((path) => makeItem(root, path));
  folderItems.sort((a, b) => collator.compare(a.relative, b.relative));
  for (const item of folderItems) add(item);
  return out;
}
