import type { State } from 'mdast-util-to-markdown';
import type { MdNode } from '../syntax/tree';
import { normaliseScripts } from './script-normalise';

// Decides, before a tree is written, which "$", "=", "^", ":" and "~" of its text would start the
// dialect's inline syntax when read back, and so must be written escaped or as references.

export interface EscapePlan {
  dollars: Set<number>;
  digitReference: boolean;
  escapes: Set<number>;
  references: Set<number>;
}

export interface WriterDialect {
  inlineMath: boolean;
  highlight: boolean;
  superscript: boolean;
  /** Single tildes make subscript; pairs of two always make strikethrough. */
  subscript: boolean;
  emoji: boolean;
}

function emptyPlan(): EscapePlan {
  return { dollars: new Set(), digitReference: false, escapes: new Set(), references: new Set() };
}

const plans = new WeakMap<MdNode, EscapePlan>();

const OPAQUE = new Set(['inlineCode', 'image', 'imageReference', 'html', 'footnoteReference', 'emoji']);

function dialectOf(state: State): WriterDialect {
  const options = state.options as Record<string, unknown>;
  const extra = (options['extraSyntax'] ?? {}) as Record<string, unknown>;
  return {
    inlineMath: options['inlineMath'] === true,
    highlight: extra['highlight'] === true,
    superscript: extra['superscript'] === true,
    subscript: extra['subscript'] === true,
    emoji: extra['emoji'] === true,
  };
}

export function needsAnalysis(dialect: WriterDialect): boolean {
  return dialect.inlineMath || dialect.highlight || dialect.superscript || dialect.emoji;
}

/** Whether a block's analysis has anything to do: a switched-on syntax, or a tilde in its text. */
function blockNeedsAnalysis(children: MdNode[], dialect: WriterDialect): boolean {
  return needsAnalysis(dialect) || holdsTilde(children);
}

function holdsTilde(children: MdNode[]): boolean {
  return children.some((child) =>
    child.type === 'text' ? String(child.value ?? '').includes('~') : Array.isArray(child.children) && holdsTilde(child.children),
  );
}

/** The plan an analysis stored for a text node, if any. */
export function storedEscapePlan(node: MdNode): EscapePlan | undefined {
  return plans.get(node);
}

/** The plan of a text node: stored by the root step, else computed over its siblings. */
export function escapePlanOf(node: MdNode, parent: MdNode | undefined, state: State): EscapePlan {
  const stored = plans.get(node);
  if (stored) return stored;
  const dialect = dialectOf(state);
  const siblings = parent?.children?.includes(node) ? parent.children : [node];
  if (!blockNeedsAnalysis(siblings, dialect)) return emptyPlan();
  analyseBlock(siblings, dialect);
  return plans.get(node) ?? emptyPlan();
}

/** The root step: analyses every paragraph, heading and table cell of the tree. */
export function analyseTree(tree: MdNode, state: State): void {
  const dialect = dialectOf(state);
  const stack: MdNode[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (!node.children) continue;
    if ((node.type === 'paragraph' || node.type === 'heading' || node.type === 'tableCell') && blockNeedsAnalysis(node.children, dialect)) {
      analyseBlock(node.children, dialect);
    }
    stack.push(...node.children);
  }
}

export function analyseBlock(children: MdNode[], dialect: WriterDialect): void {
  const found = new Map<MdNode, EscapePlan>();
  const planOf = (node: MdNode): EscapePlan => {
    let plan = found.get(node);
    if (!plan) {
      plan = emptyPlan();
      found.set(node, plan);
    }
    return plan;
  };
  const extra = dialect.highlight || dialect.superscript || dialect.emoji;
  if (extra) normaliseScripts(children);
  collectTexts(children, (node) => planOf(node));
  if (dialect.inlineMath) dollarAnalysis(children, planOf);
  if (extra) extraSyntaxAnalysis(children, dialect, planOf);
  if (holdsTilde(children)) tildeAnalysis(children, dialect, planOf);
  for (const [node, plan] of found) plans.set(node, plan);
}

function collectTexts(children: MdNode[], visit: (node: MdNode) => void): void {
  for (const child of children) {
    if (child.type === 'text') visit(child);
    else if (child.children && !OPAQUE.has(child.type)) collectTexts(child.children, visit);
  }
}

const isWhite = (char: string | undefined): boolean => char !== undefined && /\s/u.test(char);
const isDigit = (char: string | undefined): boolean => char !== undefined && char >= '0' && char <= '9';

// --- dollars ----------------------------------------------------------------------------------

