import { isLiteralAutolinkText } from './addresses';
import { backslashesBefore } from './chars';
import { endOffset, isParent, startOffset, textOf, type LinkReference, type MdNode, type MdParent } from './tree';

// Tree steps of the dialect that run after the Markdown tree is built.

const FLOW_CONTAINERS = new Set(['root', 'blockquote', 'listItem', 'footnoteDefinition']);

/**
 * Raw HTML blocks become `htmlBlock` nodes, kept as text. Inline HTML inside paragraphs stays as it is.
 */
export function htmlBlockTransformer(tree: MdNode): void {
  const stack: MdNode[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (!isParent(node)) continue;
    if (FLOW_CONTAINERS.has(node.type)) {
      node.children = node.children.map((child) =>
        child.type === 'html' ? { type: 'htmlBlock', value: String(child.value ?? '').replace(/[\r\n]+$/, ''), position: child.position } : child,
      );
    }
    stack.push(...node.children);
  }
}

/** A root paragraph whose source is "[toc]" in any letter case becomes a table of contents. */
export function tocStep(tree: MdNode, source: string): void {
  if (!isParent(tree)) return;
  tree.children = tree.children.map((child) => {
    if (child.type !== 'paragraph') return child;
    const from = startOffset(child);
    const to = endOffset(child);
    if (from === undefined || to === undefined) return child;
    const text = source.slice(from, to);
    return text.toLowerCase() === '[toc]' ? { type: 'toc', value: text, position: child.position } : child;
  });
}

// --- reference links ---------------------------------------------------------------------------

const REFERENCE_KINDS = new Set(['full', 'collapsed', 'shortcut']);

/**
 * The label of a reference link as the source writes it: a reference finds its definition by these
 * characters, escapes included, while the tree's label has its escapes decoded. Null when the
 * source does not hold it on one line.
 */
function writtenLabel(node: MdNode, source: string): string | null {
  const start = startOffset(node);
  const end = endOffset(node);
  if (start === undefined || end === undefined || source[start] !== '[' || source[end - 1] !== ']') return null;
  const written = source.slice(start, end);
  let label: string | null = null;
  if (node['referenceType'] === 'shortcut') label = written.slice(1, -1);
  else if (node['referenceType'] === 'collapsed') label = written.endsWith('][]') ? written.slice(1, -3) : null;
  else {
    // The label of a full reference is its last bracket pair; only escaped brackets stand inside it.
    for (let i = written.length - 2; i > 0 && label === null; i--) {
      if (written[i] === '[' && backslashesBefore(written, i) % 2 === 0) label = written.slice(i + 1, -1);
    }
  }
  return label && !label.includes('\n') ? label : null;
}

/**
 * Reference links whose definition exists become links that remember their label and form, so
 * that a link written anew is written as the reference it was read from. Definitions stay for the
 * reader's own step, which drops them (and resolves image references).
 */
export function keepReferenceForms(tree: MdNode, source = ''): void {
  const definitions = new Map<string, MdNode>();
  const stack: MdNode[] = [tree];
  const parents: MdParent[] = [];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.type === 'definition') {
      const key = String(node['identifier'] ?? '').toUpperCase();
      // The first definition of a label is the one that counts (the walk goes in document order).
      if (!definitions.has(key)) definitions.set(key, node);
    }
    if (isParent(node)) {
      parents.push(node);
      for (let i = node.children.length - 1; i >= 0; i--) stack.push(node.children[i]!);
    }
  }
  // The reader drops the definitions from the tree; the root keeps the ones that count.
  tree.data = { ...tree.data, definitions: [...definitions.values()] };
  if (definitions.size === 0) return;
  for (const parent of parents) {
    if (!parent.children.some((child) => child.type === 'linkReference')) continue;
    parent.children = parent.children.map((child) => {
      if (child.type !== 'linkReference' || !REFERENCE_KINDS.has(String(child['referenceType']))) return child;
      const definition = definitions.get(String(child['identifier'] ?? '').toUpperCase());
      if (!definition) return child;
      const label = writtenLabel(child, source) ?? String(child['label'] ?? child['identifier'] ?? '');
      const reference: LinkReference = { label, kind: child['referenceType'] as LinkReference['kind'] };
      return { type: 'link', url: definition['url'], title: definition['title'] ?? null, children: child.children ?? [], reference };
    });
  }
}

/** The link reference definitions that count in a read tree (the first of each label), in document order. */
export function treeDefinitions(tree: MdNode): MdNode[] {
  const found = tree.data?.['definitions'];
  return Array.isArray(found) ? (found as MdNode[]) : [];
}

// --- escaped literals --------------------------------------------------------------------------

function hasPositionedChild(node: MdNode): boolean {
  return (node.children ?? []).some((child) => child.position !== undefined);
}

function isLiteralAddressLink(node: MdNode): boolean {
  if (node.type !== 'link' || node.position) return false;
  const text = textOf(node);
  const url = String(node['url'] ?? '');
  const title = node['title'] as string | null | undefined;
  if (hasPositionedChild(node)) return false;
  if (isLiteralAutolinkText(text, url, title)) return true;
  return /^www$/i.test(text) && url === `http://${text}` && !title;
}

