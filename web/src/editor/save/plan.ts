import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../equality';
import { diffBlocks, type BlockChange } from './diff';
import { normaliseForSave, trimTrailingEmptyParagraphs } from './normalise';
import type { MarkdownTools, PreparedSave, SaveBase, SaveOptions, SavePlan } from './plan-types';
import { SegmentBuilder, segmentsText } from './segments';
import { buildSourceMap, flatSourceMap, mapAgrees, type SourceMap } from './source-map';
import { buildItems, closeOpenFences, findHeldTail, formRuns, joinItems, topLevelGaps } from './splice';
import { SerializerWalk } from './walk';

export type { MarkdownTools, PreparedSave, SaveBase, SaveOptions, SavePlan } from './plan-types';
export { normaliseForSave, trimTrailingEmptyParagraphs } from './normalise';

function childrenOf(node: ProseNode): ProseNode[] {
  const list: ProseNode[] = [];
  node.forEach((child) => list.push(child));
  return list;
}

function isEmptyDocument(doc: ProseNode): boolean {
  return doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' && doc.firstChild!.content.size === 0;
}

function typeLabel(node: ProseNode): string {
  return node.type.name.replace(/_/g, ' ');
}

/** How the text reads back against the document: null when it reads back as the same blocks. */
export function readBackMismatch(tools: MarkdownTools, text: string, doc: ProseNode): { mismatch: string | null; tree: ReturnType<MarkdownTools['parse']>['tree'] } {
  const read = tools.parse(text);
  if (read.doc.childCount !== doc.childCount) {
    return { mismatch: `the file reads back as ${read.doc.childCount} blocks instead of ${doc.childCount}`, tree: read.tree };
  }
  for (let i = 0; i < doc.childCount; i++) {
    if (!nodesEqual(doc.child(i), read.doc.child(i))) {
      return { mismatch: `block ${i + 1} (${typeLabel(doc.child(i))}) reads back differently`, tree: read.tree };
    }
  }
  return { mismatch: null, tree: read.tree };
}

/** The whole body written again, with the reason a splice was not used. */
export function fullPlan(tools: MarkdownTools, doc: ProseNode, reason: string): PreparedSave {
  const walk = new SerializerWalk(tools, '', null, null);
  const markdown = walk.serializeBlocks(childrenOf(doc));
  const read = readBackMismatch(tools, markdown, doc);
  return { plan: { kind: 'full', markdown, reason, mismatch: read.mismatch }, doc, text: null, map: null, parsed: { text: markdown, tree: read.tree } };
}

function freshPlan(tools: MarkdownTools, doc: ProseNode): PreparedSave {
  if (isEmptyDocument(doc)) {
    return { plan: { kind: 'fresh', markdown: '', mismatch: null }, doc, text: null, map: null, parsed: null };
  }
  const walk = new SerializerWalk(tools, '', null, null);
  const markdown = walk.serializeBlocks(childrenOf(doc));
  const read = readBackMismatch(tools, markdown, doc);
  return { plan: { kind: 'fresh', markdown, mismatch: read.mismatch }, doc, text: null, map: null, parsed: { text: markdown, tree: read.tree } };
}

function splicedPlan(segments: SavePlan & { kind: 'spliced' }, doc: ProseNode, text: string, map: SourceMap | null): PreparedSave {
  return { plan: segments, doc, text, map, parsed: null };
}

/** A loaded text without blocks (reference definitions only, say): kept, with the document written after it. */
function spliceAfterDefinitions(tools: MarkdownTools, walk: SerializerWalk, doc: ProseNode): PreparedSave {
  const text = walk.text;
  const out = new SegmentBuilder();
  out.raw(0, text.replace(/\s+$/, '').length);
  out.text('\n\n' + walk.serializeBlocks(childrenOf(doc)));
  if (text.endsWith('\n')) out.text('\n');
  const written = segmentsText(out.segments, text);
  const read = tools.parse(written).doc;
  const same = read.childCount === doc.childCount && childrenOf(doc).every((block, i) => nodesEqual(block, read.child(i)));
  if (!same) return fullPlan(tools, doc, 'verification failed after the definitions');
  return splicedPlan({ kind: 'spliced', segments: out.segments, fallbacks: [] }, doc, written, null);
}

