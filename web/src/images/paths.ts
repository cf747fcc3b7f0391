// Absolute paths as plain strings, for placing images and linking them: no file system access.
// A path is a "/" path or a drive path ("C:\a", "c:/a"). Only "/" separates the names of a "/"
// path ("\" is an ordinary character in a name here); a drive path takes "/" and "\" alike.

export interface AbsolutePath {
  /** An upper-cased drive such as "C:", or "/". */
  root: string;
  /** The names, normalised: no empty names, no ".", ".." applied. */
  names: string[];
  /** "\" when the text held one, else "/". */
  separator: '/' | '\\';
}

const drivePath = /^([A-Za-z]):[\\/]/;

function applyNames(names: string[], text: string, separators: RegExp): string[] {
  const out = [...names];
  for (const name of text.split(separators)) {
    if (name === '' || name === '.') continue;
    if (name === '..') out.pop();
    else out.push(name);
  }
  return out;
}

export function parseAbsolutePath(text: string): AbsolutePath | null {
  const drive = drivePath.exec(text);
  if (drive) {
    const names = applyNames([], text.slice(2), /[\\/]/);
    return { root: `${drive[1]!.toUpperCase()}:`, names, separator: text.includes('\\') ? '\\' : '/' };
  }
  if (text.startsWith('/') && !text.startsWith('//')) return { root: '/', names: applyNames([], text, /\//), separator: '/' };
  return null;
}

export function formatPath(path: AbsolutePath): string {
  if (path.root === '/') return `/${path.names.join('/')}`;
  return `${path.root}${path.separator}${path.names.join(path.separator)}`;
}

export function parentFolder(text: string): string | null {
  const path = parseAbsolutePath(text);
  if (!path || path.names.length === 0) return null;
  return formatPath({ ...path, names: path.names.slice(0, -1) });
}

export function lastName(text: string): string {
  const backslash = drivePath.test(text) ? text.lastIndexOf('\\') : -1;
  return text.slice(Math.max(text.lastIndexOf('/'), backslash) + 1);
}

export function stripExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** An absolute path with a relative text's names applied; null when `base` is not absolute. */
export function joinPath(base: string, relative: string): string | null {
  const path = parseAbsolutePath(base);
  if (!path) return null;
  return formatPath({ ...path, names: applyNames(path.names, relative, path.root === '/' ? /\// : /[\\/]/) });
}

/** Drive paths compare without case, "/" paths exactly. */
export function sameFolder(a: string, b: string): boolean {
  const x = parseAbsolutePath(a);
  const y = parseAbsolutePath(b);
  if (!x || !y || x.root !== y.root || x.names.length !== y.names.length) return false;
  const fold = x.root === '/' ? (s: string) => s : (s: string) => s.toLowerCase();
  return x.names.every((name, i) => fold(name) === fold(y.names[i]!));
}

/** The path relative to the folder, "/"-separated; null when either is not absolute or the roots differ. */
export function relativeTo(folder: string, target: string): string | null {
  const from = parseAbsolutePath(folder);
  const to = parseAbsolutePath(target);
  if (!from || !to || from.root !== to.root) return null;
  const fold = from.root === '/' ? (s: string) => s : (s: string) => s.toLowerCase();
  let common = 0;
  while (common < from.names.length && common < to.names.length && fold(from.names[common]!) === fold(to.names[common]!)) common++;
  return [...from.names.slice(common).map(() => '..'), ...to.names.slice(common)].join('/');
}

export function slashPath(text: string): string {
  const path = parseAbsolutePath(text);
  return path ? formatPath({ ...path, separator: '/' }) : text.replaceAll('\\', '/');
}
