// Table cells whose alignment is only what the Markdown or the HTML said: a cell made or pasted
// without one stays without, so a table is never written with delimiters it did not have.

import type { Node as ProseNode, TagParseRule } from '@milkdown/kit/prose/model';
import { tableCellSchema, tableHeaderSchema } from '@milkdown/kit/preset/gfm';

const ALIGNMENTS = new Set(['left', 'center', 'right']);

/** The alignment of a cell element, or null. */
export function alignmentOfElement(dom: HTMLElement): string | null {
  const value = (dom.style?.textAlign || dom.getAttribute('align') || '').toLowerCase();
  return ALIGNMENTS.has(value) ? value : null;
}

function cellDomAttrs(node: ProseNode): Record<string, string> {
  const attrs: Record<string, string> = {};
  if (node.attrs['colspan'] !== 1) attrs['colspan'] = String(node.attrs['colspan']);
  if (node.attrs['rowspan'] !== 1) attrs['rowspan'] = String(node.attrs['rowspan']);
  const alignment = node.attrs['alignment'];
  if (typeof alignment === 'string' && ALIGNMENTS.has(alignment)) attrs['style'] = `text-align: ${alignment}`;
  return attrs;
}

function withoutDefaultAlignment(tag: 'td' | 'th') {
  return <T extends { attrs?: Record<string, unknown>; parseDOM?: readonly TagParseRule[] }>(base: T) => ({
    ...base,
    attrs: { ...base.attrs, alignment: { default: null } },
    parseDOM: (base.parseDOM ?? []).map((rule) => ({
      ...rule,
      getAttrs: (dom: HTMLElement) => {
        const attrs = typeof rule.getAttrs === 'function' ? rule.getAttrs(dom) : {};
        if (attrs === false) return false;
        return { ...(attrs ?? {}), alignment: alignmentOfElement(dom) };
      },
    })),
    toDOM: (node: ProseNode) => [tag, cellDomAttrs(node), 0] as const,
  });
}

export const tableCellWithoutDefault = tableCellSchema.extendSchema((previous) => (ctx) => withoutDefaultAlignment('td')(previous(ctx)));
export const tableHeaderWithoutDefault = tableHeaderSchema.extendSchema((previous) => (ctx) => withoutDefaultAlignment('th')(previous(ctx)));
