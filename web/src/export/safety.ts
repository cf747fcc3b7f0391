// The safety of an exported page: the page runs nothing and loads nothing beyond its own images and
// media. Three pure text functions: the CSS filter applied to every style text, the page's
// content-security policy, and the final check of the whole page text.

const WHITE_SPACE = /\s/;

function isHexDigit(c: string): boolean {
  return /^[0-9a-fA-F]$/.test(c);
}

/** Decodes CSS escapes: "\" with 1 to 6 hex digits (and one optional white space), or "\" and any character. */
function decodeCssEscapes(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c !== '\\' || i + 1 >= text.length) {
      out += c;
      continue;
    }
    let j = i + 1;
    let hex = '';
    while (j < text.length && hex.length < 6 && isHexDigit(text[j]!)) hex += text[j++];
    if (hex) {
      if (j < text.length && WHITE_SPACE.test(text[j]!)) j++;
      const code = parseInt(hex, 16);
      if (code !== 0 && code <= 0x10ffff) out += String.fromCodePoint(code);
      i = j - 1;
    } else {
      out += text[j];
      i = j;
    }
  }
  return out;
}

function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?(\*\/|$)/g, '');
}

function normalise(text: string): string {
  return decodeCssEscapes(text).toLowerCase().replace(/\s+/g, '');
}

function formLoads(text: string): boolean {
  if (text.includes('@import') || text.includes('image-set(')) return true;
  for (let at = text.indexOf('src('); at >= 0; at = text.indexOf('src(', at + 1)) {
    if (at === 0 || !/[a-z0-9_-]/.test(text[at - 1]!)) return true;
  }
  for (let at = text.indexOf('url('); at >= 0; at = text.indexOf('url(', at + 1)) {
    let arg = text.slice(at + 4);
    if (arg.startsWith('"') || arg.startsWith("'")) arg = arg.slice(1);
    if (!arg.startsWith('data:') && !arg.startsWith('#')) return true;
  }
  return false;
}

/** Whether a CSS or attribute text would load something: an import, an image set, a source or an outside url(. */
export function loadsResources(text: string): boolean {
  return formLoads(normalise(withoutComments(text))) || formLoads(normalise(text));
}

interface Segment {
  text: string;
  end: ';' | '{' | '}' | '';
}

/** Cuts CSS at each ";", "{" or "}" outside strings, comments and parentheses. */
function segments(css: string): Segment[] {
  const out: Segment[] = [];
  let start = 0;
  let depth = 0;
  let i = 0;
  while (i < css.length) {
    const c = css[i]!;
    if (c === '\\') {
      i += 2;
    } else if (c === '/' && css[i + 1] === '*') {
      const close = css.indexOf('*/', i + 2);
      i = close < 0 ? css.length : close + 2;
    } else if (c === '"' || c === "'") {
      i++;
      while (i < css.length && css[i] !== c && css[i] !== '\n') i += css[i] === '\\' ? 2 : 1;
      i++;
    } else if (c === '(') {
      depth++;
      i++;
    } else if (c === ')') {
      if (depth > 0) depth--;
      i++;
    } else if (depth === 0 && (c === ';' || c === '{' || c === '}')) {
      out.push({ text: css.slice(start, i), end: c });
      start = ++i;
    } else {
      i++;
    }
  }
  if (start < css.length) out.push({ text: css.slice(start), end: '' });
  return out;
}

/** The CSS text without the rules, blocks and declarations that load resources. */
export function filterExportCss(css: string): string {
  const parts = segments(css.length > 0 ? css : '');
  let out = '';
  for (let i = 0; i < parts.length; i++) {
    const { text, end } = parts[i]!;
    if (end === '{') {
      if (!loadsResources(text)) {
        out += text + end;
        continue;
      }
      let depth = 1;
      while (depth > 0 && ++i < parts.length) {
        if (parts[i]!.end === '{') depth++;
        else if (parts[i]!.end === '}') depth--;
      }
    } else if (end === ';') {
      if (!loadsResources(text) && text.trim() !== '') out += text + end;
    } else {
      out += (loadsResources(text) ? '' : text) + end;
    }
  }
  return out;
}

// ---- Content-security policy ----

const PATH_KEPT = /[A-Za-z0-9\-._~!$&()*+=:@/%]/;

function encodePath(path: string): string {
  let out = '';
  for (const ch of path) {
    if (PATH_KEPT.test(ch)) {
      out += ch;
    } else {
      for (const byte of new TextEncoder().encode(ch)) out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
    }
  }
  return out;
}

