// The editor's find plugin (key `find`): the find state in the editor state and the highlights of
// its matches. After an edit the highlights only follow the text; 200 ms after the last change the
// document is searched again.

import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type DecorationSource, type EditorView } from '@milkdown/kit/prose/view';
import { HIGHLIGHT_LIMIT, MATCH_LIMIT, SEARCH_TIMEOUT_MESSAGE } from './budget';
import { documentMatches, documentPieces, type FindMatch } from './document-search';
import type { Matcher } from './query';
import { createScanner, type Scanner } from './scanner';
import { exactMatchIndex, highlightWindow } from './stepping';

export interface FindState {
  active: boolean;
  matcher: Matcher | null;
  error: string | null;
  matches: FindMatch[];
  capped: boolean;
  current: number | null;
  stale: boolean;
  decorations: DecorationSet;
}

export type FindMeta =
  | { kind: 'set'; active: boolean; matcher: Matcher | null; error: string | null; matches: FindMatch[]; capped: boolean; current: number | null }
  | { kind: 'current'; current: number };

export const findKey = new PluginKey<FindState>('find');

const REFRESH_MS = 200;

/** What the find target and the plugin's view share per editor view. */
interface ViewHooks {
  listener: (() => void) | null;
  scanner: Scanner;
  /** Operations of the find target under way; a refresh from the timer waits for them. */
  busy: number;
}

const hooks = new WeakMap<EditorView, ViewHooks>();

export function findHooks(view: EditorView): ViewHooks {
  let found = hooks.get(view);
  if (!found) {
    found = { listener: null, scanner: createScanner(), busy: 0 };
    hooks.set(view, found);
  }
  return found;
}

export function findState(state: EditorState): FindState {
  const found = findKey.getState(state);
  if (!found) throw new Error('The editor has no find plugin.');
  return found;
}

function decorationsFor(state: EditorState, matches: readonly FindMatch[], current: number | null): DecorationSet {
  const [start, end] = highlightWindow(matches.length, current ?? 0, HIGHLIGHT_LIMIT);
  const decorations: Decoration[] = [];
  for (let i = start; i < end; i += 1) {
    const match = matches[i];
    const isCurrent = i === current;
    const attrs = { class: isCurrent ? 'md-find-match md-find-current' : 'md-find-match' };
    const info = { findMatch: true, current: isCurrent };
    decorations.push(match.atom ? Decoration.node(match.from, match.to, attrs, info) : Decoration.inline(match.from, match.to, attrs, info));
  }
  return DecorationSet.create(state.doc, decorations);
}

/** The time-out state: active, the error, no matcher and no matches. */
export function timeOutMeta(): FindMeta {
  return { kind: 'set', active: true, matcher: null, error: SEARCH_TIMEOUT_MESSAGE, matches: [], capped: false, current: null };
}

/** A transaction of the find state only: searching never enters the undo history. */
export function setFind(tr: Transaction, meta: FindMeta): Transaction {
  tr.setMeta(findKey, meta);
  if (meta.kind === 'set') tr.setMeta('addToHistory', false);
  return tr;
}

/**
 * The matches of a document, at most `limit`, under a budget `factor` times the base one: null when
 * out of time, 'cancelled' when a later search took the scanner over.
 */
export async function searchDocument(
  view: EditorView,
  doc: EditorState['doc'],
  matcher: Matcher,
  limit: number | undefined,
  factor: number,
): Promise<FindMatch[] | null | 'cancelled'> {
  const { pieces, places } = documentPieces(doc);
  const outcome = await findHooks(view).scanner.scan(matcher, pieces, { limit, factor });
  if (outcome.kind === 'cancelled') return 'cancelled';
  if (outcome.kind === 'timeout') return null;
  return documentMatches(places, outcome.matches);
}

/** Searches the current document again with the current matcher; the match under the selection becomes current. */
export async function refreshFind(view: EditorView): Promise<void> {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const before = findState(view.state);
    const matcher = before.matcher;
    if (!matcher) return;
    const doc = view.state.doc;
    const found = await searchDocument(view, doc, matcher, MATCH_LIMIT + 1, 1);
    if (found === 'cancelled' || findState(view.state).matcher !== matcher) return;
    if (found === null) {
      view.dispatch(setFind(view.state.tr, timeOutMeta()));
      return;
    }
    // Edited while the search ran: search the new text.
    if (view.state.doc !== doc) continue;
    const capped = found.length > MATCH_LIMIT;
    const matches = capped ? found.slice(0, MATCH_LIMIT) : found;
    const now = findState(view.state);
    view.dispatch(
      setFind(view.state.tr, {
        kind: 'set',
        active: now.active,
        matcher: now.matcher,
        error: now.error,
        matches,
        capped,
        current: exactMatchIndex(matches, view.state.selection),
      }),
    );
    return;
  }
}

/** Every find-match decoration of a decoration source, as ranges sorted by `from`. */
export function findHighlights(source: DecorationSource): Array<{ from: number; to: number; current: boolean }> {
  const ranges: Array<{ from: number; to: number; current: boolean }> = [];
  source.forEachSet((set) => {
    for (const decoration of set.find(undefined, undefined, (info) => info['findMatch'] === true)) {
      ranges.push({ from: decoration.from, to: decoration.to, current: decoration.spec['current'] === true });
    }
  });
  return ranges.sort((a, b) => a.from - b.from);
}

const initial = (): FindState => ({
  active: false,
  matcher: null,
  error: null,
  matches: [],
  capped: false,
  current: null,
  stale: false,
  decorations: DecorationSet.empty,
});

export function findPlugin(): Plugin<FindState> {
  return new Plugin<FindState>({
    key: findKey,
    state: {
      init: initial,
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(findKey) as FindMeta | undefined;
        if (meta?.kind === 'set') {
          const { kind: _kind, ...fields } = meta;
          return { ...fields, stale: false, decorations: decorationsFor(state, meta.matches, meta.current) };
        }
        if (meta?.kind === 'current' && !value.stale) {
          return { ...value, current: meta.current, decorations: decorationsFor(state, value.matches, meta.current) };
        }
        if (tr.docChanged && value.matcher) {
          return { ...value, stale: true, current: null, decorations: value.decorations.map(tr.mapping, tr.doc) };
        }
        return value;
      },
    },
    props: {
      decorations: (state) => findKey.getState(state)?.decorations,
    },
    view(view) {
      let seen = findKey.getState(view.state);
      let timer: ReturnType<typeof setTimeout> | null = null;
      let destroyed = false;
      const stop = () => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
      };
      return {
        update(updated) {
          const state = findKey.getState(updated.state);
          if (state === seen) return;
          seen = state;
          stop();
          if (state?.stale) {
            timer = setTimeout(() => {
              timer = null;
              if (destroyed || findHooks(updated).busy > 0) return;
              refreshFind(updated).catch((error: unknown) => console.error('Refreshing the find matches failed', error));
            }, REFRESH_MS);
          }
          const listener = findHooks(updated).listener;
          try {
            listener?.();
          } catch (error) {
            console.error('A find listener failed', error);
          }
        },
        destroy() {
          destroyed = true;
          stop();
          const found = hooks.get(view);
          if (found) {
            found.listener = null;
            found.scanner.dispose();
            hooks.delete(view);
          }
        },
      };
    },
  });
}
