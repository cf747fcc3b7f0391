// Raw HTML of a document, cleaned for showing: DOMPurify with one profile in two modes, "inline"
// and "block". It keeps a small set of formatting tags, attributes whose values pass strict
// patterns, inline CSS that loads nothing, safe links and media whose sources the source policy
// allows; media sources that are not remote are parked for the media display.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { isAllowedSource, isSafeHref, PARKED_POSTER, PARKED_SRC, remoteSourceAddress } from './media-source';
import { cssLoads } from './css-loads';

export type SanitizeMode = 'inline' | 'block';

export const INLINE_TAGS: readonly string[] = [
  'a', 'abbr', 'b', 'bdi', 'bdo', 'big', 'br', 'cite', 'code', 'del', 'dfn', 'em', 'font', 'i', 'img', 'ins', 'kbd',
  'mark', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span', 'strike', 'strong', 'sub', 'sup', 'time', 'tt', 'u',
  'var', 'wbr',
];

export const BLOCK_ONLY_TAGS: readonly string[] = [
  'address', 'article', 'aside', 'blockquote', 'caption', 'center', 'col', 'colgroup', 'dd', 'details', 'div', 'dl',
  'dt', 'figcaption', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'li', 'main', 'nav',
  'ol', 'p', 'pre', 'section', 'summary', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'ul',
];

const MEDIA_TAGS = ['audio', 'source', 'video'];
const BLOCK_TAGS = [...INLINE_TAGS, ...BLOCK_ONLY_TAGS, ...MEDIA_TAGS];

const GLOBAL_ATTRIBUTES = ['title', 'lang', 'dir', 'align', 'id', 'name', 'style'];

const TAG_ATTRIBUTES: Record<string, readonly string[]> = {
  a: ['href'],
  img: ['src', 'alt', 'width', 'height'],
  td: ['colspan', 'rowspan'],
  th: ['colspan', 'rowspan'],
  details: ['open'],
  font: ['color', 'size', 'face'],
  ol: ['start', 'type', 'reversed'],
  time: ['datetime'],
  del: ['datetime'],
  ins: ['datetime'],
  video: ['src', 'controls', 'width', 'height', 'loop', 'muted', 'poster'],
  audio: ['src', 'controls', 'loop', 'muted'],
  source: ['src'],
};

const ALL_ATTRIBUTES = [...new Set([...GLOBAL_ATTRIBUTES, ...Object.values(TAG_ATTRIBUTES).flat()])];

const flag = (name: string): RegExp => new RegExp(`^(?:|${name})$`, 'i');

const VALUE_RULES: Record<string, RegExp> = {
  dir: /^(?:ltr|rtl|auto)$/i,
  align: /^(?:left|right|center|justify|top|middle|bottom)$/i,
  lang: /^[A-Za-z0-9-]{1,35}$/,
  width: /^[0-9]{1,5}(?:%|px)?$/i,
  height: /^[0-9]{1,5}(?:%|px)?$/i,
  colspan: /^[0-9]{1,3}$/,
  rowspan: /^[0-9]{1,3}$/,
  open: flag('open'),
  reversed: flag('reversed'),
  controls: flag('controls'),
  loop: flag('loop'),
  muted: flag('muted'),
  start: /^-?[0-9]{1,9}$/,
  type: /^[1aAiI]$/,
  color: /^#?[A-Za-z0-9]{1,20}$/,
  size: /^[+-]?[1-7]$/,
  face: /^[A-Za-z0-9_ ,.-]{1,100}$/,
  datetime: /^[0-9:.TZ+ -]{1,40}$/,
};