function sourceExpression(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.username !== '' || url.password !== '' || url.host.startsWith('[') || url.pathname.endsWith('/')) return null;
  return `${url.protocol}//${url.host}${encodePath(url.pathname)}`;
}

export interface PolicySources {
  /** The remote image addresses the page uses. */
  remote: ReadonlySet<string>;
  /** Whether the page refers to local files. */
  local: boolean;
}

/** The content-security policy of an exported page: only its own images and media may load. */
export function exportPolicy({ remote, local }: PolicySources): string {
  const expressions = [...new Set([...remote].map(sourceExpression).filter((e): e is string => e !== null))].sort(
    (a, b) => (a < b ? -1 : a > b ? 1 : 0),
  );
  const sources = [...(local ? ["'self'", 'file:'] : []), ...expressions];
  const directives = [
    "default-src 'none'",
    "style-src 'unsafe-inline'",
    'font-src data:',
    ['img-src', 'data:', ...sources].join(' '),
  ];
  if (sources.length > 0) directives.push(['media-src', ...sources].join(' '));
  directives.push("base-uri 'none'", "form-action 'none'");
  return directives.join('; ');
}

// ---- Safety check of the page text ----

const FORBIDDEN_ELEMENTS = new Set([
  'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal', 'link', 'base', 'form',
  'noscript', 'template', 'animate', 'set', 'animatemotion', 'animatetransform', 'feimage', 'image',
]);
const FORBIDDEN_ATTRIBUTES = new Set([
  'srcset', 'imagesrcset', 'background', 'action', 'formaction', 'data', 'codebase', 'archive', 'ping',
  'longdesc', 'lowsrc', 'dynsrc', 'manifest', 'itemtype', 'profile',
]);
const RAW_TEXT_ELEMENTS = new Set(['style', 'script', 'title', 'textarea', 'xmp']);
// Inside these a browser reads `style`, `title` and `textarea` content as markup, not as text.
const FOREIGN_ELEMENTS = new Set(['svg', 'math']);
const MEDIA_ELEMENTS = new Set(['img', 'video', 'audio', 'source']);
const NAMED_REFERENCES: Record<string, string> = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", colon: ':', sol: '/', tab: '\t', newline: '\n',
  bsol: '\\', period: '.', lpar: '(', rpar: ')',
};
const REFERENCE = /&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);?/g;

function decodeReferences(value: string): string {
  return value.replace(REFERENCE, (whole, body: string) => {
    if (body.startsWith('#')) {
      const hex = body[1] === 'x' || body[1] === 'X';
      const digits = body.slice(hex ? 2 : 1).replace(/^0+(?=.)/, '');
      const code = digits.length > 8 ? Infinity : parseInt(digits, hex ? 16 : 10);
      return code === 0 || code > 0x10ffff ? '\uFFFD' : String.fromCodePoint(code);
    }
    return NAMED_REFERENCES[body.toLowerCase()] ?? whole;
  });
}

function hasUnknownReference(value: string): boolean {
  for (const match of value.matchAll(REFERENCE)) {
    const body = match[1]!;
    if (!body.startsWith('#') && !(body.toLowerCase() in NAMED_REFERENCES)) return true;
  }
  return false;
}

/** An attribute value as a browser reads it: references decoded, tabs and line ends gone, trimmed. */
function decodedValue(raw: string): string {
  return decodeReferences(raw)
    .replace(/[\t\n\r]/g, '')
    .replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
}

function schemeOf(value: string): string | null {
  const match = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(value);
  return match ? match[1]!.toLowerCase() : null;
}

function beginsWithTwoSlashes(value: string): boolean {
  return /^[/\\]{2}/.test(value);
}

function isRelative(value: string): boolean {
  return schemeOf(value) === null && !beginsWithTwoSlashes(value);
}

interface Attribute {
  name: string;
  raw: string;
}

interface Tag {
  name: string;
  attributes: Attribute[];
  end: number;
}

const isSpace = (c: string | undefined) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';

