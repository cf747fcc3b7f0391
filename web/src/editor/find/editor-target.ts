// The rendered editor's find target: searches the document through the find plugin, steps through
// the matches and replaces them, each replacement one undo step.

import type { Ctx } from '@milkdown/kit/ctx';
import { editorViewCtx } from '@milkdown/kit/core';
import { Fragment, type Mark, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { NodeSelection, Selection, TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { Mapping, StepMap } from '@milkdown/kit/prose/transform';
import type { EditorView } from '@milkdown/kit/prose/view';
import { MATCH_LIMIT } from './budget';
import type { FindMatch } from './document-search';
import { collapseAllRegions } from '../regions/region-collapse';
import { dispatchChecked } from '../blocks/frontmatter-block/guard';
import { frontmatterNodeOf } from '../core/frontmatter';
import { markEditStep } from '../core/undo-grouping';
import { findHooks, findState, refreshFind, searchDocument, setFind, timeOutMeta } from './find-plugin';
import { compileQuery, type FindQuery, type Matcher } from './query';
import { exactMatchIndex, startMatchIndex, stepMatchIndex } from './stepping';
import type { FindStatus, FindTarget } from './target';

/** A selection of the match: the inline math node for an atom, else its text. */
function matchSelection(doc: ProseNode, match: FindMatch): Selection {
  return match.atom ? NodeSelection.create(doc, match.from) : TextSelection.create(doc, match.from, match.to);
}

/** What identifies a match within its textblock: how many matches of the block come before it, and its text. */
function placeInBlock(doc: ProseNode, matches: readonly FindMatch[], match: FindMatch): { ordinal: number; text: string } {
  const $from = doc.resolve(match.from);
  const start = $from.start();
  const ordinal = matches.filter((other) => other.from >= start && other.from < match.from).length;
  return { ordinal, text: match.atom ? match.match.text : doc.textBetween(match.from, match.to) };
}

/** The index of the match at that place in the textblock holding the selection, or null. */
function matchAtPlace(state: EditorState, matches: readonly FindMatch[], place: { ordinal: number; text: string }): number | null {
  const $from = state.selection.$from;
  if (!$from.parent.isTextblock) return null;
  const start = $from.start();
  const end = $from.end();
  const inBlock = matches.flatMap((match, index) => (match.from >= start && match.to <= end ? [index] : []));
  const index = inBlock[place.ordinal];
  if (index === undefined) return null;
  const match = matches[index];
  const text = match.atom ? match.match.text : state.doc.textBetween(match.from, match.to);
  return text === place.text ? index : null;
}

/** The marks all text of [from, to) carries, or when none, those at its start. */
function replacementMarks(doc: ProseNode, from: number, to: number): readonly Mark[] {
  let common: readonly Mark[] | null = null;
  let first: readonly Mark[] | null = null;
  doc.nodesBetween(from, to, (node) => {
    if (!node.isText) return true;
    first ??= node.marks;
    common = common === null ? node.marks : common.filter((mark) => mark.isInSet(node.marks));
    return false;
  });
  const shared = (common ?? []) as readonly Mark[];
  return shared.length > 0 ? shared : (first ?? doc.resolve(from).marks());
}

/** Replaces one match in the transaction's document. */
export function replaceMatch(tr: Transaction, match: FindMatch, text: string): void {
  if (match.atom) {
    const node = tr.doc.nodeAt(match.from);
    const value = node?.attrs['value'];
    if (!node || typeof value !== 'string') return;
    tr.setNodeMarkup(match.from, undefined, { ...node.attrs, value: value.slice(0, match.match.from) + text + value.slice(match.match.to) });
    return;
  }
  if (text === '') {
    tr.delete(match.from, match.to);
    return;
  }
  tr.replaceWith(match.from, match.to, tr.doc.type.schema.text(text, replacementMarks(tr.doc, match.from, match.to)));
}

/** Rebuilds a textblock with its matches replaced, the last first so that earlier offsets hold. */
function rebuildTextblock(node: ProseNode, start: number, matches: readonly FindMatch[], texts: readonly string[]): ProseNode {
  let content = node.content;
  const schema = node.type.schema;
  for (let i = matches.length - 1; i >= 0; i -= 1) {
    const match = matches[i];
    const from = match.from - start;
    const to = match.to - start;
    let replacement: Fragment;
    if (match.atom) {
      const child = content.cut(from, to).firstChild;
      const value = child?.attrs['value'];
      if (!child || typeof value !== 'string') continue;
      replacement = Fragment.from(child.type.create({ ...child.attrs, value: value.slice(0, match.match.from) + texts[i] + value.slice(match.match.to) }, null, child.marks));
    } else {
      const host = node.copy(content);
      replacement = texts[i] === '' ? Fragment.empty : Fragment.from(schema.text(texts[i], replacementMarks(host, from, to)));
    }
    content = content.cut(0, from).append(replacement).append(content.cut(to));
  }
  return node.copy(content);
}

function rebuild(node: ProseNode, pos: number, matches: readonly FindMatch[], texts: readonly string[]): ProseNode {
  if (matches.length === 0) return node;
  if (node.isTextblock) return rebuildTextblock(node, pos + 1, matches, texts);
  const children: ProseNode[] = [];
  let index = 0;
  node.forEach((child, offset) => {
    const childPos = pos + 1 + offset;
    const end = childPos + child.nodeSize;
    const first = index;
    while (index < matches.length && matches[index].from < end) index += 1;
    children.push(rebuild(child, childPos, matches.slice(first, index), texts.slice(first, index)));
  });
  return node.copy(Fragment.from(children));
}

/** Replaces all matches in one step over the range of top-level blocks that hold them. */
export function replaceAllMatches(tr: Transaction, matches: readonly FindMatch[], texts: readonly string[]): void {
  if (matches.length === 0) return;
  const doc = tr.doc;
  const selection = tr.selection;
  const first = matches[0].from;
  const last = matches[matches.length - 1].from;
  const blocks: ProseNode[] = [];
  let rangeFrom = -1;
  let rangeTo = -1;
  let index = 0;
  doc.forEach((child, offset) => {
    const end = offset + child.nodeSize;
    if (end <= first || offset > last) return;
    if (rangeFrom < 0) rangeFrom = offset;
    const start = index;
    while (index < matches.length && matches[index].from < end) index += 1;
    blocks.push(rebuild(child, offset, matches.slice(start, index), texts.slice(start, index)));
    rangeTo = end;
  });
  tr.replaceWith(rangeFrom, rangeTo, blocks);
  const mapping = new Mapping();
  for (let i = matches.length - 1; i >= 0; i -= 1) {
    const match = matches[i];
    if (!match.atom) mapping.appendMap(new StepMap([match.from, match.to - match.from, texts[i].length]));
  }
  tr.setSelection(selection.map(tr.doc, mapping));
}

export function createFindTarget(ctx: Ctx): FindTarget {
  const view = (): EditorView => ctx.get(editorViewCtx);
  let searches = 0;

  const upToDate = async (): Promise<void> => {
    if (findState(view().state).stale) await refreshFind(view());
  };

  /** Runs an operation that the refresh timer must not interrupt. */
  const guarded = async <T>(run: () => Promise<T>): Promise<T> => {
    const hooks = findHooks(view());
    hooks.busy += 1;
    try {
      return await run();
    } finally {
      hooks.busy -= 1;
    }
  };

  /**
   * Closes the open source regions and collects every match of the resulting document; the state
   * the transaction was made on must still be the view's when the matches come, else it starts over.
   */
  const collectAll = async (matcher: Matcher): Promise<{ tr: Transaction; matches: FindMatch[]; state: EditorState } | null | 'gone'> => {
    for (let attempt = 0; attempt < 3; attempt += 1) {
      const state = view().state;
      const closed = collapseAllRegions(ctx, state);
      const found = await searchDocument(view(), closed.tr.doc, matcher, undefined, 5);
      if (found === 'cancelled' || findState(view().state).matcher !== matcher) return 'gone';
      if (found === null) return null;
      if (view().state === state) return { tr: closed.tr, matches: found, state };
    }
    return 'gone';
  };

  const step = async (direction: 1 | -1): Promise<boolean> => {
    await upToDate();
    const v = view();
    const state = findState(v.state);
    if (state.stale) return false;
    const index = stepMatchIndex(state.matches, state.current, v.state.selection, direction);
    if (index === null) return false;
    const match = state.matches[index];
    const place = placeInBlock(v.state.doc, state.matches, match);
    const tr = v.state.tr.setSelection(matchSelection(v.state.doc, match));
    v.dispatch(setFind(tr, { kind: 'current', current: index }).scrollIntoView());
    if (v.state.doc === tr.doc) return true;
    // The selected match lay in formatted text, whose source region opened around it and took the
    // selection to its edges: the same match in the source text becomes current and selected again.
    await refreshFind(v);
    const now = findState(v.state);
    if (now.stale || now.current !== null) return true;
    const again = matchAtPlace(v.state, now.matches, place);
    if (again !== null) {
      const reselect = v.state.tr.setSelection(matchSelection(v.state.doc, now.matches[again]));
      v.dispatch(setFind(reselect, { kind: 'current', current: again }).scrollIntoView());
    }
    return true;
  };

  return {
    async search(query: FindQuery | null, fromCaret: boolean) {
      const search = ++searches;
      const compiled = query ? compileQuery(query) : null;
      const matcher = compiled?.matcher ?? null;
      if (!matcher) {
        const v = view();
        v.dispatch(
          setFind(v.state.tr, { kind: 'set', active: compiled !== null, matcher: null, error: compiled?.error ?? null, matches: [], capped: false, current: null }),
        );
        return;
      }
      await guarded(async () => {
        for (let attempt = 0; attempt < 3; attempt += 1) {
          const v = view();
          const doc = v.state.doc;
          const found = await searchDocument(v, doc, matcher, MATCH_LIMIT + 1, 1);
          if (found === 'cancelled' || search !== searches) return;
          if (found === null) {
            v.dispatch(setFind(v.state.tr, timeOutMeta()));
            return;
          }
          if (v.state.doc !== doc) continue;
          const capped = found.length > MATCH_LIMIT;
          const matches = capped ? found.slice(0, MATCH_LIMIT) : found;
          const selection = v.state.selection;
          const current = fromCaret ? startMatchIndex(matches, selection.from) : exactMatchIndex(matches, selection);
          const tr = setFind(v.state.tr, { kind: 'set', active: true, matcher, error: null, matches, capped, current });
          if (fromCaret && current !== null) tr.setSelection(matchSelection(tr.doc, matches[current])).scrollIntoView();
          v.dispatch(tr);
          return;
        }
      });
    },

    step: (direction) => guarded(() => step(direction)),

    replace: (text) =>
      guarded(async () => {
        await upToDate();
        const before = findState(view().state);
        const matcher = before.matcher;
        if (!matcher) return false;
        const collected = await collectAll(matcher);
        if (collected === 'gone') return false;
        const v = view();
        if (collected === null) {
          v.dispatch(setFind(v.state.tr, timeOutMeta()));
          return false;
        }
        const { tr, matches } = collected;
        let index = exactMatchIndex(matches, tr.selection);
        const currentMatch = before.current !== null ? before.matches[before.current] : undefined;
        if (index !== null && currentMatch?.atom) {
          const node = matches[index].from;
          for (let i = index; i < matches.length && matches[i].from === node; i += 1) {
            if (matches[i].match.from === currentMatch.match.from) {
              index = i;
              break;
            }
          }
        }
        if (index === null) {
          await step(1);
          return false;
        }
        const match = matches[index];
        const insert = matcher.replacement(match.match, text);
        const start = tr.steps.length;
        replaceMatch(tr, match, insert);
        const map = new Mapping(tr.mapping.maps.slice(start));
        if (matches.length > 1) {
          const next = matches[(index + 1) % matches.length];
          if (next.atom && next.from === match.from) {
            tr.setSelection(NodeSelection.create(tr.doc, map.map(next.from, -1)));
          } else {
            const from = map.map(next.from, 1);
            const to = Math.max(from, map.map(next.to, -1));
            if (next.atom) tr.setSelection(NodeSelection.create(tr.doc, from));
            else tr.setSelection(TextSelection.create(tr.doc, from, to));
          }
        } else {
          tr.setSelection(Selection.near(tr.doc.resolve(map.map(match.to, 1))));
        }
        const replaced = dispatchChecked(v, markEditStep(tr).scrollIntoView());
        await refreshFind(v);
        return replaced;
      }),

    replaceAll: (text) =>
      guarded(async () => {
        await upToDate();
        const matcher = findState(view().state).matcher;
        if (!matcher) return 0;
        const collected = await collectAll(matcher);
        if (collected === 'gone') return 0;
        const v = view();
        if (collected === null) {
          v.dispatch(setFind(v.state.tr, timeOutMeta()));
          return 0;
        }
        const { tr, matches, state } = collected;
        if (matches.length === 0) return 0;
        const texts = matches.map((match) => matcher.replacement(match.match, text));
        replaceAllMatches(tr, matches, texts);
        let applied = dispatchChecked(v, markEditStep(tr)) ? matches.length : 0;
        if (applied === 0) {
          // The front matter guard refused a replacement (its notice says why): the matches
          // outside the front matter are still replaced, and only they are counted.
          const front = frontmatterNodeOf(state.doc)?.nodeSize ?? 0;
          const kept = matches.flatMap((match, i) => (match.from >= front ? [i] : []));
          if (front > 0 && kept.length > 0 && kept.length < matches.length && v.state === state) {
            const retry = collapseAllRegions(ctx, state).tr;
            replaceAllMatches(retry, kept.map((i) => matches[i]), kept.map((i) => texts[i]));
            if (dispatchChecked(v, markEditStep(retry))) applied = kept.length;
          }
        }
        await refreshFind(v);
        return applied;
      }),

    status(): FindStatus {
      const v = view();
      const state = findState(v.state);
      const current = state.stale ? null : (state.current ?? exactMatchIndex(state.matches, v.state.selection));
      return { active: state.active, count: state.matches.length, capped: state.capped, current, error: state.error };
    },

    selectedText() {
      const { state } = view();
      const { from, to, empty } = state.selection;
      if (empty) return '';
      const text = state.doc.textBetween(from, to, '\n');
      return text.includes('\n') ? '' : text;
    },

    onUpdate(listener) {
      findHooks(view()).listener = listener;
    },
  };
}