const SIDES = '(?:-(?:top|right|bottom|left|block|inline|block-start|block-end|inline-start|inline-end))?';
const ALLOWED_PROPERTY = new RegExp(
  '^(?:' +
    [
      'color', 'background-color', 'font-weight', 'font-style', 'font-size', 'font-family',
      'text-decoration(?:-line|-color|-style)?', 'text-align', 'vertical-align', 'white-space', 'letter-spacing',
      'line-height', `border${SIDES}(?:-width|-style|-color)?`, 'border-radius',
      'border-(?:top-left|top-right|bottom-left|bottom-right)-radius', 'border-collapse', 'border-spacing',
      `padding${SIDES}`, `margin${SIDES}`, 'width', 'height', 'max-width', 'max-height', 'zoom', 'display',
    ].join('|') +
    ')$',
);
const LOADING_FUNCTION = /(?:expression|image|element|cross-fade|image-set|url|src)\s*\(/i;
const DISPLAY_VALUE = /^(?:inline|inline-block|block|none)$/;

/** The declarations of a `style` attribute that may stay, joined; empty when none. */
export function filterStyle(style: string): string {
  const kept: string[] = [];
  for (const piece of style.split(';')) {
    if (/[\\{}@]|\/\*|\*\//.test(piece)) continue;
    const colon = piece.indexOf(':');
    if (colon < 0) continue;
    const property = piece.slice(0, colon).trim().toLowerCase();
    const value = piece.slice(colon + 1).trim();
    if (value === '' || !ALLOWED_PROPERTY.test(property) || LOADING_FUNCTION.test(value) || cssLoads(value)) continue;
    if (property === 'display' && !DISPLAY_VALUE.test(value.toLowerCase().replace(/\s*!important$/, ''))) continue;
    kept.push(`${property}: ${value}`);
  }
  return kept.join('; ');
}

/** The value an attribute keeps on a tag of the profile, or null when it is dropped. */
export function filterHtmlAttribute(tag: string, name: string, value: string): string | null {
  if (!GLOBAL_ATTRIBUTES.includes(name) && !(TAG_ATTRIBUTES[tag] ?? []).includes(name)) return null;
  if (name === 'style') {
    const style = filterStyle(value);
    return style === '' ? null : style;
  }
  if (name === 'href') return isSafeHref(value) ? value : null;
  if (name === 'src' || name === 'poster') return isAllowedSource(value) ? value : null;
  const rule = VALUE_RULES[name];
  if (!rule) return value;
  const trimmed = value.trim();
  if (!rule.test(trimmed)) return null;
  if (name === 'colspan' || name === 'rowspan') {
    const span = Number.parseInt(trimmed, 10);
    return span >= 1 && span <= 100 ? String(span) : null;
  }
  return value;
}

let purifier: Purifier | null = null;

function profile(): Purifier {
  if (purifier) return purifier;
  const made = DOMPurify(window);
  made.addHook('uponSanitizeAttribute', (node, data) => {
    const filtered = filterHtmlAttribute(node.nodeName.toLowerCase(), data.attrName, data.attrValue);
    if (filtered === null) {
      data.keepAttr = false;
      return;
    }
    data.attrValue = filtered;
    // The source policy has decided; DOMPurify's own URI check would refuse relative paths with a colon.
    if (data.attrName === 'src' || data.attrName === 'poster') data.forceKeepAttr = true;
  });
  made.addHook('afterSanitizeAttributes', (node) => {
    const tag = node.nodeName.toLowerCase();
    if (tag === 'img') node.setAttribute('referrerpolicy', 'no-referrer');
    if (tag === 'video' || tag === 'audio') {
      node.setAttribute('controls', '');
      node.setAttribute('preload', 'metadata');
    }
    if (tag === 'img' || tag === 'source' || tag === 'video' || tag === 'audio') {
      for (const [attribute, parked] of [['src', PARKED_SRC], ['poster', PARKED_POSTER]] as const) {
        const value = node.getAttribute(attribute);
        if (value === null) continue;
        const remote = remoteSourceAddress(value);
        if (remote !== null) {
          node.setAttribute(attribute, remote);
          continue;
        }
        node.removeAttribute(attribute);
        node.setAttribute(parked, value);
      }
    }
  });
  purifier = made;
  return made;
}

/** `compute` with its answers remembered for the `limit` most recently asked inputs. */
export function boundedMemo<T>(compute: (input: string) => T, limit: number): { get(input: string): T; size(): number } {
  const memo = new Map<string, T>();
  return {
    get(input) {
      if (memo.has(input)) {
        const known = memo.get(input)!;
        memo.delete(input);
        memo.set(input, known);
        return known;
      }
      const value = compute(input);
      memo.set(input, value);
      if (memo.size > limit) memo.delete(memo.keys().next().value!);
      return value;
    },
    size: () => memo.size,
  };
}

/**
 * Short texts already cleaned, by mode: a long document repeats the same few inline tags many times
 * over, and cleaning one parses a document of its own. The profile's answer depends on the text
 * and mode alone; callers get a copy each.
 */
const CLEANED_MAX_CHARS = 256;
const cleaned = boundedMemo((key) => clean(key.slice(key.indexOf(':') + 1), key.slice(0, key.indexOf(':')) as SanitizeMode), 512);

/** The HTML cleaned with the profile's mode, as a detached fragment of the caller's own; empty when nothing is left. */
export function sanitizeHtml(html: string, mode: SanitizeMode): DocumentFragment {
  if (html.length > CLEANED_MAX_CHARS) return clean(html, mode);
  return cleaned.get(`${mode}:${html}`).cloneNode(true) as DocumentFragment;
}

function clean(html: string, mode: SanitizeMode): DocumentFragment {
  const result = profile().sanitize(html, {
    ALLOWED_TAGS: mode === 'block' ? BLOCK_TAGS : [...INLINE_TAGS],
    ALLOWED_ATTR: ALL_ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
    SANITIZE_NAMED_PROPS: true,
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment | null;
  return result ?? document.createDocumentFragment();
}

/** Whether the content shows something: text that is not blank, or an image, rule or media. */
export function hasVisibleContent(content: DocumentFragment | Element): boolean {
  return (content.textContent ?? '').trim() !== '' || content.querySelector('img, hr, video, audio') !== null;
}