interface Cell {
  char: string;
  /** The text node owning the character, with its index, or null for markup. */
  owner: MdNode | null;
  index: number;
  math?: boolean;
}

function flattenForDollars(children: MdNode[], cells: Cell[]): void {
  for (const child of children) {
    if (child.type === 'text') {
      const value = String(child.value ?? '');
      for (let i = 0; i < value.length; i++) cells.push({ char: value[i]!, owner: child, index: i });
    } else if (child.type === 'inlineMath') {
      cells.push({ char: '$', owner: null, index: 0, math: true });
      cells.push({ char: 'x', owner: null, index: 0, math: true });
      cells.push({ char: '$', owner: null, index: 0, math: true });
    } else if (child.type === 'break') {
      cells.push({ char: '\n', owner: null, index: 0 });
    } else if (child.children && !OPAQUE.has(child.type)) {
      cells.push({ char: 'x', owner: null, index: 0 });
      flattenForDollars(child.children, cells);
      cells.push({ char: 'x', owner: null, index: 0 });
    } else {
      cells.push({ char: 'x', owner: null, index: 0 });
    }
  }
}

function dollarAnalysis(children: MdNode[], planOf: (node: MdNode) => EscapePlan): void {
  const cells: Cell[] = [];
  flattenForDollars(children, cells);
  // A digit right after math reads as "x": it is written as a reference.
  for (let i = 1; i < cells.length; i++) {
    const cell = cells[i]!;
    const previous = cells[i - 1]!;
    if (previous.math && cell.owner && cell.index === 0 && isDigit(cell.char)) {
      cell.char = 'x';
      planOf(cell.owner).digitReference = true;
    }
  }
  const runs: Array<{ from: number; to: number; open: boolean; close: boolean }> = [];
  for (let i = 0; i < cells.length; ) {
    if (cells[i]!.char !== '$') {
      i++;
      continue;
    }
    let j = i;
    while (j < cells.length && cells[j]!.char === '$') j++;
    const before = cells[i - 1]?.char;
    const after = cells[j]?.char;
    runs.push({
      from: i,
      to: j,
      open: after !== undefined && !isWhite(after),
      close: before !== undefined && !isWhite(before) && !isDigit(after),
    });
    i = j;
  }
  const laterClose: boolean[] = new Array(runs.length).fill(false);
  for (let r = runs.length - 2; r >= 0; r--) laterClose[r] = laterClose[r + 1]! || runs[r + 1]!.close;
  let earlierOpen = false;
  runs.forEach((run, r) => {
    if ((run.open && laterClose[r]) || (run.close && earlierOpen)) {
      for (let k = run.from; k < run.to; k++) {
        const cell = cells[k]!;
        if (cell.owner) planOf(cell.owner).dollars.add(cell.index);
      }
    }
    if (run.open) earlierOpen = true;
  });
  // Text "$" touching math.
  for (let i = 0; i < cells.length; i++) {
    const cell = cells[i]!;
    if (!cell.owner || cell.char !== '$') continue;
    const next = cells[i + 1];
    const previous = cells[i - 1];
    if (next?.math && next.char === '$' && next.owner === null) planOf(cell.owner).dollars.add(cell.index);
    if (previous?.math && previous.char === '$') planOf(cell.owner).dollars.add(cell.index);
  }
}

// --- highlight, superscript, emoji ----------------------------------------------------------------

type Role = 'text' | 'highlight-open' | 'highlight-close' | 'script' | 'emoji' | 'other';

interface Piece {
  char: string;
  role: Role;
  owner: MdNode | null;
  index: number;
  /** For emoji markup: whether this is its opening ":". */
  emojiOpen?: boolean;
  escaped?: boolean;
  referenced?: boolean;
}

