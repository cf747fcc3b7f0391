// Where an image or media source of a document points: a web address, a local file, or nowhere.
// The rendered view, the HTML profile, paste clean-up and the HTML export all decide with these
// functions, so a source shows, links and exports the same everywhere.
//
// Paths are split at "/" and at "\", as in documents written on other systems; a Linux file name
// that holds a backslash therefore cannot be shown.

export type SourceForm =
  | { form: 'blocked'; reason: string }
  | { form: 'remote'; url: string }
  | { form: 'absolute'; path: string }
  | { form: 'rooted'; path: string; raw: string }
  | { form: 'relative'; path: string };

export type MediaSource =
  | { kind: 'blocked'; reason: string }
  | { kind: 'remote'; url: string }
  | { kind: 'local'; path: string };

export interface SourceContext {
  documentPath: string | null;
  rootUrl: string | null;
}

export const notAllowed = 'This source is not allowed.';
export const networkPath = 'Network and device paths are not shown.';
export const saveFirst = 'Save the document first to show relative images.';
export const noMediaReader = 'Local files cannot be shown here.';
export const unreadable = 'The file could not be read.';

/** Attributes and class of the parked-source contract between the views and the media display. */
export const PARKED_SRC = 'data-md-src';
export const PARKED_POSTER = 'data-md-poster';
export const MEDIA_STATE = 'data-md-state';
export const IMAGE_ALT_CLASS = 'md-image-alt';

