import type { State } from 'mdast-util-to-markdown';

// Footnote-like text ("[^label]") reads back as a footnote reference only when the document defines
// that label, so the writer escapes it only then. The editor hands the writer its predicate as the
// option `footnoteLabelDefined`.

/** Whether a label counts as a footnote of the document; every label does when the writer has no predicate. */
export function isKnownFootnoteLabel(state: State, label: string): boolean {
  const defined = (state.options as Record<string, unknown>)['footnoteLabelDefined'];
  return typeof defined !== 'function' || (defined as (label: string) => boolean)(label) === true;
}