function flattenForExtra(children: MdNode[], out: Piece[], inScript: 'superscript' | 'subscript' | null): void {
  const markup = (text: string, role: Role): void => {
    for (const char of text) out.push({ char, role, owner: null, index: 0 });
  };
  for (const child of children) {
    switch (child.type) {
      case 'text': {
        const value = String(child.value ?? '');
        if (inScript === 'superscript') {
          markup('^!^', 'script');
        } else if (inScript === 'subscript') {
          out.push({ char: '~', role: 'other', owner: null, index: 0 });
          for (let i = 0; i < value.length; i++) out.push({ char: value[i] === '~' ? '!' : value[i]!, role: 'other', owner: null, index: 0 });
          out.push({ char: '~', role: 'other', owner: null, index: 0 });
        } else {
          for (let i = 0; i < value.length; i++) out.push({ char: value[i]!, role: 'text', owner: child, index: i });
        }
        break;
      }
      case 'highlight':
        markup('==', 'highlight-open');
        flattenForExtra(child.children ?? [], out, inScript);
        markup('==', 'highlight-close');
        break;
      case 'superscript':
      case 'subscript':
        flattenForExtra(child.children ?? [], out, child.type);
        break;
      case 'emoji': {
        const start = out.length;
        markup(`:${String(child['name'] ?? '')}:`, 'emoji');
        out[start]!.emojiOpen = true;
        break;
      }
      case 'footnoteReference':
        markup(`[^${String(child['label'] ?? '')}]`, 'other');
        break;
      case 'escapedLiteral':
        flattenForExtra(child.children ?? [], out, inScript);
        break;
      case 'break':
        markup('\n', 'other');
        break;
      default:
        markup('!', 'other');
        if (child.children && !OPAQUE.has(child.type)) {
          flattenForExtra(child.children, out, inScript);
          markup('!', 'other');
        }
    }
  }
}

const isWordChar = (char: string | undefined): boolean =>
  char !== undefined && !/\s/u.test(char) && !/[\p{P}\p{S}]/u.test(char);

function extraSyntaxAnalysis(children: MdNode[], dialect: WriterDialect, planOf: (node: MdNode) => EscapePlan): void {
  const pieces: Piece[] = [];
  flattenForExtra(children, pieces, null);
  // The character as the reader will see it after the planned changes.
  const seen = (i: number): string | undefined => {
    const piece = pieces[i];
    if (!piece) return undefined;
    if (piece.referenced) return '&';
    if (piece.escaped) return '\\';
    return piece.char;
  };
  const seenBefore = (i: number): string | undefined => {
    const piece = pieces[i - 1];
    if (!piece) return undefined;
    if (piece.referenced) return ';';
    return piece.escaped ? piece.char : piece.char;
  };
  const mark = (i: number, kind: 'escape' | 'reference'): boolean => {
    const piece = pieces[i]!;
    if (piece.role !== 'text') return false;
    if (kind === 'escape') {
      if (piece.escaped || piece.referenced) return false;
      piece.escaped = true;
    } else {
      if (piece.referenced) return false;
      piece.referenced = true;
    }
    return true;
  };
  const limit = 2 * pieces.length + 1;
  for (let round = 0; round < limit; round++) {
    let changed = false;
    if (dialect.highlight) changed = highlightStep(pieces, seen, seenBefore, mark) || changed;
    if (dialect.superscript) changed = superscriptStep(pieces, mark) || changed;
    if (dialect.emoji) changed = emojiStep(pieces, dialect, seenBefore, mark) || changed;
    if (!changed) break;
  }
  for (const piece of pieces) {
    if (!piece.owner) continue;
    const plan = planOf(piece.owner);
    if (piece.referenced) plan.references.add(piece.index);
    else if (piece.escaped) plan.escapes.add(piece.index);
  }
}

type Mark = (i: number, kind: 'escape' | 'reference') => boolean;

function highlightStep(
  pieces: Piece[],
  seen: (i: number) => string | undefined,
  seenBefore: (i: number) => string | undefined,
  mark: Mark,
): boolean {
  let changed = false;
  const runs: Array<{ from: number; to: number; open: boolean; close: boolean }> = [];
  for (let i = 0; i < pieces.length; ) {
    if (pieces[i]!.char !== '=' || pieces[i]!.escaped || pieces[i]!.referenced) {
      i++;
      continue;
    }
    let j = i;
    while (j < pieces.length && pieces[j]!.char === '=' && !pieces[j]!.escaped && !pieces[j]!.referenced) j++;
    const before = seenBefore(i);
    const after = seen(j);
    runs.push({
      from: i,
      to: j,
      open: after !== undefined && !isWhite(after) && !isWordChar(before),
      close: before !== undefined && !isWhite(before) && !isWordChar(after),
    });
    i = j;
  }
  const twoRuns = runs.filter((run) => {
    const roles = new Set(pieces.slice(run.from, run.to).map((p) => p.role === 'text'));
    if (roles.size > 1) {
      for (let k = run.from; k < run.to; k++) if (pieces[k]!.role === 'text') changed = mark(k, 'escape') || changed;
      return false;
    }
    return run.to - run.from === 2 && pieces[run.from]!.role === 'text';
  });
  const allTwo = runs.filter((run) => run.to - run.from === 2);
  for (const run of twoRuns) {
    const later = allTwo.some((other) => other.from > run.from && other.close);
    const earlier = allTwo.some((other) => other.from < run.from && other.open);
    if ((run.open && later) || (run.close && earlier)) changed = mark(run.from, 'escape') || changed;
  }
  // Word characters hugging real highlight markup become references.
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i]!;
    if (piece.role === 'highlight-open' && pieces[i + 1]?.role === 'highlight-open') {
      if (isWordChar(pieces[i - 1]?.char)) changed = mark(i - 1, 'reference') || changed;
    }
    if (piece.role === 'highlight-close' && pieces[i - 1]?.role === 'highlight-close') {
      if (isWordChar(pieces[i + 1]?.char)) changed = mark(i + 1, 'reference') || changed;
    }
  }
  return changed;
}

