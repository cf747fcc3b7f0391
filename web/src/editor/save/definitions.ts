import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { MdNode } from '../syntax/tree';
import type { KeptDefinition, MarkdownTools, SaveBase } from './plan-types';
import type { SourceMap, SourceNode } from './source-nodes';
import { findHeldTail, heldGaps, topLevelGaps } from './splice';

export type { KeptDefinition } from './plan-types';

// Link reference definitions belong to no block: the parser drops them from the document. A
// spliced save copies links as they were written, so the definitions they use must survive it.

/** The absolute range of a block; `kids` are known children of a container, or "opaque" when they are not known. */
export interface BlockSpan {
  from: number;
  to: number;
  kids: BlockSpan[] | null | 'opaque';
}

const CONTAINER_PREFIX = /^(?:[ \t]*(?:>|(?:[-+*]|[0-9]{1,9}[.)])(?=[ \t]|$)))*[ \t]*/;
const DEFINITION_START = /^\[(?!\^)(?:[^\\[\]]|\\.)+\]:/;

function stripLine(line: string): string {
  return line.replace(CONTAINER_PREFIX, '').trim();
}

export function isDefinitionStart(line: string): boolean {
  return DEFINITION_START.test(stripLine(line));
}

/** The definition lines of a text, without their container prefixes, trimmed. */
export function definitionLines(text: string): string[] {
  const found: string[] = [];
  let inParagraph = false;
  let defining = false;
  for (const raw of text.split('\n')) {
    const line = stripLine(raw);
    if (line === '') {
      inParagraph = false;
      defining = false;
      continue;
    }
    if (!inParagraph) {
      inParagraph = true;
      defining = DEFINITION_START.test(line);
    } else if (DEFINITION_START.test(line)) {
      defining = true;
    }
    if (defining) found.push(line);
  }
  return found;
}

const TREE_CONTAINERS = new Set(['blockquote', 'list', 'listItem', 'footnoteDefinition']);

/** Spans of a parse tree node's block children; null when some child has no offsets. */
export function treeSpans(node: MdNode): BlockSpan[] | null {
  const spans: BlockSpan[] = [];
  for (const child of node.children ?? []) {
    if (child.type === 'definition') continue;
    const from = child.position?.start.offset;
    const to = child.position?.end.offset;
    if (from === undefined || to === undefined) return null;
    let kids: BlockSpan['kids'] = null;
    if (TREE_CONTAINERS.has(child.type)) kids = treeSpans(child) ?? 'opaque';
    spans.push({ from, to, kids });
  }
  return spans;
}

const DOC_CONTAINERS = new Set(['blockquote', 'bullet_list', 'ordered_list', 'list_item', 'footnote_definition']);

function nodeSpan(node: ProseNode, source: SourceNode, parentStart: number): BlockSpan {
  const from = parentStart + source.from;
  const span: BlockSpan = { from, to: parentStart + source.to, kids: null };
  if (!DOC_CONTAINERS.has(node.type.name)) return span;
  const kids = source.children;
  if (!kids || kids.length !== node.childCount) {
    span.kids = 'opaque';
    return span;
  }
  span.kids = kids.map((kid, i) => nodeSpan(node.child(i), kid, from));
  return span;
}

/** Spans of a mapped text's top-level blocks; null when the map has no structure. */
export function mapSpans(map: SourceMap, doc: ProseNode): BlockSpan[] | null {
  const nodes = map.root.children;
  if (!nodes || nodes.length !== doc.childCount) return null;
  return nodes.map((node, i) => nodeSpan(doc.child(i), node, 0));
}

/** The definitions inside a container span: between its children, and whole inside children that are not known. */
function nestedDefinitions(text: string, span: BlockSpan, out: KeptDefinition[]): void {
  if (span.kids === null) return;
  if (span.kids === 'opaque') {
    for (const line of definitionLines(text.slice(span.from, span.to))) out.push({ line, nested: true, sure: false });
    return;
  }
  const between = (from: number, to: number): void => {
    if (to <= from) return;
    for (const line of definitionLines(text.slice(from, to))) out.push({ line, nested: true, sure: true });
  };
  let at = span.from;
  for (const kid of span.kids) {
    between(at, kid.from);
    nestedDefinitions(text, kid, out);
    at = Math.max(at, kid.to);
  }
  between(at, span.to);
}

function nonBlankLines(text: string): string[] {
  return text.split('\n').filter((line) => line.trim() !== '');
}

/** The trimmed non-blank lines outside the top-level spans, then the nested definitions inside them. */
export function linesOutsideBlocks(text: string, spans: readonly BlockSpan[]): string[] {
  const lines: string[] = [];
  let at = 0;
  for (const span of spans) {
    if (span.from > at) lines.push(...nonBlankLines(text.slice(at, span.from)).map((line) => line.trim()));
    at = Math.max(at, span.to);
  }
  lines.push(...nonBlankLines(text.slice(at)).map((line) => line.trim()));
  const nested: KeptDefinition[] = [];
  for (const span of spans) nestedDefinitions(text, span, nested);
  lines.push(...nested.map((entry) => entry.line));
  return lines;
}

