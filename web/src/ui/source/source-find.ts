// The source view's find target: the find engine over the plain source text, its matches
// highlighted in the view. After edits the matches only follow the text until a new scan 200 ms
// after the last change.

import { isolateHistory } from '@codemirror/commands';
import { ChangeSet, type Text } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import {
  compileQuery,
  createScanner,
  exactMatchIndex,
  HIGHLIGHT_LIMIT,
  highlightWindow,
  MATCH_LIMIT,
  SEARCH_TIMEOUT_MESSAGE,
  startMatchIndex,
  stepMatchIndex,
  type FindQuery,
  type Matcher,
  type ScanPiece,
  type Scanner,
  type TextMatch,
} from '../../editor/find';
import { showFindMatches } from '../../editor/blocks/code/code-highlights';
import type { FindStatus, FindTarget } from '../../editor/find/target';

const REFRESH_MS = 200;

/** Matches found over one version of the text; null when the search ran out of time. */
type Scan = { doc: Text; matches: TextMatch[] } | null | 'cancelled';

/** The text as the one piece to search; the same piece for the same text, so the search worker gets it once. */
const pieces = new WeakMap<Text, ScanPiece[]>();
function piecesOf(doc: Text): ScanPiece[] {
  let found = pieces.get(doc);
  if (!found) {
    found = [{ text: doc.toString() }];
    pieces.set(doc, found);
  }
  return found;
}

export class SourceFindTarget implements FindTarget {
  view: EditorView;
  matcher: Matcher | null = null;
  active = false;
  error: string | null = null;
  matches: TextMatch[] = [];
  capped = false;
  current: number | null = null;
  stale = false;
  timer: ReturnType<typeof setTimeout> | null = null;
  listener: (() => void) | null = null;
  private readonly scanner: Scanner;
  /** Counts searches, so that the answer of a superseded one is dropped. */
  private searches = 0;

  constructor(view: EditorView, scanner: Scanner = createScanner()) {
    this.view = view;
    this.scanner = scanner;
  }

  async search(query: FindQuery | null, fromCaret: boolean): Promise<void> {
    this.stopTimer();
    const compiled = query ? compileQuery(query) : null;
    const search = ++this.searches;
    this.active = compiled !== null;
    this.error = compiled?.error ?? null;
    this.matcher = compiled?.matcher ?? null;
    this.stale = false;
    if (!this.matcher) {
      this.matches = [];
      this.capped = false;
      this.current = null;
      this.highlight();
      this.tell();
      return;
    }
    const scan = await this.scan(MATCH_LIMIT + 1, 1);
    if (scan === 'cancelled' || search !== this.searches) return;
    if (scan === null) {
      this.timeOut();
      this.tell();
      return;
    }
    this.take(scan);
    const selection = this.view.state.selection.main;
    const index = fromCaret ? startMatchIndex(this.matches, selection.from) : null;
    if (!this.stale && index !== null) {
      this.select(index);
    } else {
      this.current = this.stale ? null : exactMatchIndex(this.matches, selection);
      this.highlight();
    }
    this.tell();
  }

  async step(direction: 1 | -1): Promise<boolean> {
    if (this.stale) await this.refresh();
    const index = stepMatchIndex(this.matches, this.current, this.view.state.selection.main, direction);
    if (index === null || this.stale) return false;
    this.select(index);
    this.tell();
    return true;
  }

  async replace(text: string): Promise<boolean> {
    if (!this.matcher) return false;
    if (this.stale) await this.refresh();
    const matcher = this.matcher;
    if (!matcher || this.stale) return false;
    const index = exactMatchIndex(this.matches, this.view.state.selection.main);
    if (index === null) {
      await this.step(1);
      return false;
    }
    const match = this.matches[index];
    const insert = matcher.replacement(match, text);
    const change = { from: match.from, to: match.to, insert };
    const changes = ChangeSet.of([change], this.view.state.doc.length);
    let selection: { anchor: number; head: number };
    if (this.matches.length > 1) {
      const next = this.matches[(index + 1) % this.matches.length];
      const from = changes.mapPos(next.from, 1);
      selection = { anchor: from, head: Math.max(from, changes.mapPos(next.to, -1)) };
    } else {
      const end = match.from + insert.length;
      selection = { anchor: end, head: end };
    }
    this.view.dispatch({
      changes,
      selection,
      scrollIntoView: true,
      userEvent: 'input.replace',
      annotations: isolateHistory.of('full'),
    });
    await this.refresh();
    this.tell();
    return true;
  }

