// The drawing under a mermaid code block: rendered only near the viewport, debounced while the
// source is typed, again when the light or dark mode changes, with errors shown as text. The page
// hands in its mode and the watch on it (`PageTheme`).
import { nearObserverFor } from '../../core/scroll-root';
import { checkDiagramSource } from '../../render/diagram-source';
import type { DiagramMode } from './render';

/** The page's light or dark mode, and a watch that calls back when it changes (answering its end). */
export interface PageTheme {
  mode(): DiagramMode;
  watch(onChange: () => void): () => void;
}

/** A page that stays light: the theme of an editor that was handed none. */
export const lightPage: PageTheme = { mode: () => 'light', watch: () => () => undefined };

const DEBOUNCE_MS = 300;
const ERROR_LINES = 8;

type DiagramModules = [typeof import('./render'), typeof import('./svg')];
let modules: Promise<DiagramModules> | null = null;

/** Loads the renderer and the sanitiser together, once; a failed load keeps failing. */
export function loadDiagramModules(): Promise<DiagramModules> {
  modules ??= Promise.all([import('./render'), import('./svg')]);
  return modules;
}

const previews = new Map<Element, DiagramPreview>();
const nearObservers = new Map<Element | null, IntersectionObserver>();
const watchedThemes = new WeakSet<PageTheme>();

const onIntersect: IntersectionObserverCallback = (entries) => {
  for (const entry of entries) previews.get(entry.target)?.setNear(entry.isIntersecting);
};

function register(preview: DiagramPreview): void {
  const theme = preview.theme;
  if (!watchedThemes.has(theme)) {
    watchedThemes.add(theme);
    theme.watch(() => {
      for (const each of previews.values()) if (each.theme === theme) each.setTheme();
    });
  }
  previews.set(preview.owner, preview);
  nearObserverFor(nearObservers, preview.root, onIntersect)?.observe(preview.owner);
}

/** A `pre` with the first lines of the message. */
export function diagramErrorElement(message: string): HTMLElement {
  const element = document.createElement('pre');
  element.className = 'md-diagram-error';
  element.textContent = message.split('\n').slice(0, ERROR_LINES).join('\n');
  return element;
}

export class DiagramPreview {
  readonly dom: HTMLElement;
  near = false;
  stale = true;
  timer: ReturnType<typeof setTimeout> | null = null;
  rendering = false;
  generation = 0;
  destroyed = false;

  /** `root` is the element whose scrolling moves the owner (null for the page). */
  constructor(
    public source: string,
    readonly owner: HTMLElement,
    readonly theme: PageTheme,
    readonly root: Element | null = null,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = 'md-diagram-preview';
    this.dom.contentEditable = 'false';
  }

  renderWhenNear(): void {
    register(this);
  }

  setNear(near: boolean): void {
    this.near = near;
    if (near && this.stale && !this.timer) void this.render();
  }

  schedule(source: string): void {
    if (source === this.source) return;
    this.source = source;
    this.stale = true;
    this.generation++;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.near) void this.render();
    }, DEBOUNCE_MS);
  }

  setTheme(): void {
    this.stale = true;
    this.generation++;
    if (this.near && !this.timer) void this.render();
  }

  destroy(): void {
    this.destroyed = true;
    this.generation++;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (previews.get(this.owner) === this) {
      previews.delete(this.owner);
      nearObservers.get(this.root)?.unobserve(this.owner);
    }
    this.owner.classList.remove('md-diagram-shown');
  }

  /** Replaces what the preview shows; nothing empties it. */
  private show(content: Node | null, mode?: string): void {
    if (content) this.dom.replaceChildren(content);
    else this.dom.replaceChildren();
    if (content && mode) this.dom.setAttribute('data-theme', mode);
    else this.dom.removeAttribute('data-theme');
    this.owner.classList.toggle('md-diagram-shown', content !== null);
  }

  private async render(): Promise<void> {
    if (this.destroyed || this.rendering) return;
    this.stale = false;
    const source = this.source;
    const generation = this.generation;
    const current = () => !this.destroyed && generation === this.generation;
    if (source.trim() === '') {
      this.show(null);
      return;
    }
    const refused = checkDiagramSource(source);
    if (refused !== null) {
      this.show(diagramErrorElement(refused));
      return;
    }
    this.rendering = true;
    try {
      const mode = this.theme.mode();
      const [{ renderDiagram }, { cleanSvg, UNSAFE_MESSAGE }] = await loadDiagramModules();
      const drawn = await renderDiagram(source, mode);
      if (!current()) return;
      if ('error' in drawn) {
        this.show(diagramErrorElement(`Diagram error\n${drawn.error}`));
      } else {
        const fragment = cleanSvg(drawn.svg);
        if (fragment) this.show(fragment, mode);
        else this.show(diagramErrorElement(UNSAFE_MESSAGE));
      }
    } catch (error) {
      if (current()) this.show(diagramErrorElement(`Diagram error\n${error instanceof Error ? error.message : String(error)}`));
    } finally {
      this.rendering = false;
      if (!this.destroyed && this.stale && this.near && !this.timer) void this.render();
    }
  }
}
