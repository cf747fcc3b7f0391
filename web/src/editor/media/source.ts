// Where an image or media source of a document points: a web address, a local file, or nowhere.

export type MediaSource =
  | { kind: 'blocked'; reason: string }
  | { kind: 'remote'; url: string }
  | { kind: 'local'; path: string };

export const notAllowed = 'This source is not allowed.';
export const saveFirst = 'Save the document first to show relative images.';

function schemeOf(text: string): string | null {
  const match = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text);
  return match ? match[1]!.toLowerCase() : null;
}

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function folderOf(path: string): string {
  return path.slice(0, path.lastIndexOf('/') + 1) || '/';
}

/** Classifies a source against the document's path and the image root of its front matter. Never fails. */
export function resolveMediaSource(source: string, where: { documentPath: string | null; rootUrl: string | null }): MediaSource {
  const text = source.trim();
  if (text === '' || text.includes('\0')) return { kind: 'blocked', reason: notAllowed };
  const scheme = schemeOf(text);
  if (scheme === 'http' || scheme === 'https') return { kind: 'remote', url: text };
  if (scheme !== null) return { kind: 'blocked', reason: notAllowed };
  if (text.startsWith('//')) return { kind: 'remote', url: text };
  const path = decoded(text.split(/[?#]/)[0]!);
  if (text.startsWith('/')) {
    const root = where.rootUrl?.trim();
    if (root) {
      const rootScheme = schemeOf(root);
      if (rootScheme === 'http' || rootScheme === 'https') return { kind: 'remote', url: root.replace(/\/+$/, '') + text };
      return { kind: 'local', path: root.replace(/\/+$/, '') + path };
    }
    return { kind: 'local', path };
  }
  if (where.documentPath === null) return { kind: 'blocked', reason: saveFirst };
  return { kind: 'local', path: folderOf(where.documentPath) + path.replace(/^\.\//, '') };
}

/** The "dararu-root-url" value of a front matter text, quotes removed; null when missing or empty. */
export function readImageRoot(frontmatter: string, toml: boolean): string | null {
  const pattern = toml ? /^\s*dararu-root-url\s*=\s*(.*?)\s*$/m : /^\s*dararu-root-url\s*:\s*(.*?)\s*$/m;
  const match = pattern.exec(frontmatter);
  if (!match) return null;
  const value = match[1]!.replace(/^(['"])(.*)\1$/, '$2').trim();
  return value === '' ? null : value;
}
