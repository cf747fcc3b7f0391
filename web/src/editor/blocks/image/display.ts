// The media display: every image and media source parked in the editor's DOM (`data-md-src`,
// `data-md-poster`) is resolved here, loaded (local files through the media reader, shown from
// blob URLs that this display owns) and its outcome recorded in `data-md-state`.
import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { documentMediaCtx, documentPathCtx } from '../../core/context';
import { fenceOf, frontmatterNodeOf } from '../../core/frontmatter';
import {
  IMAGE_ALT_CLASS,
  MEDIA_STATE,
  noMediaReader,
  PARKED_POSTER,
  PARKED_SRC,
  readImageRoot,
  remoteImageAddress,
  resolveMediaSource,
  unreadable,
} from '../../render/media-source';

/** What the display needs of the page's media reader. */
export interface MediaReader {
  read(path: string): Promise<Blob>;
}

export interface MediaDisplayState {
  pathVersion: number;
  frontmatter: ProseNode | null;
  rootUrl: string | null;
}

export const mediaDisplayKey = new PluginKey<MediaDisplayState>('media-display');

const PARKED_SELECTOR = `[${PARKED_SRC}], [${PARKED_POSTER}]`;
const PATH_REDRAW_MS = 0;
const ROOT_REDRAW_MS = 300;
const SWEEP_MS = 2000;

function rootOf(frontmatter: ProseNode | null): string | null {
  return frontmatter ? readImageRoot(frontmatter.textContent, fenceOf(frontmatter) === '+++') : null;
}

function isParked(element: Element): boolean {
  return element.hasAttribute(PARKED_SRC) || element.hasAttribute(PARKED_POSTER);
}

const MEDIA_TAGS = new Set(['video', 'audio']);

/** Whether the target plays audio or video (loaded as it is) rather than showing an image. */
function playsMedia(element: Element, target: 'src' | 'poster'): boolean {
  if (target === 'poster') return false;
  const tag = element.nodeName.toLowerCase();
  if (MEDIA_TAGS.has(tag)) return true;
  return tag === 'source' && MEDIA_TAGS.has(element.parentElement?.nodeName.toLowerCase() ?? '');
}

function asReader(value: unknown): MediaReader | null {
  return value !== null && typeof value === 'object' && typeof (value as MediaReader).read === 'function' ? (value as MediaReader) : null;
}

interface CacheEntry {
  url: Promise<string>;
  blobUrl: string | null;
  users: Set<Element>;
}

/**
 * The blob URLs of one editor, by local path. It outlives the display's view, which the editor
 * view builds again for every new state (a long document shows batch by batch as it loads), so
 * the files already shown are not read again; entries nobody shows are revoked at a sweep.
 */
export class MediaCache {
  private readonly entries = new Map<string, CacheEntry>();
  /** Per element: its resolve token, the local paths it uses, and the context it was resolved in. */
  readonly tokens = new WeakMap<Element, number>();
  readonly paths = new WeakMap<Element, string[]>();
  readonly resolvedIn = new WeakMap<Element, string>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  entryFor(path: string, reader: MediaReader): CacheEntry {
    const known = this.entries.get(path);
    if (known) return known;
    const entry: CacheEntry = { url: Promise.resolve(''), blobUrl: null, users: new Set() };
    entry.url = reader.read(path).then(
      (blob) => {
        const url = URL.createObjectURL(blob);
        if (this.entries.get(path) !== entry) {
          URL.revokeObjectURL(url);
          throw new Error(`${path} was dropped from the cache.`);
        }
        entry.blobUrl = url;
        return url;
      },
      (error: unknown) => {
        if (this.entries.get(path) === entry) this.entries.delete(path);
        throw error;
      },
    );
    entry.url.catch(() => undefined);
    this.entries.set(path, entry);
    return entry;
  }

  release(element: Element, paths: readonly string[]): void {
    for (const path of paths) this.entries.get(path)?.users.delete(element);
  }