const referencePattern = /^&(?:#[0-9]{1,7};|#[xX][0-9a-fA-F]{1,6};|[A-Za-z][A-Za-z0-9]{1,31};)/;

/**
 * Aligns a decoded text with its source: for each character of the text, whether the source wrote it
 * escaped (a backslash escape or a character reference). Stops when the source runs out.
 */
export function alignEscapes(text: string, source: string, decode: (reference: string) => string): boolean[] {
  const escaped: boolean[] = [];
  let s = 0;
  let t = 0;
  while (t < text.length && s < source.length) {
    const char = text[t]!;
    const sourceChar = source[s]!;
    if (sourceChar === '\\' && source[s + 1] === char && /[!-/:-@[-`{-~]/.test(char)) {
      escaped.push(true);
      s += 2;
      t += 1;
      continue;
    }
    if (sourceChar === '&') {
      const match = referencePattern.exec(source.slice(s, s + 40));
      if (match) {
        const decoded = decode(match[0]);
        if (decoded && text.startsWith(decoded, t)) {
          for (let i = 0; i < decoded.length; i++) escaped.push(true);
          s += match[0].length;
          t += decoded.length;
          continue;
        }
      }
    }
    if (sourceChar === char) {
      escaped.push(false);
      s += 1;
      t += 1;
      continue;
    }
    s += 1;
  }
  return escaped;
}

const footnoteLike = /\[\^[^\s[\]\\^]+\]/g;

function isInsideScript(ancestors: MdNode[]): boolean {
  return ancestors.some((node) => node.type === 'superscript' || node.type === 'subscript');
}

/**
 * Keeps text that the source wrote escaped, and that would turn into markup if written plainly, as
 * escaped literals: addresses written with escapes, and footnote-like references with an escape.
 */
export function keepEscapedLiterals(tree: MdNode, source: string, decode: (reference: string) => string): void {
  const stack: Array<{ node: MdNode; ancestors: MdNode[] }> = [{ node: tree, ancestors: [] }];
  while (stack.length > 0) {
    const { node, ancestors } = stack.pop()!;
    if (!isParent(node)) continue;
    const parent = node as MdParent;
    const children = parent.children;
    const next: MdNode[] = [];
    children.forEach((child, index) => {
      if (isLiteralAddressLink(child)) {
        const text = textOf(child);
        let from = startOffset(parent) ?? 0;
        for (let i = index - 1; i >= 0; i--) {
          const end = endOffset(children[i]!);
          if (end !== undefined) {
            from = end;
            break;
          }
        }
        let to = endOffset(parent) ?? source.length;
        for (let i = index + 1; i < children.length; i++) {
          const start = startOffset(children[i]!);
          if (start !== undefined) {
            to = start;
            break;
          }
        }
        if (!source.slice(from, to).includes(text)) {
          next.push({ type: 'escapedLiteral', children: [{ type: 'text', value: text }] });
          return;
        }
      }
      if (
        child.type === 'text' &&
        child.position &&
        typeof child.value === 'string' &&
        child.value.includes('[^') &&
        !isInsideScript([...ancestors, parent])
      ) {
        next.push(...splitFootnoteLike(child, source, decode));
        return;
      }
      next.push(child);
    });
    parent.children = next;
    for (const child of next) stack.push({ node: child, ancestors: [...ancestors, parent].slice(-4) });
  }
}

function splitFootnoteLike(node: MdNode, source: string, decode: (reference: string) => string): MdNode[] {
  const text = node.value!;
  const from = startOffset(node) ?? 0;
  const to = endOffset(node) ?? source.length;
  const escaped = alignEscapes(text, source.slice(from, to), decode);
  const pieces: MdNode[] = [];
  let cursor = 0;
  footnoteLike.lastIndex = 0;
  for (let match = footnoteLike.exec(text); match; match = footnoteLike.exec(text)) {
    const start = match.index;
    const end = start + match[0].length;
    let anyEscaped = false;
    for (let i = start; i < end; i++) if (escaped[i]) anyEscaped = true;
    if (!anyEscaped) continue;
    if (start > cursor) pieces.push({ type: 'text', value: text.slice(cursor, start) });
    pieces.push({ type: 'escapedLiteral', children: [{ type: 'text', value: match[0] }] });
    cursor = end;
  }
  if (pieces.length === 0) return [node];
  if (cursor < text.length) pieces.push({ type: 'text', value: text.slice(cursor) });
  return pieces;
}

// --- the captured tree -------------------------------------------------------------------------

let captured: { tree: MdNode; text: string } | null = null;

/** Stores the finished tree of a parse together with the parsed text. */
export function captureSourceTree(tree: MdNode, text: string): void {
  captured = { tree, text };
}

/** The tree of the last parse when it was made of exactly this text; empties the slot either way. */
export function takeSourceTree(text: string): MdNode | null {
  const slot = captured;
  captured = null;
  return slot && slot.text === text ? slot.tree : null;
}