function superscriptStep(pieces: Piece[], mark: Mark): boolean {
  let changed = false;
  const unescapedCaret = (i: number): boolean => {
    const piece = pieces[i];
    return piece !== undefined && piece.char === '^' && !piece.escaped && !piece.referenced;
  };
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i]!;
    if (piece.role !== 'text' || piece.char !== '^' || piece.escaped) continue;
    if (pieces[i - 1]?.role === 'script' || pieces[i + 1]?.role === 'script') changed = mark(i, 'escape') || changed;
  }
  const pairs = (a: number, b: number): boolean => {
    if (b - a < 2) return false;
    for (let k = a + 1; k < b; k++) {
      const char = pieces[k]!.char;
      if (unescapedCaret(k) || /\s/u.test(char) || char === ']') return false;
    }
    return !unescapedCaret(a - 1) && !unescapedCaret(b + 1);
  };
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i]!;
    if (piece.role !== 'text' || !unescapedCaret(i)) continue;
    let next = -1;
    for (let k = i + 1; k < pieces.length; k++) if (unescapedCaret(k)) { next = k; break; }
    let previous = -1;
    for (let k = i - 1; k >= 0; k--) if (unescapedCaret(k)) { previous = k; break; }
    if ((next >= 0 && pairs(i, next)) || (previous >= 0 && pairs(previous, i))) changed = mark(i, 'escape') || changed;
  }
  return changed;
}

function emojiMayOpenAfter(pieces: Piece[], i: number, dialect: WriterDialect, seenBefore: (i: number) => string | undefined): boolean {
  const before = seenBefore(i);
  if (before === undefined) return true;
  if (
    dialect.highlight &&
    before === '=' &&
    pieces[i - 2]?.char === '=' &&
    !pieces[i - 1]!.escaped &&
    !pieces[i - 2]!.escaped &&
    pieces[i - 3]?.char !== '='
  ) {
    return true;
  }
  if (/\s/u.test(before)) return true;
  if (/[A-Za-z0-9/.=?&#]/.test(before)) return false;
  return !isWordChar(before);
}

function emojiStep(pieces: Piece[], dialect: WriterDialect, seenBefore: (i: number) => string | undefined, mark: Mark): boolean {
  let changed = false;
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i]!;
    if (piece.role === 'emoji' && piece.emojiOpen && !emojiMayOpenAfter(pieces, i, dialect, seenBefore)) {
      if (pieces[i - 1]?.role === 'text') changed = mark(i - 1, 'reference') || changed;
    }
    if (piece.role !== 'text' || piece.char !== ':' || piece.escaped || piece.referenced) continue;
    if (!emojiMayOpenAfter(pieces, i, dialect, seenBefore)) continue;
    let k = i + 1;
    while (k < pieces.length && /[a-z0-9_+-]/.test(pieces[k]!.char) && !pieces[k]!.escaped) k++;
    if (k > i + 1 && pieces[k]?.char === ':') changed = mark(i, 'escape') || changed;
  }
  return changed;
}

// --- tildes -------------------------------------------------------------------------------------

// The writer leaves "~" in text alone; this analysis escapes the ones the reader would take as
// strikethrough (runs of exactly two) or, with subscript on, as subscript (single ones that pair).

interface TildePiece {
  char: string;
  /** The text node owning the character, or null for markup and opaque content. */
  owner: MdNode | null;
  index: number;
  /** Markup of strikethrough or subscript: a tilde the writer writes itself. */
  markup: boolean;
  /** Text inside a script, where every "~" must be escaped (the region's source text). */
  inScript: boolean;
  escaped: boolean;
}

