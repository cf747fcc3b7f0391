// Raw HTML of a document, cleaned for showing: DOMPurify with a profile that keeps structure and
// text, runs nothing and loads nothing by itself (media sources are parked until resolved).
import DOMPurify from 'dompurify';

const MEDIA = ['img', 'video', 'audio', 'source'];

const BLOCK_TAGS = [
  'address', 'article', 'aside', 'blockquote', 'details', 'summary', 'div', 'dl', 'dt', 'dd', 'figure',
  'figcaption', 'footer', 'header', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'ol', 'ul', 'li', 'p', 'pre',
  'section', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'caption', 'colgroup', 'col', 'center',
  'video', 'audio', 'source', 'picture',
];
const INLINE_TAGS = [
  'a', 'abbr', 'b', 'bdi', 'bdo', 'br', 'cite', 'code', 'data', 'del', 'dfn', 'em', 'font', 'i', 'img', 'ins',
  'kbd', 'mark', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span', 'strong', 'sub', 'sup', 'time', 'u',
  'var', 'wbr', 'strike', 'tt',
];
const ATTRIBUTES = [
  'href', 'title', 'alt', 'src', 'poster', 'width', 'height', 'align', 'colspan', 'rowspan', 'start', 'type',
  'reversed', 'open', 'lang', 'dir', 'color', 'face', 'size', 'datetime', 'cite', 'controls', 'loop', 'muted',
  'style', 'class', 'id', 'name',
];

function purify(html: string, kind: 'block' | 'inline'): DocumentFragment {
  const purifier = DOMPurify();
  purifier.addHook('uponSanitizeAttribute', (_node, data) => {
    // Styles that could load something are dropped whole.
    if (data.attrName === 'style' && /url\(|image-set|@import|expression\(|src\(/i.test(data.attrValue.replace(/\\/g, ''))) {
      data.keepAttr = false;
    }
  });
  purifier.addHook('afterSanitizeAttributes', (node) => {
    const name = node.nodeName.toLowerCase();
    if (name === 'img') node.setAttribute('referrerpolicy', 'no-referrer');
    if (name === 'video' || name === 'audio') {
      node.setAttribute('controls', '');
      node.setAttribute('preload', 'metadata');
    }
  });
  return purifier.sanitize(html, {
    ALLOWED_TAGS: kind === 'block' ? [...BLOCK_TAGS, ...INLINE_TAGS] : INLINE_TAGS,
    ALLOWED_ATTR: ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto|file):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment;
}

/** A fragment of the HTML cleaned with the profile of its kind; empty when nothing is left. Never fails. */
export function sanitizeHtml(html: string, kind: 'block' | 'inline'): DocumentFragment {
  let fragment: DocumentFragment;
  try {
    fragment = purify(html, kind);
  } catch {
    return document.createDocumentFragment();
  }
  for (const element of Array.from(fragment.querySelectorAll('*'))) {
    if (MEDIA.includes(element.nodeName.toLowerCase())) parkElement(element);
  }
  return fragment;
}

/** Whether the fragment shows something: text that is not blank, or an image, rule or media. */
export function hasVisibleContent(fragment: DocumentFragment | Element): boolean {
  return (fragment.textContent ?? '').trim() !== '' || fragment.querySelector('img, hr, video, audio') !== null;
}

function parkElement(element: Element): void {
  for (const [attr, parked] of [['src', 'data-md-src'], ['poster', 'data-md-poster']] as const) {
    const value = element.getAttribute(attr);
    if (value !== null) {
      element.setAttribute(parked, value);
      element.removeAttribute(attr);
    }
  }
}

/** Moves `src` and `poster` of every media element inside into `data-md-src` and `data-md-poster`. */
export function parkMediaSources(root: Element | DocumentFragment): void {
  for (const element of Array.from(root.querySelectorAll(MEDIA.join(',')))) parkElement(element);
}
