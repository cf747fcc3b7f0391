import type { Fragment, Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../core/equality';

// Pairs the blocks of two child lists as unchanged, changed, deleted and inserted.

export type BlockChange =
  | { kind: 'same'; base: number; cur: number }
  | { kind: 'changed'; base: number; cur: number }
  | { kind: 'deleted'; base: number }
  | { kind: 'inserted'; cur: number };

/** Largest alignment table (base count times current count). */
export const MAX_ALIGN_CELLS = 4_000_000;
const MAX_SIMILAR_CHILDREN = 20;
const SIMILAR_DEPTH = 4;

type Test = (a: ProseNode, b: ProseNode) => boolean;

function isEmptyTextBlock(node: ProseNode): boolean {
  return node.isTextblock && node.content.size === 0;
}

function exactlyOneEmpty(a: ProseNode, b: ProseNode): boolean {
  return isEmptyTextBlock(a) !== isEmptyTextBlock(b);
}

/** Same type, a container, and some child is the very same object in both. */
export function sharesChild(base: ProseNode, cur: ProseNode): boolean {
  if (base.type.name !== cur.type.name || base.isLeaf || base.isTextblock || base.childCount === 0) return false;
  const kids = new Set<ProseNode>();
  base.forEach((child) => kids.add(child));
  let shared = false;
  cur.forEach((child) => {
    if (kids.has(child)) shared = true;
  });
  return shared;
}

type Memo = Map<ProseNode, Map<ProseNode, boolean>>;

/** Whether two blocks look like versions of one another. */
export function similarBlocks(x: ProseNode, y: ProseNode, memo: Memo = new Map(), depth = SIMILAR_DEPTH): boolean {
  if (x.type.name !== y.type.name) return false;
  const known = memo.get(x)?.get(y);
  if (known !== undefined) return known;
  let result: boolean;
  if (x.isTextblock) {
    const a = x.content;
    const b = y.content;
    if (a.eq(b)) {
      result = true;
    } else {
      const start = a.findDiffStart(b) ?? Math.min(a.size, b.size);
      const ends = a.findDiffEnd(b);
      const p = start;
      let s = ends ? a.size - ends.a : 0;
      s = Math.max(0, Math.min(s, a.size - p));
      result = p + s > 0 && 2 * (p + s) >= Math.max(a.size, b.size);
    }
  } else if (x.isLeaf) {
    result = true;
  } else if (sharesChild(x, y)) {
    result = true;
  } else if (depth > 0 && x.childCount <= MAX_SIMILAR_CHILDREN && y.childCount <= MAX_SIMILAR_CHILDREN) {
    result = false;
    for (let i = 0; i < x.childCount && !result; i++) {
      for (let j = 0; j < y.childCount && !result; j++) {
        const a = x.child(i);
        const b = y.child(j);
        if (nodesEqual(a, b) || similarBlocks(a, b, memo, depth - 1)) result = true;
      }
    }
  } else {
    result = false;
  }
  let row = memo.get(x);
  if (!row) memo.set(x, (row = new Map()));
  row.set(y, result);
  return result;
}

/**
 * Strong pairs of the best alignment of two stretches: one more strong pair is worth more than
 * any number of skipped blocks; weak pairs are stepped over together.
 */
export function alignStretches(a: ProseNode[], b: ProseNode[], strong: Test, weak: Test): Array<[number, number]> {
  const c = a.length;
  const l = b.length;
  if (c === 0 || l === 0 || c * l > MAX_ALIGN_CELLS) return [];
  const width = l + 1;
  const score = new Int32Array((c + 1) * width);
  const bonus = c + l + 1;
  const strongAt = new Uint8Array(c * l);
  const weakAt = new Uint8Array(c * l);
  for (let j = 0; j <= l; j++) score[c * width + j] = -(l - j);
  for (let i = 0; i <= c; i++) score[i * width + l] = -(c - i);
  for (let i = c - 1; i >= 0; i--) {
    for (let j = l - 1; j >= 0; j--) {
      let best = Math.max(score[(i + 1) * width + j]! - 1, score[i * width + j + 1]! - 1);
      const diagonal = score[(i + 1) * width + j + 1]!;
      if (strong(a[i]!, b[j]!)) {
        strongAt[i * l + j] = 1;
        best = Math.max(best, diagonal + bonus);
      } else if (weak(a[i]!, b[j]!)) {
        weakAt[i * l + j] = 1;
        best = Math.max(best, diagonal);
      }
      score[i * width + j] = best;
    }
  }
  const pairs: Array<[number, number]> = [];
  let i = 0;
  let j = 0;
  while (i < c && j < l) {
    const here = score[i * width + j]!;
    const diagonal = score[(i + 1) * width + j + 1]!;
    if (strongAt[i * l + j] && here === diagonal + bonus) {
      pairs.push([i, j]);
      i++;
      j++;
    } else if (weakAt[i * l + j] && here === diagonal) {
      i++;
      j++;
    } else if (here === score[(i + 1) * width + j]! - 1) {
      i++;
    } else {
      j++;
    }
  }
  return pairs;
}

interface Stretch {
  a0: number;
  a1: number;
  b0: number;
  b1: number;
}

/**
 * What a paragraph that was a heading holds after the heading's own text and a line break: the
 * line its underline became; null when the paragraph does not go on from the heading's text so, or
 * goes on past that line. A backslash that ended the heading's text is the hard break there now.
 */
export function underlineLine(heading: ProseNode, paragraph: ProseNode): Fragment | null {
  if (heading.type.name !== 'heading' || paragraph.type.name !== 'paragraph') return null;
  const size = heading.content.size;
  const startsWith = (text: Fragment, soft: boolean): boolean => {
    if (paragraph.content.size <= text.size) return false;
    const lineBreak = paragraph.content.cut(text.size, text.size + 1).firstChild;
    return paragraph.content.cut(0, text.size).eq(text) && lineBreak?.type.name === 'hardbreak' && lineBreak.attrs['isInline'] === soft;
  };
  const ownText = startsWith(heading.content, true) ? heading.content : null;
  const backslash = heading.content.lastChild?.text?.endsWith('\\') ? heading.content.cut(0, size - 1) : null;
  const text = ownText ?? (backslash && startsWith(backslash, false) ? backslash : null);
  if (!text || paragraph.content.size <= text.size + 1) return null;
  // A paragraph that reads on past that line took in the paragraph after the heading: it is that one's.
  const line = paragraph.content.cut(text.size + 1);
  let more = false;
  line.forEach((node) => {
    if (node.type.name === 'hardbreak') more = true;
  });
  return more ? null : line;
}

/**
 * The plain text a paragraph that was a heading holds before the heading's own text: what its "#"
 * run became when typed into; null when the paragraph does not end with the heading's text so.
 */
export function prefixText(heading: ProseNode, paragraph: ProseNode): string | null {
  const size = heading.content.size;
  const extra = paragraph.content.size - size;
  if (heading.type.name !== 'heading' || paragraph.type.name !== 'paragraph' || size === 0 || extra <= 0) return null;
  if (!paragraph.content.cut(extra).eq(heading.content)) return null;
  let plain = true;
  paragraph.content.cut(0, extra).forEach((node) => {
    if (!node.isText || node.marks.length > 0) plain = false;
  });
  return plain ? paragraph.textBetween(0, extra) : null;
}

/** Pairs a stretch in three layers, each inside the gaps the layer before left. */
function finePairs(base: ProseNode[], cur: ProseNode[], s: Stretch, itemMode: boolean, memo: Memo): BlockChange[] {
  // A heading whose underline became a line of text is the paragraph it turned into.
  const third = (x: ProseNode, y: ProseNode, single: boolean, first: boolean): boolean =>
    (x.type.name === y.type.name && (single || (itemMode && first) || !exactlyOneEmpty(x, y))) || underlineLine(x, y) !== null || prefixText(x, y) !== null;
  const weakOf = (stretch: Stretch) => (x: ProseNode, y: ProseNode): boolean => {
    void stretch;
    return third(x, y, false, false);
  };
  const layers: Array<(stretch: Stretch) => Test> = [
    () => sharesChild,
    () => (x, y) => similarBlocks(x, y, memo),
    (stretch) => (x, y) => {
      const single = stretch.a1 - stretch.a0 === 1 && stretch.b1 - stretch.b0 === 1;
      const first = x === base[0] && y === cur[0];
      return third(x, y, single, first);
    },
  ];
  const pairs: Array<[number, number]> = [];
  const fill = (stretch: Stretch, layer: number): void => {
    if (layer >= layers.length || stretch.a0 >= stretch.a1 || stretch.b0 >= stretch.b1) return;
    const found = alignStretches(
      base.slice(stretch.a0, stretch.a1),
      cur.slice(stretch.b0, stretch.b1),
      layers[layer]!(stretch),
      weakOf(stretch),
    );
    let a = stretch.a0;
    let b = stretch.b0;
    for (const [i, j] of found) {
      fill({ a0: a, a1: stretch.a0 + i, b0: b, b1: stretch.b0 + j }, layer + 1);
      pairs.push([stretch.a0 + i, stretch.b0 + j]);
      a = stretch.a0 + i + 1;
      b = stretch.b0 + j + 1;
    }
    fill({ a0: a, a1: stretch.a1, b0: b, b1: stretch.b1 }, layer + 1);
  };
  fill(s, 0);
  pairs.sort((x, y) => x[0] - y[0]);
  const out: BlockChange[] = [];
  let a = s.a0;
  let b = s.b0;
  const gap = (toA: number, toB: number): void => {
    for (; a < toA; a++) out.push({ kind: 'deleted', base: a });
    for (; b < toB; b++) out.push({ kind: 'inserted', cur: b });
  };
  for (const [i, j] of pairs) {
    gap(i, j);
    out.push({ kind: 'changed', base: i, cur: j });
    a = i + 1;
    b = j + 1;
  }
  gap(s.a1, s.b1);
  return out;
}

/** Pairs base blocks with current blocks, in document order. */
export function diffBlocks(base: ProseNode[], cur: ProseNode[], itemMode = false): BlockChange[] {
  const head: BlockChange[] = [];
  let h = 0;
  while (h < base.length && h < cur.length && nodesEqual(base[h]!, cur[h]!)) {
    head.push({ kind: 'same', base: h, cur: h });
    h++;
  }
  let t = 0;
  while (t < base.length - h && t < cur.length - h && nodesEqual(base[base.length - 1 - t]!, cur[cur.length - 1 - t]!)) t++;
  const aEnd = base.length - t;
  const bEnd = cur.length - t;

  // Identity anchors: unchanged nodes keep their objects across edits.
  const indexOf = new Map<ProseNode, number>();
  for (let i = h; i < aEnd; i++) indexOf.set(base[i]!, i);
  const anchors: Array<[number, number]> = [];
  let lastA = h - 1;
  for (let j = h; j < bEnd; j++) {
    const i = indexOf.get(cur[j]!);
    if (i !== undefined && i > lastA) {
      anchors.push([i, j]);
      lastA = i;
    }
  }

  const memo: Memo = new Map();
  const middle: BlockChange[] = [];
  const strongEqual: Test = nodesEqual;
  const weakType: Test = (x, y) => x.type.name === y.type.name && !exactlyOneEmpty(x, y);
  let a = h;
  let b = h;
  const stretchTo = (toA: number, toB: number): void => {
    const a0 = a;
    const b0 = b;
    const pairs = alignStretches(base.slice(a0, toA), cur.slice(b0, toB), strongEqual, weakType);
    for (const [i, j] of pairs) {
      middle.push(...finePairs(base, cur, { a0: a, a1: a0 + i, b0: b, b1: b0 + j }, itemMode, memo));
      middle.push({ kind: 'same', base: a0 + i, cur: b0 + j });
      a = a0 + i + 1;
      b = b0 + j + 1;
    }
    middle.push(...finePairs(base, cur, { a0: a, a1: toA, b0: b, b1: toB }, itemMode, memo));
    a = toA;
    b = toB;
  };
  for (const [i, j] of anchors) {
    stretchTo(i, j);
    middle.push({ kind: 'same', base: i, cur: j });
    a = i + 1;
    b = j + 1;
  }
  stretchTo(aEnd, bEnd);

  const tail: BlockChange[] = [];
  for (let k = 0; k < t; k++) tail.push({ kind: 'same', base: aEnd + k, cur: bEnd + k });
  return [...head, ...middle, ...tail];
}
