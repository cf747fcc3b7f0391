// The time budget of a search: a total deadline for the whole search and, inside `line`, a
// deadline of its own for one line. The budget is consulted between matches, lines and blocks;
// a single step of the expression engine is never interrupted (the scanner's worker bounds that).

/** The message of a search that ran out of time; find targets report it as their error. */
export const SEARCH_TIMEOUT_MESSAGE = 'Search took too long';

/** Most matches a find target keeps. */
export const MATCH_LIMIT = 10_000;
/** Most matches highlighted at once. */
export const HIGHLIGHT_LIMIT = 1_000;
/** The budget of a search over an empty text, in milliseconds. */
export const BASE_BUDGET_MS = 1_000;

export class SearchTimeout extends Error {
  constructor() {
    super(SEARCH_TIMEOUT_MESSAGE);
    this.name = 'SearchTimeout';
  }
}

export interface SearchBudget {
  /** Throws `SearchTimeout` when the total deadline, or the current line's, has passed. */
  check(): void;
  /** Runs `run` under a line deadline for a line of `length` characters, then checks the budget. */
  line<T>(length: number, run: () => T): T;
}

export type Clock = () => number;

const pageClock: Clock = () => performance.now();

/** Milliseconds a search over `length` characters may take, `factor` times the base. */
export function budgetMs(length: number, factor = 1): number {
  return (BASE_BUDGET_MS + length / 1000) * factor;
}

export function searchBudget(length: number, factor = 1, clock: Clock = pageClock): SearchBudget {
  const deadline = clock() + budgetMs(length, factor);
  let lineDeadline: number | null = null;
  const check = (): void => {
    const now = clock();
    if (now > deadline || (lineDeadline !== null && now > lineDeadline)) throw new SearchTimeout();
  };
  return {
    check,
    line(lineLength, run) {
      lineDeadline = clock() + 200 + lineLength / 1000;
      try {
        const result = run();
        check();
        return result;
      } finally {
        lineDeadline = null;
      }
    },
  };
}

/** Runs `run` with a new budget; null when it ran out of time. Other errors pass through. */
export function withSearchBudget<T>(
  length: number,
  factor: number,
  run: (budget: SearchBudget) => T,
  clock: Clock = pageClock,
): T | null {
  try {
    return run(searchBudget(length, factor, clock));
  } catch (error) {
    if (error instanceof SearchTimeout) return null;
    throw error;
  }
}