/** The first kept line (trimmed) that the lines do not hold, counting repeats; null when all are there. */
export function missingDefinition(kept: readonly KeptDefinition[], lines: readonly string[]): string | null {
  const counts = new Map<string, number>();
  for (const line of lines) counts.set(line, (counts.get(line) ?? 0) + 1);
  for (const entry of kept) {
    const line = entry.line.trim();
    const left = counts.get(line) ?? 0;
    if (left === 0) return line;
    counts.set(line, left - 1);
  }
  return null;
}

/** The first kept definition line that a text read back as `tree` lost, told as a read-back mismatch. */
export function lostDefinitionMismatch(tree: MdNode | null, text: string, kept: readonly KeptDefinition[]): string | null {
  if (kept.length === 0 || !tree) return null;
  return lostDefinitionOutside(text, treeSpans(tree), kept);
}

/** The read-back mismatch of a kept definition that a text whose blocks stand at `spans` lost; null when none (or the spans are unknown). */
export function lostDefinitionOutside(text: string, spans: readonly BlockSpan[] | null, kept: readonly KeptDefinition[]): string | null {
  if (kept.length === 0 || !spans) return null;
  const missing = missingDefinition(kept, linesOutsideBlocks(text, spans));
  return missing === null ? null : `the reference definition ${missing} does not read back`;
}

/** The sure definition lines, which a text written whole opens with. */
export function sureLines(kept: readonly KeptDefinition[]): string[] {
  return kept.filter((entry) => entry.sure).map((entry) => entry.line);
}

/** The text with the sure definition lines put first. */
export function withDefinitions(text: string, kept: readonly KeptDefinition[]): string {
  const lines = sureLines(kept);
  if (lines.length === 0) return text;
  const head = lines.join('\n');
  return text.trim() === '' ? `${head}\n` : `${head}\n\n${text}`;
}

const treeOfMap = new WeakMap<SourceMap, MdNode | null>();

function baseTree(tools: MarkdownTools, base: SaveBase, map: SourceMap): MdNode | null {
  if (base.tree !== undefined) return base.tree;
  if (!treeOfMap.has(map)) treeOfMap.set(map, tools.parse(map.text).tree);
  return treeOfMap.get(map) ?? null;
}

/** Blocks walked between two asks of `keptDefinitionsInSteps`'s pause. */
const BLOCKS_BETWEEN_PAUSES = 256;

/** No pause: `keptDefinitions` runs at once. */
function* noPause(): Generator<null, void, unknown> {}

/** The definition lines of the base text that a save of the current document must keep. */
export function keptDefinitions(tools: MarkdownTools, base: SaveBase, current: ProseNode): KeptDefinition[] {
  const steps = keptDefinitionsInSteps(tools, base, current, noPause);
  let step = steps.next();
  while (!step.done) step = steps.next();
  return step.value;
}

/**
 * `keptDefinitions` in steps: `pause` is asked between its passes over the top-level blocks and
 * every few hundred blocks of its last pass, so that a long document's page may go on meanwhile.
 */
export function* keptDefinitionsInSteps(
  tools: MarkdownTools,
  base: SaveBase,
  current: ProseNode,
  pause: () => Generator<null, void, unknown>,
): Generator<null, KeptDefinition[], unknown> {
  const map = base.map;
  const baseDoc = base.doc;
  if (!map || map.empty) return [];
  const text = map.text;
  const kept: KeptDefinition[] = [];
  const nodes = map.root.children;
  if (!baseDoc || !nodes || nodes.length !== baseDoc.childCount) {
    const tree = baseTree(tools, base, map);
    const spans = tree ? treeSpans(tree) : null;
    if (!spans) return definitionLines(text).map((line) => ({ line, nested: false, sure: false }));
    let at = 0;
    const outside = (from: number, to: number): void => {
      for (const line of nonBlankLines(text.slice(from, to))) kept.push({ line, nested: false, sure: true });
    };
    for (const span of spans) {
      outside(at, span.from);
      nestedDefinitions(text, span, kept);
      at = Math.max(at, span.to);
    }
    outside(at, text.length);
    return kept;
  }
  const gaps = topLevelGaps(text, nodes);
  const blocks: ProseNode[] = [];
  current.forEach((block) => blocks.push(block));
  yield* pause();
  findHeldTail(gaps, blocks, false);
  const held = heldGaps(gaps);
  yield* pause();
  const spans = mapSpans(map, baseDoc)!;
  yield* pause();
  for (let k = -1; k < nodes.length; k++) {
    if (k % BLOCKS_BETWEEN_PAUSES === 0) yield* pause();
    if (k >= 0) {
      const span = spans[k]!;
      const from = kept.length;
      if (gaps.held === undefined || !gaps.held.includes(text.slice(span.from, span.to))) nestedDefinitions(text, span, kept);
      for (let i = from; i < kept.length; i++) kept[i]!.after = k;
    }
    const inHeld = k === nodes.length - 1 ? held.final : held.held.has(k);
    if (inHeld) continue;
    const gap = gaps.gap(k);
    for (const line of nonBlankLines(text.slice(gap.from, gap.to))) kept.push({ line, nested: false, sure: true, after: k });
  }
  return kept;
}
