import type { Fragment, Node as ProseNode } from '@milkdown/kit/prose/model';
import { markKind } from '../core/mark-transitions';

// What a block shows, as against its loaded text: the shown characters, the change an edit made to
// them, the text an edit typed, and where shown characters stand in the loaded text.

/** What an inline leaf (an image, a line break) counts as when a block's text is compared. */
export const LEAF = '\ufffc';

/**
 * The characters inline content shows, as its Markdown spells them: a line break for a soft one, a
 * placeholder for any other inline node (its source is skipped over).
 */
export function shownCharacters(content: Fragment): string {
  let shown = '';
  content.forEach((node) => {
    if (node.isText) shown += node.text;
    else shown += node.type.name === 'hardbreak' && node.attrs['isInline'] ? '\n' : LEAF;
  });
  return shown;
}

/** A block's shown text before and after an edit, and the first place they differ. */
export function shownChange(base: ProseNode, cur: ProseNode): { was: string; now: string; first: number } {
  const was = base.content.textBetween(0, base.content.size, undefined, LEAF);
  const now = cur.content.textBetween(0, cur.content.size, undefined, LEAF);
  let first = 0;
  while (first < was.length && was[first] === now[first]) first++;
  return { was, now, first };
}

/** Whether every character of `part` stands in `whole`, in the same order. */
export function keptInOrder(part: string, whole: string): boolean {
  let at = 0;
  for (const char of whole) if (at < part.length && part[at] === char) at++;
  return at === part.length;
}

/** Whether a shown character stands for a character of the source (a line break may show as a blank). */
export function matchesShown(char: string, raw: string): boolean {
  return char === raw || (char === ' ' && raw === '\n') || (char === '\n' && raw === ' ');
}

/**
 * The offset in `text` right after the first `count` characters of `shown`, each taken at its
 * earliest place in [from, to) (markup between them skipped); null when they are not all there.
 */
export function afterShown(shown: string, count: number, text: string, from: number, to: number): number | null {
  let after = from;
  for (let i = 0; i < count; i++) {
    const char = shown[i]!;
    if (char === LEAF) continue;
    while (after < to && !matchesShown(char, text[after]!)) after++;
    if (after >= to) return null;
    after++;
  }
  return after;
}

/** Text typed into a block's content: the characters it gained at one place, and that place. */
export interface Typed {
  at: number;
  text: string;
}

/**
 * The text `cur` gained over `base` at one place, whatever became of the marks around it (a letter
 * may make delimiters beside it literal); null when the edit is anything else. Among equal
 * characters the place is where the nodes part, when everything else is unchanged, else where the
 * shown characters part.
 */
export function typedText(base: Fragment, cur: Fragment): Typed | null {
  const was = base.textBetween(0, base.size, undefined, LEAF);
  const now = cur.textBetween(0, cur.size, undefined, LEAF);
  const size = now.length - was.length;
  if (size <= 0) return null;
  let at = 0;
  while (at < was.length && was[at] === now[at]) at++;
  const parted = base.findDiffStart(cur);
  if (parted !== null && parted < at && cur.cut(0, parted).eq(base.cut(0, parted)) && cur.cut(parted + size).eq(base.cut(parted))) at = parted;
  const text = now.slice(at, at + size);
  if (text.includes(LEAF) || was.slice(at) !== now.slice(at + size)) return null;
  return { at, text };
}

/** Whether the inline content on both sides of a position carries one mark that the writer writes delimiters for. */
export function sharesWrittenMark(content: Fragment, pos: number): boolean {
  if (pos <= 0 || pos >= content.size) return false;
  let index = 0;
  let offset = 0;
  while (offset + content.child(index).nodeSize <= pos) offset += content.child(index++).nodeSize;
  const after = content.child(index);
  const before = offset === pos ? content.child(index - 1) : after;
  return after.marks.some((mark) => markKind(mark, after) !== 'none' && markKind(mark, before) !== 'none' && mark.isInSet(before.marks));
}

/** The base content's character at a position as context: itself when plain and not white space, else "x". */
export function contextChar(block: ProseNode, pos: number): string {
  let found = 'x';
  let offset = 0;
  block.forEach((node) => {
    const size = node.nodeSize;
    if (pos >= offset && pos < offset + size && node.isText && node.marks.length === 0) {
      const ch = (node.text ?? '')[pos - offset] ?? '';
      if (ch !== '' && !/\s/.test(ch)) found = ch;
    }
    offset += size;
  });
  return found;
}

export function isLineBreak(node: ProseNode): boolean {
  return node.type.name === 'hardbreak';
}

/** The plain text between the n-th line break of a content (soft or hard) and the next; null without both, or where it holds more than text. */
export function lineAfterBreaks(content: Fragment, n: number): string | null {
  let breaks = 0;
  let line = '';
  let ended = false;
  let plain = true;
  content.forEach((node) => {
    if (ended) return;
    if (isLineBreak(node)) {
      breaks++;
      if (breaks === n + 1) ended = true;
    } else if (breaks === n) {
      if (node.isText) line += node.text ?? '';
      else plain = false;
    }
  });
  return ended && plain ? line : null;
}