/** The 1-based current block numbers around the changed runs: from the unchanged block before to the one after. */
function checkedWindow(diff: readonly BlockChange[], count: number): [number, number] {
  const runs = formRuns(diff);
  if (runs.length === 0) return [1, Math.max(count, 1)];
  const before = diff.slice(0, runs[0]!.start).reverse().find((entry) => entry.kind === 'same');
  const after = diff.slice(runs.at(-1)!.end + 1).find((entry) => entry.kind === 'same');
  const first = before && before.kind === 'same' ? before.cur : 0;
  const last = after && after.kind === 'same' ? after.cur : count - 1;
  return [first + 1, Math.max(last, first) + 1];
}

/**
 * A save plan for the body document against the save base: spliced where the edit allows and the
 * spliced text reads back as the document, else the whole body written again with the reason.
 */
export function buildSavePlan(tools: MarkdownTools, base: SaveBase, body: ProseNode, options: SaveOptions = {}): PreparedSave {
  const baseDoc = base.doc;
  const doc = trimTrailingEmptyParagraphs(baseDoc, normaliseForSave(baseDoc, body));
  if (options.fullReason !== undefined) return fullPlan(tools, doc, options.fullReason);
  const map = base.map;
  if (!baseDoc || !map) return fullPlan(tools, doc, 'no source map');
  if (map.empty) return freshPlan(tools, doc);
  const nodes = map.root.children;
  // A map that does not describe its base document block for block must never be spliced from.
  if (!nodes || !mapAgrees(map, baseDoc)) return fullPlan(tools, doc, 'document structure not mapped');
  const walk = new SerializerWalk(tools, map.text, baseDoc, map);
  const gaps = topLevelGaps(map.text, nodes);

  if (isEmptyDocument(doc)) {
    const out = new SegmentBuilder();
    joinItems([], gaps, out);
    const text = segmentsText(out.segments, map.text);
    const segments = text.trim() === '' ? [] : out.segments;
    return splicedPlan({ kind: 'spliced', segments, fallbacks: [] }, doc, segmentsText(segments, map.text), null);
  }
  if (nodes.length === 0) return spliceAfterDefinitions(tools, walk, doc);

  const baseBlocks = childrenOf(baseDoc);
  const blocks = childrenOf(doc);
  const diff = diffBlocks(baseBlocks, blocks);
  const runs = formRuns(diff);
  findHeldTail(gaps, blocks);
  let reason = '';
  for (const level of [1, 2]) {
    gaps.guardStartRule = options.guardStartRule === true || diff.some((entry) => entry.kind !== 'same' && entry.kind !== 'deleted' && blocks[entry.cur]!.type.name === 'hr');
    const levels = diff.map(() => level);
    const list = buildItems(walk, gaps, diff, runs, levels, baseBlocks, blocks, nodes);
    closeOpenFences(walk, list, blocks, map.text);
    const out = new SegmentBuilder();
    joinItems(list.items, gaps, out);
    let text = segmentsText(out.segments, map.text);
    if (map.text.endsWith('\n') && !text.endsWith('\n')) {
      out.text('\n');
      text += '\n';
    }
    // Until runs are checked one by one, the whole spliced text must read back as the document.
    const read = tools.parse(text);
    const same = read.doc.childCount === doc.childCount && blocks.every((block, i) => nodesEqual(block, read.doc.child(i)));
    if (same) {
      const newMap = read.tree ? buildSourceMap(read.tree, doc, text) : null;
      return splicedPlan({ kind: 'spliced', segments: out.segments, fallbacks: [] }, doc, text, newMap && mapAgrees(newMap, doc) ? newMap : null);
    }
    const [first, last] = checkedWindow(diff, blocks.length);
    reason = `verification failed for blocks ${first}-${last}`;
  }
  return fullPlan(tools, doc, reason);
}

/** The save base after a plan's body `written` ("\n" line breaks) was written. */
export function commitPlan(tools: MarkdownTools, prepared: PreparedSave, written: string): SaveBase {
  if (prepared.map && prepared.text === written) return { doc: prepared.doc, map: prepared.map };
  const plan = prepared.plan;
  const parsed = prepared.parsed;
  if (plan.kind !== 'spliced' && plan.mismatch === null && parsed && parsed.tree && (written === parsed.text || written === parsed.text + '\n')) {
    return { doc: prepared.doc, map: buildSourceMap(parsed.tree, prepared.doc, written) };
  }
  const read = tools.parse(written);
  if (read.tree && nodesEqual(read.doc, prepared.doc)) {
    return { doc: prepared.doc, map: buildSourceMap(read.tree, prepared.doc, written) };
  }
  return { doc: prepared.doc, map: flatSourceMap(written), tree: read.tree };
}