  /** Drops users no longer in the page, and revokes the entries left without users. */
  sweep(): void {
    for (const [path, entry] of this.entries) {
      for (const user of entry.users) if (!user.isConnected) entry.users.delete(user);
      if (entry.users.size > 0) continue;
      this.entries.delete(path);
      if (entry.blobUrl !== null) URL.revokeObjectURL(entry.blobUrl);
    }
  }

  /** A sweep after the usual delay (one timer at a time). */
  sweepSoon(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.sweep();
    }, SWEEP_MS);
  }

  clear(): void {
    for (const entry of this.entries.values()) if (entry.blobUrl !== null) URL.revokeObjectURL(entry.blobUrl);
    this.entries.clear();
  }
}

export class MediaDisplay {
  private pathVersion: number;
  private rootUrl: string | null;
  private readonly observer: MutationObserver;
  private redrawTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly onError = (event: Event): void => {
    const target = event.target;
    if (target instanceof Element && isParked(target)) this.setState(target, 'broken');
  };

  constructor(
    private readonly view: EditorView,
    private readonly ctx: Ctx,
    private readonly cache: MediaCache,
  ) {
    const state = mediaDisplayKey.getState(view.state)!;
    this.pathVersion = state.pathVersion;
    this.rootUrl = state.rootUrl;
    this.observer = new MutationObserver((records) => this.changed(records));
    this.observer.observe(view.dom, { childList: true, subtree: true, attributes: true, attributeFilter: [PARKED_SRC, PARKED_POSTER] });
    view.dom.addEventListener('error', this.onError, true);
    // The editor view builds its plugin views again for every new state: what an earlier view
    // resolved in the same context stays as it is.
    this.resolveAll(true);
  }

  update(view: EditorView): void {
    const state = mediaDisplayKey.getState(view.state)!;
    if (state.pathVersion !== this.pathVersion) {
      this.pathVersion = state.pathVersion;
      this.rootUrl = state.rootUrl;
      this.cache.clear();
      this.scheduleRedraw(PATH_REDRAW_MS);
    } else if (state.rootUrl !== this.rootUrl) {
      this.rootUrl = state.rootUrl;
      this.scheduleRedraw(ROOT_REDRAW_MS);
    }
  }

  /** Stops watching; the blob URLs go at the next sweep once nothing in the page shows them. */
  destroy(): void {
    this.observer.disconnect();
    this.view.dom.removeEventListener('error', this.onError, true);
    if (this.redrawTimer !== null) clearTimeout(this.redrawTimer);
    this.redrawTimer = null;
    this.cache.sweepSoon();
  }

  private scheduleRedraw(delay: number): void {
    if (this.redrawTimer !== null) clearTimeout(this.redrawTimer);
    this.redrawTimer = setTimeout(() => {
      this.redrawTimer = null;
      this.resolveAll();
    }, delay);
  }

  private contextKey(): string {
    return JSON.stringify([this.ctx.get(documentPathCtx.key), this.rootUrl, this.ctx.get(documentMediaCtx.key) !== null]);
  }

  /** Resolves every parked element; with `unresolvedOnly`, those not yet resolved in this context. */
  private resolveAll(unresolvedOnly = false): void {
    const key = this.contextKey();
    for (const element of Array.from(this.view.dom.querySelectorAll(PARKED_SELECTOR))) {
      if (unresolvedOnly && this.cache.resolvedIn.get(element) === key) continue;
      this.resolve(element);
    }
  }

  private changed(records: MutationRecord[]): void {
    const touched = new Set<Element>();
    let removed = false;
    for (const record of records) {
      if (record.type === 'attributes' && record.target instanceof Element) touched.add(record.target);
      for (const node of Array.from(record.addedNodes)) {
        if (!(node instanceof Element)) continue;
        if (isParked(node)) touched.add(node);
        for (const inner of Array.from(node.querySelectorAll(PARKED_SELECTOR))) touched.add(inner);
      }
      if (record.removedNodes.length > 0) removed = true;
    }
    for (const element of touched) {
      if (isParked(element)) {
        if (element.isConnected) this.resolve(element);
      } else {
        this.release(element);
      }
    }
    if (removed) this.cache.sweepSoon();
  }

