// Diagrams: which code blocks are diagrams, the refusal of sources that reach outside, drawing
// with Mermaid in its strict mode, one diagram at a time, and cleaning the drawn SVG.
import DOMPurify from 'dompurify';

export const externalResourceNote = 'Not rendered: the diagram refers to an external resource.';

/** "mermaid", "flow" or "sequence" when the info string's first word names one, else null. */
export function diagramLanguage(info: string): 'mermaid' | 'flow' | 'sequence' | null {
  const word = info.trim().split(/\s+/)[0]?.toLowerCase() ?? '';
  return word === 'mermaid' || word === 'flow' || word === 'sequence' ? word : null;
}

/** The refusal text when the source refers to an outside resource, else null. */
export function checkDiagramSource(source: string): string | null {
  // Decode the escape forms that could hide a reference before looking.
  const decoded = source
    .replace(/&#x([0-9a-f]+);?/gi, (_, h: string) => String.fromCodePoint(Math.min(parseInt(h, 16), 0x10ffff)))
    .replace(/&#([0-9]+);?/g, (_, d: string) => String.fromCodePoint(Math.min(parseInt(d, 10), 0x10ffff)))
    .replace(/\\([0-9a-f]{1,6})\s?/gi, (_, h: string) => String.fromCodePoint(Math.min(parseInt(h, 16), 0x10ffff)))
    .replace(/\\u\{?([0-9a-f]{1,6})\}?/gi, (_, h: string) => String.fromCodePoint(Math.min(parseInt(h, 16), 0x10ffff)))
    .toLowerCase()
    .replace(/\s+/g, '');
  const patterns = [
    /url\((?!['"]?#)/, /@import/, /image-set\(/, /<(img|image|svg|style|link|iframe|object|embed)\b/,
    /(^|[^a-z])src=/, /href=/, /srcset/, /background=/, /poster=/, /src\(/, /(^|[^a-z])on[a-z]+=/,
  ];
  return patterns.some((p) => p.test(decoded)) ? externalResourceNote : null;
}

let queue: Promise<unknown> = Promise.resolve();
let counter = 0;

/** Draws one diagram with Mermaid (strict security); never rejects. */
export function renderDiagram(source: string, mode: 'light' | 'dark'): Promise<{ svg: string } | { error: string }> {
  const run = queue.then(async () => {
    const id = `md-diagram-render-${++counter}`;
    try {
      const { default: mermaid } = await import('mermaid');
      // Labels as SVG text: HTML labels would need foreignObject, which the SVG cleaner does not keep.
      mermaid.initialize({
        startOnLoad: false,
        securityLevel: 'strict',
        theme: mode === 'dark' ? 'dark' : 'default',
        htmlLabels: false,
        flowchart: { htmlLabels: false },
      });
      const { svg } = await mermaid.render(id, source);
      return { svg };
    } catch (error) {
      return { error: error instanceof Error ? error.message : String(error) };
    } finally {
      document.getElementById(id)?.remove();
      document.getElementById(`d${id}`)?.remove();
    }
  });
  queue = run;
  return run;
}

/** The cleaned SVG as a node, or null when it holds anything that may load or run something. */
export function cleanSvg(svg: string): Element | null {
  const removed: string[] = [];
  const clean = DOMPurify.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ['foreignObject'],
    FORBID_TAGS: ['script', 'image', 'feImage', 'animate', 'set', 'animateMotion', 'animateTransform', 'iframe', 'object', 'embed'],
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment;
  for (const entry of DOMPurify.removed as Array<{ element?: Element; attribute?: Attr }>) {
    const name = entry.element?.nodeName.toLowerCase();
    if (name && name !== 'style' && name !== '#text') removed.push(name);
  }
  const root = clean.firstElementChild;
  if (!root || root.nodeName.toLowerCase() !== 'svg' || removed.some((n) => n === 'script')) return null;
  // Anchors become groups; a use without a reference goes.
  for (const a of Array.from(root.querySelectorAll('a'))) {
    const g = root.ownerDocument.createElementNS('http://www.w3.org/2000/svg', 'g');
    g.append(...Array.from(a.childNodes));
    a.replaceWith(g);
  }
  for (const use of Array.from(root.querySelectorAll('use'))) {
    const ref = use.getAttribute('href') ?? use.getAttribute('xlink:href') ?? '';
    if (!ref.startsWith('#')) use.remove();
  }
  for (const element of Array.from(root.querySelectorAll('*'))) {
    for (const attr of Array.from(element.attributes)) {
      if (/url\((?!['"]?#)/i.test(attr.value)) return null;
    }
  }
  return root;
}
