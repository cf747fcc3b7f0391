// Table cells whose alignment is only what the Markdown or the HTML said: a cell made or pasted
// without one stays without, so a table is never written with delimiters it did not have.

import type { Node as ProseNode, TagParseRule } from '@milkdown/kit/prose/model';
import { tableCellSchema, tableHeaderSchema, tableRowSchema } from '@milkdown/kit/preset/gfm';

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

/**
 * A body row keeps the cells its Markdown holds beyond the header's columns as their text
 * (`surplus`, read by the tree step that cuts them): they are no cells of the table, and the row is
 * written with them after its own cells.
 */
export const tableRowWithSurplus = tableRowSchema.extendSchema((previous) => (ctx) => {
  const base = previous(ctx);
  return {
    ...base,
    attrs: { ...base.attrs, surplus: { default: null } },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        const align = (node['align'] ?? []) as unknown[];
        const surplus = typeof node['surplus'] === 'string' ? node['surplus'] : null;
        state.openNode(type, { surplus });
        state.next((node.children ?? []).map((cell, i) => ({ ...cell, align: align[i] })));
        state.closeNode();
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        if (node.content.size === 0) return;
        const surplus = node.attrs['surplus'];
        state.openNode('tableRow', undefined, typeof surplus === 'string' ? { surplus } : undefined);
        state.next(node.content);
        state.closeNode();
      },
    },
  };
});
