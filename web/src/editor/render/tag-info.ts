// How a lone opening tag is drawn as a real element: the tag of the HTML profile and the
// attributes it keeps. Inline HTML marks and the HTML export both draw with it.
import { boundedMemo, filterHtmlAttribute, INLINE_TAGS, BLOCK_ONLY_TAGS, sanitizeHtml } from './sanitize';

export interface HtmlTagInfo {
  tag: string;
  attrs: Record<string, string>;
}

const EMPTY_ELEMENTS = new Set(['br', 'col', 'hr', 'img', 'wbr']);

// Answers are remembered per text; the least recently used go once the memo is full, so a long
// session of typing tags does not grow it without end.
const MEMO_SIZE = 1000;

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

const memo = boundedMemo(compute, MEMO_SIZE);

/** The element an opening tag text stands for, or null when it is shown as source. */
export function htmlTagInfo(open: string): HtmlTagInfo | null {
  const info = memo.get(open);
  return info === null ? null : { tag: info.tag, attrs: { ...info.attrs } };
}
