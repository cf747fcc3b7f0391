import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { readInSlices, type BackgroundReader } from './background-read';
import type { KeptDefinition } from './save/definitions';
import { blockMismatch, countMismatch } from './save/plan';
import type { SourceMap } from './save/source-map';

// A long text written whole is read back by the background reader, so that the page stays free
// while a save checks it. The reader only reads: its blocks come back to the page, which compares
// them with the document the text was written from, as a read-back on the page would.

/**
 * How `text` reads back against `doc` (the body document it was written from), read by `reader`:
 * the mismatch `readBackMismatch` gives for the same text, and when there is none the map of the
 * text (null when its parse gave no tree). Rejects as the reader does.
 */
export async function readBackInBackground(
  reader: BackgroundReader,
  text: string,
  doc: ProseNode,
  kept: readonly KeptDefinition[],
): Promise<{ mismatch: string | null; map: SourceMap | null }> {
  const found = { compared: 0, mismatch: null as string | null };
  const read = await readInSlices(reader, doc.type.schema, text, { kept }, {
    take(nodes, total) {
      if (total !== doc.childCount) {
        found.mismatch = countMismatch(total, doc.childCount);
        return false;
      }
      for (const node of nodes) {
        found.mismatch = blockMismatch(doc, found.compared, node);
        found.compared += 1;
        if (found.mismatch !== null) return false;
      }
      return true;
    },
  });
  // A read that handed over no block at all.
  if (found.mismatch === null && found.compared !== doc.childCount) found.mismatch = countMismatch(found.compared, doc.childCount);
  if (found.mismatch !== null) return { mismatch: found.mismatch, map: null };
  return { mismatch: read.lost, map: read.lost === null ? read.map : null };
}
