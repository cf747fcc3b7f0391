import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { State } from 'mdast-util-to-markdown';
import { normaliseFootnoteLabel } from '../footnote/labels';

// Footnote-like text ("[^label]") reads back as a footnote reference only when the document defines
// that label, so the writer escapes it only then. The labels come from the document being edited.

/** Writer option: the footnote labels of the document, or null when they are not known. */
export type FootnoteLabelSource = () => ReadonlySet<string> | null;

/** Labels compare the way the reader matches them: white space collapsed, letter case ignored. */
export const normaliseLabel = normaliseFootnoteLabel;

const labelCache = new WeakMap<ProseNode, ReadonlySet<string>>();

/** The normalised labels of the footnote definitions of a document. */
export function documentFootnoteLabels(doc: ProseNode): ReadonlySet<string> {
  const cached = labelCache.get(doc);
  if (cached) return cached;
  const labels = new Set<string>();
  doc.descendants((node) => {
    if (node.type.name === 'footnote_definition') {
      labels.add(normaliseLabel(String(node.attrs['label'] ?? '')));
      return false;
    }
    // Definitions sit in flow containers only; text blocks hold none.
    return !node.isTextblock;
  });
  labelCache.set(doc, labels);
  return labels;
}

/** Whether a label counts as a footnote of the document; every label does when none are known. */
export function isKnownFootnoteLabel(state: State, label: string): boolean {
  const source = (state.options as Record<string, unknown>)['footnoteLabels'];
  const labels = typeof source === 'function' ? (source as FootnoteLabelSource)() : null;
  return labels === null || labels.has(normaliseLabel(label));
}
