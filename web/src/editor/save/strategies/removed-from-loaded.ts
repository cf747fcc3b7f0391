import { firstReadingBack, triesFor } from '../read-back';
import { SegmentBuilder, segmentsText } from '../segments';
import { keptInOrder, LEAF, shownChange } from '../shown-text';
import type { BlockStrategy } from './strategy';

/**
 * Characters taken out of inline source (an open region) where the writer would write the block's
 * stretch otherwise (emphasis within emphasis, which the document holds as one): the loaded text
 * with the characters the block's shown text lost at one place taken out where they stand, the
 * places nearest the first changed shown character first, when the block then reads back as it is
 * now; null when the written stretch only takes them out already.
 */
export const removedFromLoaded: BlockStrategy = {
  name: 'removedFromLoaded',
  kind: 'inline',
  applies: (change) => !change.typedInLoaded && change.oneAtATime,
  write(change) {
    const { splicer, source, start, end } = change;
    const content = source.content;
    if (!content) return null;
    const { was, now, first } = shownChange(change.base, change.cur);
    if (now.length >= was.length) return null;
    const lost = was.slice(first, first + was.length - now.length);
    if (lost.includes(LEAF) || lost.includes('\n') || was.slice(first + lost.length) !== now.slice(first)) return null;
    const loaded = change.loaded;
    const out = change.written ? segmentsText(change.written, splicer.text) : null;
    if (out !== null && out.length === loaded.length - lost.length && keptInOrder(out, loaded)) return null;
    const from = start + content.from;
    const to = start + content.to;
    const places: number[] = [];
    for (let at = splicer.text.indexOf(lost, from); at >= 0 && at + lost.length <= to; at = splicer.text.indexOf(lost, at + 1)) places.push(at);
    const candidates = change.nearestFirst(places, first, from, to).map((at) => {
      const builder = new SegmentBuilder();
      builder.raw(start, at);
      builder.raw(at + lost.length, end);
      return builder.segments;
    });
    return firstReadingBack(candidates, (segments) => change.readsBack(segments), triesFor(start, end));
  },
};
