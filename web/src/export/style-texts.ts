// The style texts of an exported page: the window's theme and document style sheets as written,
// the rules the export adds, and the token colours of an unstyled page.

const sheets = import.meta.glob('../styles/*.css', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

/** The theme style sheet: palettes, fonts, page base and window layout. */
export function themeStyleSheet(): string {
  return sheets['../styles/theme.css'] ?? sheets['../styles/styles.css'] ?? '';
}

/** The document style sheet: typography and blocks under `#editor .ProseMirror`, token colours. */
export function documentStyleSheet(): string {
  return sheets['../styles/document.css'] ?? '';
}

// A task item's box stands in the marker column beside the item's first line, as in the editor: a
// styled page draws the editor's own box there (the document style sheet's ::before), over the
// page's check box; an unstyled page shows the check box itself.
//
// A heading and the block after it share an md-keep element (the builder's), which printing keeps
// on one page: the engine's printing does not honour break-after: avoid. The element adds no space
// of its own. The page's first block, whatever it is, starts at its top (a code block's own margin
// would come first).
//
// A user theme may let blocks off screen skip layout (content-visibility: auto). A page printed
// from a hidden view has no screen, so such blocks would print blank; the rule stands
// outside @media print so that a saved page prints right in browsers too.
//
// Printed, the text fills the sheet inside the margins the print sets: the window's padding around
// the text and its column's greatest width would add to them.
export const EXPORT_CSS = `html, body { height: auto }
#editor.md-export { display: block; height: auto; overflow: visible }
#editor.md-export .ProseMirror > * { content-visibility: visible; contain-intrinsic-size: none }
.md-export :is(p, h1, h2, h3, h4, h5, h6, td, th) { white-space: pre-wrap; overflow-wrap: break-word }
#editor.md-export .ProseMirror > :first-child, #editor.md-export .ProseMirror > .md-keep:first-child > :first-child { margin-top: 0 }
.md-export li[data-spread="false"] > p { margin: 0 }
.md-export li[data-item-type="task"] { list-style: none; position: relative }
.md-export li[data-item-type="task"] > input { position: absolute; left: -1.4em; top: 0.35em; width: 0.95em; height: 0.95em; margin: 0; font-size: inherit }
.md-export li[data-item-type="task"] > input + p { margin-top: 0 }
.md-export li[data-item-type="task"]::before { z-index: 1; background-color: var(--color-background) }
.md-export table { border-collapse: collapse }
.md-export :is(td, th) { border: 1px solid #d0d7de; padding: 0.3em 0.6em }
.md-export img { max-width: 100% }
.md-export .md-diagram-preview svg { max-width: 100%; height: auto }
.md-export .md-code-lines code { counter-reset: md-line }
.md-export .md-code-lines .md-code-line::before { counter-increment: md-line; content: counter(md-line); display: inline-block; width: 2.5em; margin-right: 1em; text-align: right; opacity: 0.5 }
@media print {
  #editor.md-export { padding: 0 }
  #editor.md-export .ProseMirror { max-width: none }
  .md-export pre { white-space: pre-wrap; overflow-wrap: anywhere }
  .md-export :is(pre, table, .md-diagram-preview, .md-math-display, .md-keep) { break-inside: avoid }
}
`;

function withoutComments(css: string): string {
  return css.replace(/\/\*[\s\S]*?(\*\/|$)/g, '');
}

/** Splits at commas outside parentheses. */
function selectors(list: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    if (list[i] === '(') depth++;
    else if (list[i] === ')') depth = Math.max(0, depth - 1);
    else if (list[i] === ',' && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(list.slice(start).trim());
  return out;
}

/** Top-level rules of a style sheet as selector and body. */
function rules(css: string): Array<{ selector: string; body: string }> {
  const out: Array<{ selector: string; body: string }> = [];
  let i = 0;
  while (i < css.length) {
    const open = css.indexOf('{', i);
    if (open < 0) break;
    let depth = 1;
    let j = open + 1;
    while (j < css.length && depth > 0) {
      if (css[j] === '{') depth++;
      else if (css[j] === '}') depth--;
      j++;
    }
    out.push({ selector: css.slice(i, open).trim(), body: css.slice(open + 1, j - 1) });
    i = j;
  }
  return out;
}

/** The light token and link colours, and the token rules rewritten for the exported page. */
export function tokenCss(theme: string, documentSheet: string): string {
  const root = rules(withoutComments(theme)).find((r) => r.selector === ':where(:root)');
  const declarations = (root?.body ?? '')
    .split(';')
    .map((d) => d.trim())
    .filter((d) => /^--color-link\s*:/.test(d) || /^--color-tok-[A-Za-z]+\s*:/.test(d));
  const prefix = /^:is\(#editor,\s*#source-editor\)\s*\.tok-/;
  const tokenRules = rules(withoutComments(documentSheet))
    .filter((r) => {
      const list = selectors(r.selector);
      return list.length > 0 && list.every((s) => prefix.test(s));
    })
    .map((r) => `${selectors(r.selector).map((s) => s.replace(prefix, '.md-export .tok-')).join(', ')} {${r.body}}`);
  return `:root { ${declarations.map((d) => d + ';').join(' ')} }\n${tokenRules.join('\n')}`;
}
