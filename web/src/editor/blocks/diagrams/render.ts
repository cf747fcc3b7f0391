// Drawing diagrams with Mermaid under a locked configuration, one render at a time. Loaded on
// first use, together with the SVG sanitiser.
import mermaid, { type MermaidConfig } from 'mermaid';

/** The light or dark mode a diagram is drawn in. */
export type DiagramMode = 'light' | 'dark';

/** Mermaid's configuration for the theme mode; the `secure` keys cannot be changed by a diagram. */
export function diagramConfig(mode: DiagramMode): MermaidConfig {
  return {
    startOnLoad: false,
    securityLevel: 'strict',
    secure: [
      'secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'suppressErrorRendering', 'maxEdges',
      'dompurifyConfig', 'themeCSS', 'themeVariables', 'fontFamily', 'altFontFamily', 'htmlLabels',
      'deterministicIds',
    ],
    suppressErrorRendering: true,
    dompurifyConfig: {
      FORBID_TAGS: ['img', 'image', 'a', 'iframe', 'object', 'embed', 'link', 'style', 'video', 'audio', 'source', 'form', 'input'],
      FORBID_ATTR: ['style', 'href', 'xlink:href', 'src', 'srcset', 'background', 'poster'],
    },
    theme: mode === 'dark' ? 'dark' : 'default',
    htmlLabels: true,
    layout: 'dagre',
  };
}

let initialisedFor: DiagramMode | null = null;
let renders = 0;
let renderQueue: Promise<unknown> = Promise.resolve();

/** Draws the source after every earlier render has settled; answers the SVG text or Mermaid's error. Never rejects. */
export function renderDiagram(source: string, mode: DiagramMode): Promise<{ svg: string } | { error: string }> {
  const run = renderQueue.then(async () => {
    if (initialisedFor !== mode) {
      mermaid.initialize(diagramConfig(mode));
      initialisedFor = mode;
    }
    const id = `md-diagram-${++renders}`;
    try {
      const { svg } = await mermaid.render(id, source);
      return { svg };
    } catch (error) {
      return { error: error instanceof Error ? error.message : String(error) };
    } finally {
      // Mermaid's leftovers in the page.
      document.getElementById(`d${id}`)?.remove();
      document.getElementById(id)?.remove();
    }
  });
  renderQueue = run.catch(() => undefined);
  return run;
}
