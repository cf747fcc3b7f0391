import { headingIdGenerator } from '@milkdown/kit/preset/commonmark';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { emojiText } from '../../core/emoji';
import { stringAttr } from '../../core/schema-types';

// The document's headings as the table of contents, the outline and the HTML export list them.

export interface HeadingEntry {
  level: number;
  text: string;
  pos: number;
}

/** What two heading lists are compared by: level and text. */
export interface ShownHeading {
  level: number;
  text: string;
}

/**
 * A heading's text as the lists show it: text of an open source region counts, its delimiters do
 * not; an emoji gives its character; other inline nodes give nothing.
 */
export function headingNodeText(heading: ProseNode): string {
  let text = '';
  heading.forEach((child) => {
    if (child.isText) {
      if (!child.marks.some((mark) => mark.type.name === 'mdMarker')) text += child.text ?? '';
    } else if (child.type.name === 'emoji') {
      text += emojiText(stringAttr(child.attrs['name']));
    }
  });
  return text;
}

/** The headings among the document's top-level blocks, with the position just before each. */
export function collectHeadings(doc: ProseNode): HeadingEntry[] {
  const headings: HeadingEntry[] = [];
  doc.forEach((node, offset) => {
    if (node.type.name !== 'heading') return;
    const level = node.attrs['level'];
    headings.push({ level: typeof level === 'number' ? level : 1, text: headingNodeText(node), pos: offset });
  });
  return headings;
}

// The editor library's heading-id generator, read once from its slice: the editor leaves its
// per-keystroke id plug-in out, so the ids are made where they are needed (at export).
const libraryHeadingId = headingIdGenerator.key.create(new Map()).get();

/** The id the editor library gives a heading: its text in lower case, blanks turned into hyphens. */
export function headingSlug(heading: ProseNode): string {
  return libraryHeadingId(heading);
}

function sameEntry(a: ShownHeading | undefined, b: ShownHeading | undefined): boolean {
  if (!a || !b) return a === b;
  return a.level === b.level && a.text === b.text;
}

/** Same length, and the same level and text at every index. */
export function sameHeadings(a: readonly ShownHeading[], b: readonly ShownHeading[]): boolean {
  return a.length === b.length && a.every((entry, i) => sameEntry(entry, b[i]));
}

/**
 * The index in `current` of the heading that entry `index` of `shown` stands for, or -1: the same
 * index when nothing moved, else among the equal headings the one whose neighbours match best,
 * preferring the one of the same rank among its equals.
 */
export function matchHeadingIndex(shown: readonly ShownHeading[], index: number, current: readonly ShownHeading[]): number {
  const wanted = shown[index];
  if (!wanted) return -1;
  if (shown.length === current.length && sameEntry(current[index], wanted)) return index;
  const candidates: number[] = [];
  current.forEach((entry, k) => {
    if (sameEntry(entry, wanted)) candidates.push(k);
  });
  if (candidates.length === 0) return shown.length === current.length ? index : -1;
  const score = (k: number): number =>
    (sameEntry(shown[index - 1], current[k - 1]) ? 1 : 0) + (sameEntry(shown[index + 1], current[k + 1]) ? 1 : 0);
  const best = Math.max(...candidates.map(score));
  let rank = 0;
  for (let i = 0; i < index; i++) if (sameEntry(shown[i], wanted)) rank++;
  const preferred = candidates[rank];
  if (preferred !== undefined && score(preferred) === best) return preferred;
  return candidates.find((k) => score(k) === best) ?? -1;
}
