// The shapes of a source map: the characters of a loaded text each block of its document came
// from. Built by source-map.ts; read by the save engine's walks, splices and indexes.

export interface TextRange {
  from: number;
  to: number;
}

/** A stretch of a text block's source; offsets relative to the block's start. */
export interface InlineRun {
  from: number;
  to: number;
  /** How many positions of the block's inline content the run stands for. */
  size: number;
  kind: 'text' | 'opaque';
}

export interface SourceNode {
  /** Relative to the start of the parent node's range; absolute for top-level nodes. */
  from: number;
  to: number;
  children: SourceNode[] | null;
  /** The inline content's range, relative to the node's own start. */
  content: TextRange | null;
  inline: InlineRun[] | null;
}

export interface SourceMap {
  text: string;
  empty: boolean;
  /** `root.children` null means the text could not be matched block by block. */
  root: SourceNode;
}