function flattenForTildes(children: MdNode[], out: TildePiece[], inScript: boolean): void {
  const push = (char: string, owner: MdNode | null = null, index = 0, markup = false): void => {
    out.push({ char, owner, index, markup, inScript, escaped: false });
  };
  const markup = (text: string, tilde = false): void => {
    for (const char of text) push(char, null, 0, tilde);
  };
  for (const child of children) {
    switch (child.type) {
      case 'text': {
        const value = String(child.value ?? '');
        for (let i = 0; i < value.length; i++) push(value[i]!, child, i);
        break;
      }
      case 'delete':
        markup('~~', true);
        flattenForTildes(child.children ?? [], out, inScript);
        markup('~~', true);
        break;
      case 'subscript':
      case 'superscript': {
        const marker = child.type === 'subscript' ? '~' : '^';
        markup(marker, marker === '~');
        flattenForTildes(child.children ?? [], out, true);
        markup(marker, marker === '~');
        break;
      }
      case 'inlineMath':
        markup('$x$');
        break;
      case 'emoji':
        markup(`:${String(child['name'] ?? '')}:`);
        break;
      case 'footnoteReference':
        markup(`[^${String(child['label'] ?? '')}]`);
        break;
      case 'break':
        markup('\n');
        break;
      case 'escapedLiteral':
        for (const inner of child.children ?? []) markup(String(inner.value ?? 'x').replace(/~/g, '!'));
        break;
      default:
        markup('!');
        if (child.children && !OPAQUE.has(child.type)) {
          flattenForTildes(child.children, out, inScript);
          markup('!');
        }
    }
  }
}

/** How the reader classes a character beside a run: white space (or none), punctuation, or a word character. */
function sideOf(char: string | undefined): 'white' | 'punctuation' | 'word' {
  if (char === undefined || /\s/u.test(char)) return 'white';
  return /[\p{P}\p{S}]/u.test(char) ? 'punctuation' : 'word';
}

function tildeAnalysis(children: MdNode[], dialect: WriterDialect, planOf: (node: MdNode) => EscapePlan): void {
  const pieces: TildePiece[] = [];
  flattenForTildes(children, pieces, false);
  const isTilde = (i: number): boolean => pieces[i]?.char === '~' && !pieces[i]!.escaped;
  const text = (i: number): boolean => pieces[i]!.owner !== null && !pieces[i]!.markup;
  const escape = (i: number): boolean => {
    const piece = pieces[i]!;
    if (!text(i) || piece.escaped) return false;
    piece.escaped = true;
    return true;
  };
  for (let i = 0; i < pieces.length; i++) if (pieces[i]!.inScript && pieces[i]!.char === '~') escape(i);
  const limit = 2 * pieces.length + 1;
  for (let round = 0; round < limit; round++) {
    let changed = false;
    const runs: Array<{ from: number; to: number; open: boolean; close: boolean }> = [];
    for (let i = 0; i < pieces.length; ) {
      if (!isTilde(i)) {
        i++;
        continue;
      }
      let j = i;
      while (isTilde(j)) j++;
      const before = sideOf(pieces[i - 1]?.char);
      const after = sideOf(pieces[j]?.char);
      runs.push({
        from: i,
        to: j,
        open: after === 'word' || (after === 'punctuation' && before !== 'word'),
        close: before === 'word' || (before === 'punctuation' && after !== 'word'),
      });
      i = j;
    }
    // Text tildes touching markup ones would change the markup's run.
    for (const run of runs) {
      const kinds = new Set(pieces.slice(run.from, run.to).map((piece) => piece.markup));
      if (kinds.size > 1) for (let k = run.from; k < run.to; k++) changed = escape(k) || changed;
    }
    const two = runs.filter((run) => run.to - run.from === 2);
    for (const run of two) {
      if (!text(run.from) || !text(run.from + 1)) continue;
      const later = two.some((other) => other.from > run.from && other.close);
      const earlier = two.some((other) => other.from < run.from && other.open);
      if ((run.open && later) || (run.close && earlier)) changed = escape(run.from) || changed;
    }
    if (dialect.subscript) {
      const single = runs.filter((run) => run.to - run.from === 1).map((run) => run.from);
      // Two single tildes pair when something lies between them and none of it is white space.
      const pairs = (a: number, b: number): boolean => {
        if (b - a < 2) return false;
        for (let k = a + 1; k < b; k++) if (/\s/u.test(pieces[k]!.char) || isTilde(k)) return false;
        return true;
      };
      single.forEach((at, n) => {
        if (!text(at)) return;
        const next = single[n + 1];
        const previous = single[n - 1];
        if ((next !== undefined && pairs(at, next)) || (previous !== undefined && pairs(previous, at))) changed = escape(at) || changed;
      });
    }
    if (!changed) break;
  }
  for (const piece of pieces) if (piece.owner && piece.escaped) planOf(piece.owner).escapes.add(piece.index);
}
