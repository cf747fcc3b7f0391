import type { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import type { MdNode } from '../syntax/tree';
import type { RangeSegment, Segment, TextSegment } from './segments';
import type { SourceMap } from './source-nodes';
import type { HeldBlocks } from './held-blocks';

export type { RangeSegment, TextSegment, Segment };

/** A definition line that a save must keep. */
export interface KeptDefinition {
  line: string;
  /** The line stands inside a list, list item, block quote or footnote definition. */
  nested: boolean;
  /** The line certainly belongs to no block. */
  sure: boolean;
  /** The top-level block of the loaded text the line stands after (inside it, when nested); -1 before the first. */
  after?: number;
}

/**
 * What `prepareSave` answers: a splice over the loaded body, the whole body written again, or the
 * body of a new text. A splice carries a mismatch only when some of its changed blocks read back
 * differently however they are written (its other blocks keep their text): the user is asked first.
 */
export type SavePlan =
  | { kind: 'spliced'; segments: Segment[]; fallbacks: string[]; mismatch?: string }
  | { kind: 'full'; markdown: string; reason: string; mismatch: string | null }
  | { kind: 'fresh'; markdown: string; mismatch: string | null };

/**
 * The document and map of the text last loaded, rebased or saved. The map carries that text, so
 * the two are always swapped together.
 */
export interface SaveBase {
  doc: ProseNode | null;
  map: SourceMap | null;
  tree?: MdNode | null;
  /** The blocks the file held at its load and at the saves of this window, with their bytes. */
  held?: HeldBlocks | null;
}

export interface SaveOptions {
  fullReason?: string;
  guardStartRule?: boolean;
  /**
   * A full or fresh plan leaves writing its text and reading it back to the editor's `readBack`,
   * which may do them a slice at a time and read back off the page's thread; until then its
   * markdown is empty and its mismatch says it was not read back.
   */
  readBackLater?: boolean;
}

/** What the editor hands the save engine. */
export interface MarkdownTools {
  schema: Schema;
  serialize(doc: ProseNode): string;
  parse(text: string): { doc: ProseNode; tree: MdNode | null };
  listMarker(list: ProseNode): string | null;
}

/**
 * Where a whole text of a loaded document puts the loaded text's definitions: `head` before the
 * first block, `after[c]` after current block c. Each is a list of pieces of text: a stretch between
 * two top-level blocks as it stood (its definitions with the blank lines between them), or a line
 * that stood inside a block.
 */
export interface Placement {
  head: string[];
  after: string[][];
}

/** What a plan was made from, kept until it is committed. */
export interface PreparedSave {
  plan: SavePlan;
  /** The body document the plan was made from, normalised. */
  doc: ProseNode;
  /** The body text a spliced plan produces; null for full and fresh plans. */
  text: string | null;
  /** The map of `text`, when the splice was checked block by block. */
  map: SourceMap | null;
  /**
   * For full and fresh plans: the text written, and the tree and document it read back as; or, for
   * a text read back elsewhere, no tree and the map of the text instead.
   */
  parsed: { text: string; tree: MdNode | null; doc: ProseNode; map?: SourceMap } | null;
  /** A full or fresh plan's writing and read-back left for later: the definitions its text must keep. */
  readBack?: { kept: readonly KeptDefinition[]; placement?: Placement };
}

/** The text put before a window read alone, and how many blocks it reads as. */
export interface Prelude {
  text: string;
  count: number;
}

/** The prelude for a window, made for the window's own text. */
export type PreludeFor = (text: string) => Prelude;