const MEDIA_ELEMENTS = 'img, video, audio, source';
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const CHARACTER_REFERENCE = /&(?:#[0-9]+|#x[0-9a-f]+|[a-z][a-z0-9]*);/i;
const DRIVE_PATH = /^[A-Za-z]:[/\\]/;
const CONTROL = /[\u0000-\u001f\u007f]/;
const TWO_SLASHES = /^[/\\]{2}/;

function cleanUrl(text: string): string {
  return text.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
}

function cleanSource(text: string): string {
  return text.replace(/[\t\n\r]/g, '').trim();
}

/** Whether an `href` may stay on a link: web and mail addresses, or text without a scheme and without character references. */
export function isSafeHref(text: string): boolean {
  const cleaned = cleanUrl(text);
  if (cleaned === '') return false;
  if (SCHEME.test(cleaned)) {
    try {
      const protocol = new URL(cleaned).protocol;
      return protocol === 'http:' || protocol === 'https:' || protocol === 'mailto:';
    } catch {
      return false;
    }
  }
  return !CHARACTER_REFERENCE.test(cleaned);
}

/** Whether a source URL is acceptable: http or https, or text without a scheme and without character references. */
export function isSafeSourceUrl(text: string): boolean {
  const cleaned = cleanUrl(text);
  if (cleaned === '') return false;
  const scheme = SCHEME.exec(cleaned);
  if (scheme) {
    const name = scheme[1]!.toLowerCase();
    return name === 'http' || name === 'https';
  }
  return !CHARACTER_REFERENCE.test(cleaned);
}

/** The path of a source: cut before its query or fragment, percent-decoded; null when refused. */
function splitPath(text: string): string | null {
  const cut = text.split(/[?#]/, 1)[0]!;
  let path: string;
  try {
    path = decodeURIComponent(cut);
  } catch {
    path = cut;
  }
  if (path === '' || CONTROL.test(path) || TWO_SLASHES.test(path)) return null;
  return path;
}

export function classifySource(text: string): SourceForm {
  const cleaned = cleanSource(text);
  if (cleaned === '') return { form: 'blocked', reason: notAllowed };
  if (DRIVE_PATH.test(cleaned)) {
    if (!isSafeSourceUrl(cleaned.slice(2))) return { form: 'blocked', reason: notAllowed };
    const path = splitPath(cleaned);
    return path === null ? { form: 'blocked', reason: networkPath } : { form: 'absolute', path };
  }
  if (!isSafeSourceUrl(cleaned)) return { form: 'blocked', reason: notAllowed };
  if (SCHEME.test(cleaned) || /^\/\/[^/\\?.#]/.test(cleaned)) return { form: 'remote', url: cleaned };
  if (TWO_SLASHES.test(cleaned)) return { form: 'blocked', reason: networkPath };
  const path = splitPath(cleaned);
  if (path === null) return { form: 'blocked', reason: networkPath };
  if (path.startsWith('/') || path.startsWith('\\')) return { form: 'rooted', path, raw: cleaned };
  return { form: 'relative', path };
}

export function isAllowedSource(text: string): boolean {
  return classifySource(text).form !== 'blocked';
}

export function isRemoteSource(text: string): boolean {
  return classifySource(text).form === 'remote';
}

/**
 * The address a remote source loads from, or null for a source that is not remote. A source without
 * a scheme ("//host/x.png") would take the page's own scheme, which serves no network address, so
 * it loads over https.
 */
export function remoteSourceAddress(text: string): string | null {
  const found = classifySource(text);
  if (found.form !== 'remote') return null;
  return found.url.startsWith('//') ? `https:${found.url}` : found.url;
}

/**
 * Where a remote image loads from in the program's pages: the program's own route, which fetches
 * it, checks its content (an SVG that declares entities would hold the page's engine for minutes)
 * and serves it typed by that content. The pages' policy loads no image from the network itself.
 */
export function remoteImageAddress(url: string): string {
  return `/__remote-image?url=${encodeURIComponent(url)}`;
}

function rootOf(path: string): { root: string; separator: string } | null {
  if (DRIVE_PATH.test(path)) return { root: path.slice(0, 3), separator: path[2]! };
  if (/^[/\\](?![/\\])/.test(path)) return { root: path[0]!, separator: path[0]! };
  return null;
}

/**
 * Joins a relative path onto an absolute one ("." skipped, ".." never above the root); with
 * `dropLast` the base's last segment (its file name) goes first. Null for a base without a root.
 */
export function joinLocalPath(base: string, relative: string, dropLast: boolean): string | null {
  const found = rootOf(base);
  if (!found) return null;
  const segments = base.slice(found.root.length).split(/[/\\]/);
  if (dropLast) segments.pop();
  const kept: string[] = [];
  for (const segment of [...segments, ...relative.split(/[/\\]/)]) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') kept.pop();
    else kept.push(segment);
  }
  return found.root + kept.join(found.separator);
}

function local(path: string | null): MediaSource {
  return path === null ? { kind: 'blocked', reason: networkPath } : { kind: 'local', path };
}

type RootTarget = MediaSource;

function resolveRoot(rootText: string, documentPath: string | null): RootTarget {
  const root = cleanSource(rootText);
  if (!DRIVE_PATH.test(root) && (SCHEME.test(root) || /^\/\/[^/\\?.#]/.test(root))) {
    return resolveMediaSource(root, { documentPath, rootUrl: null });
  }
  if (root === '' || CONTROL.test(root) || TWO_SLASHES.test(root)) return { kind: 'blocked', reason: networkPath };
  if (rootOf(root)) return local(joinLocalPath(root, '', false));
  if (documentPath === null) return { kind: 'blocked', reason: saveFirst };
  return local(joinLocalPath(documentPath, root, true));
}

/** Where a source of the document points, for its path and the image root of its front matter. Never fails. */
export function resolveMediaSource(source: string, context: SourceContext): MediaSource {
  const found = classifySource(source);
  switch (found.form) {
    case 'blocked':
      return { kind: 'blocked', reason: found.reason };
    case 'remote':
      return { kind: 'remote', url: remoteSourceAddress(found.url)! };
    case 'absolute':
      return local(joinLocalPath(found.path, '', false));
    case 'relative':
      if (context.documentPath === null) return { kind: 'blocked', reason: saveFirst };
      return local(joinLocalPath(context.documentPath, found.path, true));
    case 'rooted': {
      if (context.rootUrl === null || context.rootUrl.trim() === '') return local(joinLocalPath(found.path, '', false));
      const root = resolveRoot(context.rootUrl, context.documentPath);
      if (root.kind === 'blocked') return root;
      if (root.kind === 'remote') return { kind: 'remote', url: `${root.url.replace(/\/+$/, '')}/${found.raw.replace(/^\/+/, '')}` };
      return local(joinLocalPath(root.path, found.path, false));
    }
  }
}

function basicString(body: string): string {
  return body.replace(/\\(["\\/])/g, '$1');
}

/** The content of a double-quoted string starting after its opening quote; unclosed takes the rest. */
function readDoubleQuoted(rest: string, closedOnly: boolean): string | null {
  let out = '';
  for (let i = 0; i < rest.length; i++) {
    const ch = rest[i]!;
    if (ch === '\\' && i + 1 < rest.length) {
      out += rest.slice(i, i + 2);
      i++;
    } else if (ch === '"') {
      return basicString(out);
    } else {
      out += ch;
    }
  }
  return closedOnly ? null : basicString(out);
}

function readTomlValue(value: string): string | null {
  const literal = /^'([^']*)'$/.exec(value);
  if (literal) return literal[1]!;
  if (value.startsWith('"') && value.length >= 2) {
    const body = /^"((?:[^"\\]|\\.)*)"$/.exec(value);
    return body ? basicString(body[1]!) : null;
  }
  return null;
}

function readYamlValue(value: string): string {
  if (value.startsWith("'")) {
    let out = '';
    for (let i = 1; i < value.length; i++) {
      const ch = value[i]!;
      if (ch === "'") {
        if (value[i + 1] === "'") {
          out += "'";
          i++;
          continue;
        }
        return out;
      }
      out += ch;
    }
    return out;
  }
  if (value.startsWith('"')) return readDoubleQuoted(value.slice(1), false) ?? '';
  return value.replace(/[ \t]+#.*$/, '').trim();
}

/** The "dararu-root-url" value written in a front matter text (TOML when `toml`, else YAML); null when absent or empty. */
export function readImageRoot(frontmatter: string, toml: boolean): string | null {
  const key = toml ? /^dararu-root-url[ \t]*=[ \t]*(.*)$/ : /^dararu-root-url[ \t]*:(?:[ \t]*$|[ \t]+(.*)$)/;
  for (const line of frontmatter.split(/\r\n|\r|\n/)) {
    const match = key.exec(line);
    if (!match) continue;
    const value = (match[1] ?? '').trim();
    const read = toml ? readTomlValue(value) : readYamlValue(value);
    return read ? read : null;
  }
  return null;
}

/** Moves `src` and `poster` of every media element under the node into their parked attributes. */
export function parkMediaSources(node: ParentNode): void {
  for (const element of Array.from(node.querySelectorAll(MEDIA_ELEMENTS))) {
    for (const [attribute, parked] of [['src', PARKED_SRC], ['poster', PARKED_POSTER]] as const) {
      const value = element.getAttribute(attribute);
      if (value === null) continue;
      element.removeAttribute(attribute);
      element.setAttribute(parked, value);
    }
  }
}
