import { firstReadingBack } from '../read-back';
import { SegmentBuilder, type Segment } from '../segments';
import type { ChangedBlock } from './change';
import type { BlockStrategy } from './strategy';

/** The loaded block with `text` put in at `at`. */
export function withTextAt(change: ChangedBlock, at: number, text: string): Segment[] {
  const builder = new SegmentBuilder();
  builder.raw(change.start, at);
  builder.text(text);
  builder.raw(at, change.end);
  return builder.segments;
}

/**
 * Text typed into a block, written into its loaded text as it stands at the first of its places
 * where the block then reads back as it is now shown.
 */
export const typedInPlace: BlockStrategy = {
  name: 'typedInPlace',
  kind: 'inline',
  applies: (change) => change.typedInLoaded,
  write(change) {
    const text = change.typed!.text;
    return firstReadingBack(
      change.typedPlaces.map((at) => withTextAt(change, at, text)),
      (segments) => change.readsBack(segments),
    );
  },
};