function readTag(page: string, start: number): Tag {
  let i = start + 1;
  let name = '';
  while (i < page.length && !isSpace(page[i]) && page[i] !== '/' && page[i] !== '>') name += page[i++];
  const attributes: Attribute[] = [];
  for (;;) {
    while (i < page.length && (isSpace(page[i]) || page[i] === '/')) i++;
    if (i >= page.length) break;
    if (page[i] === '>') {
      i++;
      break;
    }
    let attr = page[i++]!;
    while (i < page.length && !isSpace(page[i]) && page[i] !== '/' && page[i] !== '>' && page[i] !== '=') attr += page[i++];
    while (i < page.length && isSpace(page[i])) i++;
    let raw = '';
    if (page[i] === '=') {
      i++;
      while (i < page.length && isSpace(page[i])) i++;
      const quote = page[i];
      if (quote === '"' || quote === "'") {
        const close = page.indexOf(quote, i + 1);
        raw = page.slice(i + 1, close < 0 ? page.length : close);
        i = close < 0 ? page.length : close + 1;
      } else {
        while (i < page.length && !isSpace(page[i]) && page[i] !== '>') raw += page[i++];
      }
    }
    attributes.push({ name: attr.toLowerCase(), raw });
  }
  return { name: name.toLowerCase(), attributes, end: i };
}

function attributeProblem(tag: string, { name, raw }: Attribute, remote: ReadonlySet<string>): string | null {
  const value = decodedValue(raw);
  const on = ` attribute on <${tag}>`;
  const refused = `${name}="${raw}" on <${tag}>`;
  if (name.startsWith('on') || FORBIDDEN_ATTRIBUTES.has(name)) return name + on;
  const isLink = name === 'href' || name === 'xlink:href';
  const isSource = name === 'src' || name === 'poster';
  if ((isLink || isSource) && hasUnknownReference(raw)) return `${refused} has an unknown character reference`;
  if (isLink) {
    if (value.startsWith('#')) return null;
    const scheme = schemeOf(value);
    const webLink = scheme === 'http' || scheme === 'https' || scheme === 'mailto' || isRelative(value);
    return name === 'href' && tag === 'a' && webLink ? null : refused;
  }
  if (isSource) {
    if (value === '') return refused;
    if (schemeOf(value) === 'data') return null;
    // The media tags alone may name files, relative addresses and the page's remote images.
    const fromMedia = schemeOf(value) === 'file' || isRelative(value) || remote.has(value);
    return MEDIA_ELEMENTS.has(tag) && fromMedia ? null : refused;
  }
  return loadsResources(value) ? `${name}${on} loads CSS` : null;
}

function tagProblems(tag: Tag, remote: ReadonlySet<string>): string[] {
  const problems: string[] = [];
  if (FORBIDDEN_ELEMENTS.has(tag.name)) problems.push(`<${tag.name}> element`);
  if (tag.name === 'meta') {
    const equiv = tag.attributes.find((a) => a.name === 'http-equiv');
    if (equiv && decodedValue(equiv.raw).toLowerCase() !== 'content-security-policy') {
      problems.push(`<meta http-equiv="${equiv.raw}">`);
    }
  }
  for (const attribute of tag.attributes) {
    const problem = attributeProblem(tag.name, attribute, remote);
    if (problem) problems.push(problem);
  }
  return problems;
}

/** Every tag or attribute of the page that could load or run something; empty for a safe page. */
export function exportProblems(page: string, remote: ReadonlySet<string>): string[] {
  const problems: string[] = [];
  const lower = page.toLowerCase();
  // How many `svg` and `math` elements are open: counted generously, since reading too much as markup only refuses more.
  let foreign = 0;
  let i = page.indexOf('<');
  while (i >= 0) {
    const next = page[i + 1];
    if (page.startsWith('<!--', i)) {
      const close = page.indexOf('-->', i + 4);
      i = close < 0 ? page.length : close + 3;
    } else if (next === '!' || next === '?' || next === '/') {
      const close = page.indexOf('>', i + 2);
      if (next === '/' && foreign > 0 && FOREIGN_ELEMENTS.has(/^<\/([A-Za-z]*)/.exec(page.slice(i, i + 8))![1]!.toLowerCase())) {
        foreign -= 1;
      }
      i = close < 0 ? page.length : close + 1;
    } else if (next === undefined || !/[A-Za-z]/.test(next)) {
      problems.push(`unescaped "<" at ${i}`);
      i++;
    } else {
      const tag = readTag(page, i);
      problems.push(...tagProblems(tag, remote));
      i = tag.end;
      if (FOREIGN_ELEMENTS.has(tag.name) && page[tag.end - 2] !== '/') foreign += 1;
      if (RAW_TEXT_ELEMENTS.has(tag.name)) {
        const close = lower.indexOf('</' + tag.name, i);
        const content = page.slice(i, close < 0 ? page.length : close);
        if (tag.name === 'style' && loadsResources(content)) problems.push('<style> that loads');
        if (foreign === 0) i = close < 0 ? page.length : close;
      }
    }
    i = page.indexOf('<', i);
  }
  return problems;
}
