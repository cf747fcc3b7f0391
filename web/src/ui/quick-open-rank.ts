// The ranking of quick open: an in-order character match, scored by the characters it skips,
// matches in the file name before matches only in the relative path.

import { baseName, samePath } from '../files/names';
import { lexicalKey, nameCollator } from './tree-paths';

export const resultLimit = 100;

/** One candidate, with its lower-cased texts computed once. */
export interface QuickOpenItem {
  path: string;
  name: string;
  relative: string;
  lowerName: string;
  lowerRelative: string;
  /** Whether either text holds characters beyond the 16-bit range, where code units and characters differ. */
  astral: boolean;
}

export interface Match {
  score: number;
  positions: number[];
}

export interface RankedResult {
  item: QuickOpenItem;
  nameMatch: Match | null;
}

const surrogate = /[\uD800-\uDFFF]/;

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

/** The score of an in-order match of `query` in `text` (both without surrogates), or -1. */
function scoreOf(query: string, text: string): number {
  let start = 0;
  let score = 0;
  for (let i = 0; i < query.length; i += 1) {
    const at = text.indexOf(query[i], start);
    if (at < 0) return -1;
    score += at - start;
    start = at + 1;
  }
  return score;
}

/** The score of a match counted in characters; -1 when there is none. */
function score(query: string, queryChars: readonly string[], text: string, astral: boolean): number {
  if (!astral) return scoreOf(query, text);
  return matchSubsequence(queryChars, Array.from(text))?.score ?? -1;
}

/**
 * Ranks the candidates for a query: name matches before matches only in the relative path, each
 * by the characters the match skips, then by length, then by candidate order; at most `limit`.
 */
export function rankCandidates(query: string, items: readonly QuickOpenItem[], limit = resultLimit): RankedResult[] {
  const trimmed = query.trim();
  if (trimmed === '') return items.slice(0, limit).map((item) => ({ item, nameMatch: null }));
  const queryChars = Array.from(trimmed).map((ch) => ch.toLowerCase());
  const q = queryChars.join('');
  const queryAstral = surrogate.test(q);
  type Hit = { item: QuickOpenItem; score: number; length: number; order: number };
  const nameHits: Hit[] = [];
  const pathHits: Hit[] = [];
  for (let order = 0; order < items.length; order += 1) {
    const item = items[order];
    const astral = queryAstral || item.astral;
    const byName = score(q, queryChars, item.lowerName, astral);
    if (byName >= 0) {
      nameHits.push({ item, score: byName, length: item.name.length, order });
      continue;
    }
    const byPath = score(q, queryChars, item.lowerRelative, astral);
    if (byPath >= 0) pathHits.push({ item, score: byPath, length: item.relative.length, order });
  }
  const byRank = (a: Hit, b: Hit) => a.score - b.score || a.length - b.length || a.order - b.order;
  nameHits.sort(byRank);
  const shownNames = nameHits.slice(0, limit).map((h) => ({
    item: h.item,
    nameMatch: matchSubsequence(queryChars, Array.from(h.item.lowerName)),
  }));
  if (shownNames.length >= limit) return shownNames;
  pathHits.sort(byRank);
  return [...shownNames, ...pathHits.slice(0, limit - shownNames.length).map((h) => ({ item: h.item, nameMatch: null }))];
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
  const lowerName = name.toLowerCase();
  const lowerRelative = relative.toLowerCase();
  return { path, name, relative, lowerName, lowerRelative, astral: surrogate.test(lowerName) || surrogate.test(lowerRelative) };
}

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
  const collator = nameCollator();
  folderItems.sort((a, b) => collator.compare(a.relative, b.relative));
  for (const item of folderItems) add(item);
  return out;
}