  async replaceAll(text: string): Promise<number> {
    const matcher = this.matcher;
    if (!matcher) return 0;
    let scan: Scan = 'cancelled';
    // Collected over the text as it is when the scan answers; an edit meanwhile means another scan.
    for (let attempt = 0; attempt < 3; attempt += 1) {
      scan = await this.scan(undefined, 5);
      if (scan === 'cancelled' || this.matcher !== matcher) return 0;
      if (scan === null || scan.doc === this.view.state.doc) break;
    }
    if (scan === null) {
      this.timeOut();
      this.tell();
      return 0;
    }
    if (scan === 'cancelled' || scan.doc !== this.view.state.doc || scan.matches.length === 0) return 0;
    const changes = scan.matches.map((match) => ({ from: match.from, to: match.to, insert: matcher.replacement(match, text) }));
    this.view.dispatch({ changes, userEvent: 'input.replace', annotations: isolateHistory.of('full') });
    await this.refresh();
    this.tell();
    return changes.length;
  }

  status(): FindStatus {
    const current = this.stale ? null : (this.current ?? exactMatchIndex(this.matches, this.view.state.selection.main));
    return { active: this.active, count: this.matches.length, capped: this.capped, current, error: this.error };
  }

  selectedText(): string {
    const { from, to } = this.view.state.selection.main;
    const text = this.view.state.sliceDoc(from, to);
    return text.includes('\n') ? '' : text;
  }

  onUpdate(listener: (() => void) | null): void {
    this.listener = listener;
  }

  /** The text changed: the matches are stale until the scan 200 ms after the last change. */
  changed(): void {
    if (!this.matcher) return;
    this.stale = true;
    this.current = null;
    this.stopTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.refresh().then(() => this.tell());
    }, REFRESH_MS);
    this.tell();
  }

  destroy(): void {
    this.stopTimer();
    this.listener = null;
    this.scanner.dispose();
  }

  // ---- Internals ------------------------------------------------------------------------------

  private async refresh(): Promise<void> {
    this.stopTimer();
    if (!this.matcher) return;
    const search = this.searches;
    const scan = await this.scan(MATCH_LIMIT + 1, 1);
    if (scan === 'cancelled' || search !== this.searches || !this.matcher) return;
    if (scan === null) {
      this.timeOut();
      return;
    }
    this.take(scan);
    if (!this.stale) this.current = exactMatchIndex(this.matches, this.view.state.selection.main);
    this.highlight();
  }

  private async scan(limit: number | undefined, factor: number): Promise<Scan> {
    const matcher = this.matcher;
    if (!matcher) return 'cancelled';
    const doc = this.view.state.doc;
    const outcome = await this.scanner.scan(matcher, piecesOf(doc), { limit, factor });
    if (outcome.kind === 'cancelled') return 'cancelled';
    if (outcome.kind === 'timeout') return null;
    return { doc, matches: outcome.matches[0] ?? [] };
  }

  /** Keeps the matches of a scan; when the text changed while it ran they are stale at once. */
  private take(scan: { doc: Text; matches: TextMatch[] }): void {
    this.capped = scan.matches.length > MATCH_LIMIT;
    this.matches = this.capped ? scan.matches.slice(0, MATCH_LIMIT) : scan.matches;
    this.stale = false;
    if (scan.doc !== this.view.state.doc) {
      this.matches = [];
      this.changed();
    }
  }

  private timeOut(): void {
    this.stopTimer();
    this.matcher = null;
    this.error = SEARCH_TIMEOUT_MESSAGE;
    this.matches = [];
    this.capped = false;
    this.current = null;
    this.stale = false;
    this.highlight();
  }

  private select(index: number): void {
    this.current = index;
    const match = this.matches[index];
    this.view.dispatch({ selection: { anchor: match.from, head: match.to }, scrollIntoView: true });
    this.highlight();
  }

  private highlight(): void {
    const [start, end] = highlightWindow(this.matches.length, this.current ?? 0, HIGHLIGHT_LIMIT);
    const ranges = this.matches.slice(start, end).map((match, i) => ({ from: match.from, to: match.to, current: start + i === this.current }));
    showFindMatches(this.view, ranges, false);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private tell(): void {
    try {
      this.listener?.();
    } catch (error) {
      console.error('A find listener failed', error);
    }
  }
}
