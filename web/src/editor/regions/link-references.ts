import { Fragment, type Mark, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { linkReferenceOf, stringAttr, type LinkReference } from '../core/schema-types';
import { destinationText, titleText } from './region-table';

// Links read from references: the reader drops the definitions, so the links of a document are
// where its labels, addresses and forms are found again when a piece of its Markdown is read alone
// (an open source region).

interface KnownLabel {
  href: string;
  title: string;
  kinds: Set<LinkReference['kind']>;
}

/** The reference labels of a document's links, each with its address, title and the forms it is written in. */
export function documentReferences(doc: ProseNode): Map<string, KnownLabel> {
  const found = new Map<string, KnownLabel>();
  const note = (attrs: Record<string, unknown>): void => {
    const reference = linkReferenceOf(attrs['reference']);
    if (!reference) return;
    const known = found.get(reference.label) ?? { href: stringAttr(attrs['href']), title: stringAttr(attrs['title']), kinds: new Set() };
    known.kinds.add(reference.kind);
    found.set(reference.label, known);
  };
  const seenRegions = new Set<string>();
  doc.descendants((node) => {
    if (!node.isText) return true;
    for (const mark of node.marks) {
      if (mark.type.name === 'link') note(mark.attrs);
      // An open region shows its links as source text; the content it stood for still holds them.
      const original = mark.type.name === 'mdSource' ? stringAttr(mark.attrs['original']) : '';
      if (original && !seenRegions.has(original)) {
        seenRegions.add(original);
        linkAttrsInJson(original).forEach(note);
      }
    }
    return false;
  });
  return found;
}

/** The attributes of every link mark in a fragment's JSON text. */
function linkAttrsInJson(json: string): Record<string, unknown>[] {
  const links: Record<string, unknown>[] = [];
  const visit = (value: unknown): void => {
    if (Array.isArray(value)) value.forEach(visit);
    else if (typeof value === 'object' && value !== null) {
      const { type, attrs, marks, content } = value as Record<string, unknown>;
      if (type === 'link' && typeof attrs === 'object' && attrs !== null) links.push(attrs as Record<string, unknown>);
      visit(marks);
      visit(content);
    }
  };
  try {
    visit(JSON.parse(json));
  } catch {
    // A region whose content cannot be read holds no links to know.
  }
  return links;
}

/** Definition lines for the labels, so that a text read alone resolves its references as the document does. */
export function definitionText(labels: ReadonlyMap<string, KnownLabel>): string {
  const lines: string[] = [];
  for (const [label, { href, title }] of labels) {
    // An address holds no line break; a title may span lines, though none of them blank.
    if (/[\r\n]/.test(href) || /\r|\n[ \t]*\n/.test(title)) continue;
    lines.push(`[${label}]: ${destinationText(href, title) || '<>'}${titleText(title)}`);
  }
  return lines.join('\n');
}

function mapLinks(content: Fragment, change: (mark: Mark) => Mark): Fragment {
  const nodes: ProseNode[] = [];
  content.forEach((node) => {
    // Every inline node of a link's text carries its mark (a line break too), and all alike.
    if (node.isInline) nodes.push(node.mark(node.marks.map((mark) => (mark.type.name === 'link' ? change(mark) : mark))));
    else nodes.push(node.copy(mapLinks(node.content, change)));
  });
  return Fragment.fromArray(nodes);
}

/**
 * An open region shows every reference in full; read back, a full reference to a label that the
 * document writes only in the shortcut or collapsed form takes that form again (the writer still
 * writes it in full when its text no longer matches the label).
 */
export function restoreReferenceForms(content: Fragment, labels: ReadonlyMap<string, KnownLabel>): Fragment {
  return mapLinks(content, (mark) => {
    const reference = linkReferenceOf(mark.attrs['reference']);
    const known = reference ? labels.get(reference.label) : undefined;
    if (!reference || !known || reference.kind !== 'full' || known.kinds.has('full') || known.kinds.size !== 1) return mark;
    const [kind] = known.kinds;
    return mark.type.create({ ...mark.attrs, reference: { label: reference.label, kind } });
  });
}
