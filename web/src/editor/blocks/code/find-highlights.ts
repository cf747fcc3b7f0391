// Find matches inside a code block, read from the find decorations the editor hands the block.
import type { DecorationSource } from '@milkdown/kit/prose/view';

import type { HighlightRange } from './code-highlights';

/** A find match in a code block's text. */
export type FindHighlight = HighlightRange;

/** The find-match decorations among the inner decorations, as offsets into the block's text, by `from`. */
export function findHighlights(inner: DecorationSource): FindHighlight[] {
  const found: FindHighlight[] = [];
  inner.forEachSet((set) => {
    for (const decoration of set.find(undefined, undefined, (info) => Boolean(info['findMatch']))) {
      found.push({ from: decoration.from, to: decoration.to, current: Boolean(decoration.spec['current']) });
    }
  });
  return found.sort((a, b) => a.from - b.from);
}

