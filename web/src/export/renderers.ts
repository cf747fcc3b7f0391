// What the export builder asks of the editor's rendering: diagrams, raw HTML, inline tags, images
// and emoji, each answered as HTML text or none; and the resolution of image sources per build.
import { emojiText } from '../editor/core/emoji';
import { checkDiagramSource } from '../editor/render/diagram-source';
import { hasVisibleContent, sanitizeHtml } from '../editor/render/sanitize';
import { htmlTagInfo, type HtmlTagInfo } from '../editor/render/tag-info';
import { parkMediaSources, resolveMediaSource, saveFirst } from '../editor/render/media-source';

export interface Renderers {
  diagram(source: string): Promise<string | null>;
  htmlBlock(html: string): Promise<string>;
  htmlAtom(html: string): Promise<string | null>;
  inlineTag(open: string): HtmlTagInfo | null;
  image(source: string): Promise<string | null>;
  emoji(name: string): string;
}

export interface ImageOptions {
  mode: 'embed' | 'link' | 'embedOnly';
  documentPath: string | null;
  rootUrl: string | null;
  read: (path: string) => Promise<Blob>;
  /** A remote image as the program fetched and checked it. */
  readRemote: (url: string) => Promise<Blob>;
}

// Any absolute https address serves to parse protocol-relative and odd web addresses.
const BASE = 'https://localhost/';

function base64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(binary);
}

async function dataAddress(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  return `data:${blob.type || 'application/octet-stream'};base64,${base64(bytes)}`;
}

function fileUrl(path: string): string {
  const slashed = path.startsWith('/') ? path : '/' + path;
  return 'file://' + encodeURI(slashed).replace(/\?/g, '%3F').replace(/#/g, '%23');
}

function isPlainRelative(source: string): boolean {
  return !/^[A-Za-z][A-Za-z0-9+.-]*:/.test(source) && !source.startsWith('/') && !source.startsWith('\\');
}

/** Resolves each distinct image source of one build once: embedded, linked, or none. */
export class ExportImageResolver {
  readonly remote = new Set<string>();
  readonly unreadable: string[] = [];
  local = false;
  private readonly cache = new Map<string, Promise<string | null>>();

  constructor(readonly options: ImageOptions) {}

  src(source: string): Promise<string | null> {
    let pending = this.cache.get(source);
    if (!pending) {
      pending = this.resolve(source);
      this.cache.set(source, pending);
    }
    return pending;
  }

  private linked(source: string, path: string): string {
    this.local = true;
    const trimmed = source.trim();
    return isPlainRelative(trimmed) ? trimmed : fileUrl(path);
  }

  async resolve(source: string): Promise<string | null> {
    const { documentPath, rootUrl, mode, read, readRemote } = this.options;
    const found = resolveMediaSource(source, { documentPath, rootUrl });
    if (found.kind === 'blocked') {
      const trimmed = source.trim();
      if (mode === 'link' && documentPath === null && found.reason === saveFirst && trimmed !== '' && isPlainRelative(trimmed)) {
        this.local = true;
        return trimmed;
      }
      return null;
    }
    if (found.kind === 'remote') {
      let url: string;
      try {
        url = new URL(found.url, BASE).href;
      } catch {
        return null;
      }
      if (!url.startsWith('http://') && !url.startsWith('https://')) return null;
      // The export window's own engine never loads a remote image: it gets what the program fetched
      // and checked, or nothing.
      if (mode === 'embedOnly') {
        try {
          return await dataAddress(await readRemote(url));
        } catch (error) {
          console.warn(`Export: ${url} could not be fetched`, error);
          return null;
        }
      }
      this.remote.add(url);
      return url;
    }
    if (mode !== 'link') {
      try {
        return await dataAddress(await read(found.path));
      } catch (error) {
        console.warn(`Export: ${found.path} could not be read`, error);
        this.unreadable.push(source);
        // The export window would load what the editor's read refused.
        if (mode === 'embedOnly') return null;
      }
    }
    return this.linked(source, found.path);
  }
}

function serialise(node: Node): string {
  const doc = document.implementation.createHTMLDocument('');
  const holder = doc.createElement('div');
  holder.append(doc.importNode(node, true));
  return holder.innerHTML;
}

async function resolveMedia(root: DocumentFragment, images: ExportImageResolver): Promise<void> {
  parkMediaSources(root);
  for (const [parked, attr] of [['data-md-src', 'src'], ['data-md-poster', 'poster']] as const) {
    for (const element of Array.from(root.querySelectorAll(`[${parked}]`))) {
      const value = element.getAttribute(parked)!;
      element.removeAttribute(parked);
      const resolved = await images.src(value);
      if (resolved !== null) element.setAttribute(attr, resolved);
    }
  }
}

/** The builder's own renderers over the page's image resolver and mode. */
export function exportRenderers(images: ExportImageResolver, mode: 'light' | 'dark'): Renderers {
  return {
    async diagram(source) {
      if (checkDiagramSource(source) !== null) return null;
      const [{ renderDiagram }, { cleanSvg }] = await Promise.all([import('../editor/blocks/diagrams/render'), import('../editor/blocks/diagrams/svg')]);
      const drawn = await renderDiagram(source, mode);
      if (!('svg' in drawn)) return null;
      const svg = cleanSvg(drawn.svg);
      return svg ? serialise(svg) : null;
    },
    async htmlBlock(html) {
      const fragment = sanitizeHtml(html, 'block');
      if (!hasVisibleContent(fragment)) return '';
      await resolveMedia(fragment, images);
      return serialise(fragment);
    },
    async htmlAtom(html) {
      if (/^<!--[\s\S]*-->$/.test(html) && html.indexOf('-->') === html.length - 3) return '';
      const fragment = sanitizeHtml(html, 'inline');
      const only = fragment.childNodes.length === 1 ? fragment.firstChild : null;
      if (!(only instanceof Element) || !['br', 'img', 'wbr'].includes(only.nodeName.toLowerCase())) return null;
      await resolveMedia(fragment, images);
      if (only.nodeName.toLowerCase() === 'img' && !only.hasAttribute('src')) return null;
      return serialise(fragment);
    },
    inlineTag: (open) => htmlTagInfo(open),
    image: (source) => images.src(source),
    emoji: (name) => emojiText(name),
  };
}
