// Footnote labels in the document and the walk over definitions: labels compare after
// normalisation, the document keeps each label as written.
import type { Fragment, Node as ProseNode } from '@milkdown/kit/prose/model';
import { normaliseFootnoteLabel, REFERENCE_PATTERN } from '../syntax/footnote-label';

/** The label of a reference or definition node: its `label` when it is a string. */
export function labelOf(node: ProseNode): string {
  return typeof node.attrs['label'] === 'string' ? (node.attrs['label'] as string) : '';
}

/** Visits the definitions in document order (not entering text blocks or atoms) until `stop` says so. */
function walkDefinitions(doc: ProseNode | Fragment, stop: (node: ProseNode, pos: number) => boolean): void {
  let done = false;
  doc.descendants((node, pos) => {
    if (done) return false;
    if (node.type.name === 'footnote_definition' && stop(node, pos)) {
      done = true;
      return false;
    }
    return !node.isTextblock && !node.isAtom;
  });
}

/** The normalised labels of the definitions in `doc` (a document or blocks), added to `labels` when given. */
export function definitionLabels(doc: ProseNode | Fragment, labels = new Set<string>()): Set<string> {
  walkDefinitions(doc, (node) => {
    labels.add(normaliseFootnoteLabel(labelOf(node)));
    return false;
  });
  return labels;
}

/** The position of the first definition with that normalised label, or null. */
export function definitionPosition(doc: ProseNode, normalised: string): number | null {
  let found: number | null = null;
  walkDefinitions(doc, (node, pos) => {
    if (normaliseFootnoteLabel(labelOf(node)) !== normalised) return false;
    found = pos;
    return true;
  });
  return found;
}

/** The position of the first reference with that normalised label, or null. */
export function referencePosition(doc: ProseNode, normalised: string): number | null {
  let found: number | null = null;
  doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (node.type.name === 'footnote_reference' && normaliseFootnoteLabel(labelOf(node)) === normalised) found = pos;
    return true;
  });
  return found;
}

/** The smallest positive number not yet used as a label, in definitions, references or reference text. */
export function nextFootnoteNumber(doc: ProseNode): number {
  const used = new Set<string>();
  doc.descendants((node) => {
    if (node.type.name === 'footnote_definition' || node.type.name === 'footnote_reference') {
      used.add(normaliseFootnoteLabel(labelOf(node)));
    } else if (node.isText) {
      for (const match of (node.text ?? '').matchAll(REFERENCE_PATTERN)) used.add(normaliseFootnoteLabel(match[1]!));
    }
    return true;
  });
  let number = 1;
  while (used.has(String(number))) number++;
  return number;
}