  private resolve(element: Element): void {
    const token = (this.cache.tokens.get(element) ?? 0) + 1;
    this.cache.tokens.set(element, token);
    this.cache.resolvedIn.set(element, this.contextKey());
    this.release(element);
    const context = { documentPath: this.ctx.get(documentPathCtx.key), rootUrl: this.rootUrl };
    const reader = asReader(this.ctx.get(documentMediaCtx.key));
    let reason: string | null = null;
    let pending = 0;
    for (const [parked, target] of [[PARKED_SRC, 'src'], [PARKED_POSTER, 'poster']] as const) {
      const value = element.getAttribute(parked);
      if (value === null) continue;
      const found = resolveMediaSource(value, context);
      if (found.kind === 'remote') {
        this.setTarget(element, target, playsMedia(element, target) ? found.url : remoteImageAddress(found.url));
        continue;
      }
      if (found.kind === 'blocked' || !reader) {
        element.removeAttribute(target);
        reason = found.kind === 'blocked' ? found.reason : noMediaReader;
        continue;
      }
      this.cache.paths.set(element, [...(this.cache.paths.get(element) ?? []), found.path]);
      pending++;
      const entry = this.cache.entryFor(found.path, reader);
      entry.users.add(element);
      entry.url.then(
        (url) => {
          if (this.cache.tokens.get(element) !== token) return;
          this.setTarget(element, target, url);
          pending--;
          if (pending === 0 && element.getAttribute(MEDIA_STATE) === 'loading') this.setState(element, 'shown');
        },
        () => {
          if (this.cache.tokens.get(element) !== token) return;
          pending--;
          element.removeAttribute(target);
          this.setState(element, 'broken', unreadable);
        },
      );
    }
    if (reason !== null) this.setState(element, 'broken', reason);
    else this.setState(element, pending > 0 ? 'loading' : 'shown');
  }

  private release(element: Element): void {
    this.cache.release(element, this.cache.paths.get(element) ?? []);
    this.cache.paths.delete(element);
  }

  private setTarget(element: Element, target: 'src' | 'poster', value: string): void {
    if (element.getAttribute(target) === value) return;
    element.setAttribute(target, value);
    const parent = element.parentElement;
    if (element.nodeName.toLowerCase() === 'source' && parent instanceof HTMLMediaElement) parent.load();
  }

  private setState(element: Element, state: 'loading' | 'shown' | 'broken', reason?: string): void {
    if (element.getAttribute(MEDIA_STATE) !== state) element.setAttribute(MEDIA_STATE, state);
    const alt = element.nextElementSibling;
    if (!alt?.classList.contains(IMAGE_ALT_CLASS)) return;
    if (state !== 'broken') {
      if (alt.hasAttribute('title')) alt.removeAttribute('title');
    } else if (reason !== undefined && alt.getAttribute('title') !== reason) {
      alt.setAttribute('title', reason);
    }
  }
}

function initialState(state: EditorState): MediaDisplayState {
  const frontmatter = frontmatterNodeOf(state.doc);
  return { pathVersion: 0, frontmatter, rootUrl: rootOf(frontmatter) };
}

export function mediaDisplayPlugin(ctx: Ctx): Plugin<MediaDisplayState> {
  const cache = new MediaCache();
  return new Plugin<MediaDisplayState>({
    key: mediaDisplayKey,
    state: {
      init: (_, state) => initialState(state),
      apply(tr, old, _before, state) {
        const pathChanged = tr.getMeta('documentPathChanged') !== undefined;
        const frontmatter = tr.docChanged ? frontmatterNodeOf(state.doc) : old.frontmatter;
        if (!pathChanged && frontmatter === old.frontmatter) return old;
        return {
          pathVersion: old.pathVersion + (pathChanged ? 1 : 0),
          frontmatter,
          rootUrl: frontmatter === old.frontmatter ? old.rootUrl : rootOf(frontmatter),
        };
      },
    },
    view: (view) => new MediaDisplay(view, ctx, cache),
  });
}
