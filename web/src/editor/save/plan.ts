import type { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../equality';
import type { MdNode } from '../syntax/tree';
import { buildSourceMap, flatSourceMap, type SourceMap } from './source-map';

export interface RangeSegment {
  from: number;
  to: number;
}

export interface TextSegment {
  text: string;
}

export type SavePlan =
  | { kind: 'spliced'; segments: Array<RangeSegment | TextSegment>; fallbacks: string[] }
  | { kind: 'full'; markdown: string; reason: string; mismatch: string | null }
  | { kind: 'fresh'; markdown: string; mismatch: string | null };

export interface SaveBase {
  doc: ProseNode | null;
  map: SourceMap | null;
  tree?: MdNode | null;
}

export interface SaveOptions {
  fullReason?: string;
  guardStartRule?: boolean;
}

/** What the editor hands the save engine. */
export interface MarkdownTools {
  schema: Schema;
  serialize(doc: ProseNode): string;
  parse(text: string): { doc: ProseNode; tree: MdNode | null };
  listMarker(list: ProseNode): string | null;
}

/** What a plan was made from, kept until it is committed. */
export interface PreparedSave {
  plan: SavePlan;
  body: ProseNode;
  markdown: string;
  readBack: { doc: ProseNode; tree: MdNode | null } | null;
}

/** Normalisation of the shown body before it is compared with the base. Nothing to normalise yet. */
export function normaliseForSave(base: ProseNode | null, body: ProseNode): ProseNode {
  void base;
  return body;
}

/** Why a text reads back differently from the document it was written from, or null. */
export function readBackMismatch(shown: ProseNode, read: ProseNode): string | null {
  if (read.childCount !== shown.childCount) {
    return `the file reads back as ${read.childCount} blocks instead of ${shown.childCount}`;
  }
  for (let i = 0; i < shown.childCount; i++) {
    if (!nodesEqual(shown.child(i), read.child(i))) {
      return `block ${i + 1} (${shown.child(i).type.name.replace(/_/g, ' ')}) reads back differently`;
    }
  }
  return null;
}

/**
 * A save plan. Until spliced plans exist, every plan writes the whole body: `full` against a base,
 * `fresh` without one; either carries what parsing its text again gives.
 */
export function buildSavePlan(tools: MarkdownTools, base: SaveBase, body: ProseNode, options: SaveOptions = {}): PreparedSave {
  const normalised = normaliseForSave(base.doc, body);
  const markdown = tools.serialize(normalised);
  const readBack = tools.parse(markdown);
  const mismatch = readBackMismatch(normalised, readBack.doc);
  const plan: SavePlan = base.doc
    ? { kind: 'full', markdown, reason: options.fullReason ?? 'the whole document was written again', mismatch }
    : { kind: 'fresh', markdown, mismatch };
  return { plan, body: normalised, markdown, readBack };
}

/** The base after a plan's text was written. */
export function commitPlan(tools: MarkdownTools, prepared: PreparedSave, text: string): SaveBase {
  const mismatch = prepared.plan.kind === 'spliced' ? null : prepared.plan.mismatch;
  if (mismatch === null && text === prepared.markdown && prepared.readBack) {
    const tree = prepared.readBack.tree;
    return { doc: prepared.body, map: tree ? buildSourceMap(tree, prepared.body, text) : flatSourceMap(text) };
  }
  const read = tools.parse(text);
  return {
    doc: read.doc,
    map: read.tree ? buildSourceMap(read.tree, read.doc, text) : flatSourceMap(text),
    tree: read.tree,
  };
}
