import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../core/equality';
import { diffBlocks } from './diff';
import type { SourceMap, TextRange } from './source-nodes';

// The top-level blocks the file held at its load and at each save of this window, with the bytes
// they had: a block shown as one of them again (an edit undone, say) is written with those bytes,
// so that undoing an edit after a save gives the file back exactly.

/** A run of top-level blocks one text held side by side, its text and each block's place in it. */
interface HeldRun {
  blocks: readonly ProseNode[];
  text: string;
  ranges: readonly TextRange[];
}

/** The blocks of a run of current blocks that a held run shows, and their bytes. */
export interface HeldMatch {
  count: number;
  text: string;
}

/** Most runs remembered; the oldest go first. */
export const HELD_RUNS = 64;
/** Most characters remembered over all runs; a longer run is not remembered. */
export const HELD_CHARS = 1 << 20;

function childrenOf(node: ProseNode): ProseNode[] {
  const list: ProseNode[] = [];
  node.forEach((child) => list.push(child));
  return list;
}

const sameBlock = (a: ProseNode, b: ProseNode): boolean => a.nodeSize === b.nodeSize && nodesEqual(a, b);

/** The blocks a window's texts held, bounded in runs and characters. */
export class HeldBlocks {
  private runs: HeldRun[] = [];
  private chars = 0;

  clear(): void {
    this.runs = [];
    this.chars = 0;
  }

  /**
   * Remembers the blocks of a text (its document and map) that a save of `doc` over it does not
   * copy: each run of its changed or deleted blocks, with the text from the run's first block to its
   * last (the gaps between them as they stood).
   */
  remember(base: { doc: ProseNode | null; map: SourceMap | null }, doc: ProseNode): void {
    const nodes = base.map?.root.children;
    if (!base.doc || !base.map || !nodes || nodes.length !== base.doc.childCount) return;
    const text = base.map.text;
    const blocks = childrenOf(base.doc);
    let first = -1;
    let last = -1;
    const close = (): void => {
      if (first >= 0) this.add(blocks.slice(first, last + 1), text, nodes.slice(first, last + 1));
      first = -1;
    };
    for (const entry of diffBlocks(blocks, childrenOf(doc))) {
      if (entry.kind === 'inserted') continue;
      if (entry.kind === 'same') {
        close();
        continue;
      }
      if (first < 0) first = entry.base;
      last = entry.base;
    }
    close();
  }

  private add(blocks: readonly ProseNode[], text: string, nodes: readonly TextRange[]): void {
    const from = nodes[0]!.from;
    const to = nodes.at(-1)!.to;
    if (to - from > HELD_CHARS / 4) return;
    this.runs.push({ blocks, text: text.slice(from, to), ranges: nodes.map((node) => ({ from: node.from - from, to: node.to - from })) });
    this.chars += to - from;
    while (this.runs.length > HELD_RUNS || this.chars > HELD_CHARS) this.chars -= this.runs.shift()!.text.length;
  }

  /**
   * The longest run of `blocks` from their first that a remembered run held side by side, with the
   * bytes it had (the newest run of the longest); null when none held the first block.
   */
  longestAt(blocks: readonly ProseNode[]): HeldMatch | null {
    let best: HeldMatch | null = null;
    for (let r = this.runs.length - 1; r >= 0; r--) {
      const run = this.runs[r]!;
      for (let s = 0; s < run.blocks.length; s++) {
        let n = 0;
        while (n < blocks.length && s + n < run.blocks.length && sameBlock(run.blocks[s + n]!, blocks[n]!)) n++;
        if (n === 0 || (best && best.count >= n)) continue;
        best = { count: n, text: run.text.slice(run.ranges[s]!.from, run.ranges[s + n - 1]!.to) };
      }
    }
    return best;
  }
}
