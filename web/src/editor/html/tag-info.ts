// How a lone opening tag is drawn as a real element: the tag of the HTML profile and the
// attributes it keeps. Inline HTML marks and the HTML export both draw with it.
import { filterHtmlAttribute, INLINE_TAGS, BLOCK_ONLY_TAGS, sanitizeHtml } from './sanitize';

export interface HtmlTagInfo {
  tag: string;
  attrs: Record<string, string>;
}

const EMPTY_ELEMENTS = new Set(['br', 'col', 'hr', 'img', 'wbr']);

// Answers are remembered per text; the least recently used go once the memo is full, so a long
// session of typing tags does not grow it without end.
const MEMO_SIZE = 1000;
const memo = new Map<string, HtmlTagInfo | null>();

function compute(open: string): HtmlTagInfo | null {
  const fragment = sanitizeHtml(open, 'block');
  if (fragment.childNodes.length !== 1) return null;
  const element = fragment.firstChild;
  if (!(element instanceof Element) || element.childNodes.length > 0) return null;
  const name = element.nodeName.toLowerCase();
  const tag = INLINE_TAGS.includes(name) ? name : BLOCK_ONLY_TAGS.includes(name) ? 'span' : null;
  if (tag === null || EMPTY_ELEMENTS.has(name)) return null;
  const attrs: Record<string, string> = {};
  for (const attribute of Array.from(element.attributes)) {
    const value = filterHtmlAttribute(tag, attribute.name, attribute.value);
    if (value !== null) attrs[attribute.name] = value;
  }
  return { tag, attrs };
}

/** The element an opening tag text stands for, or null when it is shown as source. */
export function htmlTagInfo(open: string): HtmlTagInfo | null {
  if (memo.has(open)) {
    const known = memo.get(open)!;
    memo.delete(open);
    memo.set(open, known);
    return known === null ? null : { tag: known.tag, attrs: { ...known.attrs } };
  }
  const info = compute(open);
  memo.set(open, info);
  if (memo.size > MEMO_SIZE) memo.delete(memo.keys().next().value!);
  return info === null ? null : { tag: info.tag, attrs: { ...info.attrs } };
}

/** How many answers are remembered (for tests of the bound). */
export function htmlTagInfoMemoSize(): number {
  return memo.size;
}
