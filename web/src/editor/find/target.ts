// The contract of a find target: what the find panel searches, over one editing surface. The
// rendered editor offers one and the source view another; both keep their matches, the current
// one and their highlights. Searches may run in the search worker, so the operations that search
// answer when the search has ended.

import type { FindQuery } from './query';

export interface FindStatus {
  /** A search is in force (also one whose expression is invalid, or that ran out of time). */
  active: boolean;
  /** Number of matches kept. */
  count: number;
  /** More than `MATCH_LIMIT` matches exist. */
  capped: boolean;
  /** Index of the current match, or null. */
  current: number | null;
  error: string | null;
}

export interface FindTarget {
  /** Runs a new search; null ends searching and removes every highlight. */
  search(query: FindQuery | null, fromCaret: boolean): Promise<void>;
  /** Selects the next (+1) or previous (-1) match; true when one was selected. */
  step(direction: 1 | -1): Promise<boolean>;
  /** Replaces the match the selection covers; true when it replaced. */
  replace(text: string): Promise<boolean>;
  /** Replaces every match; answers how many. */
  replaceAll(text: string): Promise<number>;
  status(): FindStatus;
  /** The selected text when it lies on one line, else an empty string. */
  selectedText(): string;
  /** One listener, called whenever the results change; null removes it. */
  onUpdate(listener: (() => void) | null): void;
}

export const NO_STATUS: FindStatus = Object.freeze({ active: false, count: 0, capped: false, current: null, error: null });
