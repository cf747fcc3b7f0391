import { MAX_STAR_RUNS, editedSegments, firstReadingBack } from '../read-back';
import { SegmentBuilder, type Segment } from '../segments';
import type { ChangedBlock } from './change';
import type { BlockStrategy } from './strategy';

interface Run {
  from: number;
  to: number;
}

/**
 * Whole runs: the run of "_" beside the letter and one it pairs with (a run of the same length
 * elsewhere in the block, the nearest first), both made runs of "*".
 */
function* wholeRuns(change: ChangedBlock, runs: readonly Run[], text: string): Generator<Segment[]> {
  for (const at of change.typedPlaces) {
    const beside = runs.find((run) => run.from === at || run.to === at);
    if (!beside) continue;
    const width = beside.to - beside.from;
    const partners = runs.filter((run) => run !== beside && run.to - run.from === width).sort((a, b) => Math.abs(a.from - at) - Math.abs(b.from - at));
    for (const partner of partners) {
      const edits = [
        { from: at, to: at, text },
        { from: beside.from, to: beside.to, text: '*'.repeat(width) },
        { from: partner.from, to: partner.to, text: '*'.repeat(width) },
      ].sort((a, b) => a.from - b.from || a.to - b.to);
      yield editedSegments(change.start, change.end, edits);
    }
  }
}

/**
 * Ends of runs: the part of the run beside the letter next to it, and as many "_" at the far end of
 * a run on the side the emphasis lies (before a closing run, after an opening one), the longest
 * part first.
 */
function* runEnds(change: ChangedBlock, runs: readonly Run[], text: string): Generator<Segment[]> {
  const { start, end } = change;
  const loaded = change.loaded;
  for (const at of change.typedPlaces) {
    const place = at - start;
    const beside = runs.find((run) => run.to - start === place || run.from - start === place);
    if (!beside) continue;
    const closing = beside.to - start === place;
    for (let k = beside.to - beside.from; k >= 1; k--) {
      const near = (closing ? beside.to - k : beside.from) - start;
      for (const partner of runs) {
        if (partner === beside || partner.to - partner.from < k || partner.from < beside.from !== closing) continue;
        const far = (closing ? partner.from : partner.to - k) - start;
        const stars = (within: string, from: number): string => within.slice(0, from) + '*'.repeat(k) + within.slice(from + k);
        const turned = stars(stars(loaded, near), far);
        const lo = Math.min(near, far);
        const hi = Math.max(near, far) + k;
        const builder = new SegmentBuilder();
        builder.raw(start, start + lo);
        builder.text(turned.slice(lo, place) + text + turned.slice(place, hi));
        builder.raw(start + hi, end);
        yield builder.segments;
      }
    }
  }
}

/**
 * A letter typed beside a run of "_" that then can neither open nor close emphasis (a letter
 * touches it): the delimiters of the emphasis it stands for written as "*", every other byte kept,
 * when the block then reads back as typed. Whole runs are tried first, then the ends of runs.
 */
export const starsForUnderscores: BlockStrategy = {
  name: 'starsForUnderscores',
  kind: 'inline',
  applies: (change) => change.typedInLoaded,
  write(change) {
    const runs = [...change.loaded.matchAll(/_+/g)].map((m) => ({ from: change.start + m.index, to: change.start + m.index + m[0].length }));
    if (runs.length < 2 || runs.length > MAX_STAR_RUNS) return null;
    const text = change.typed!.text;
    const readsBack = (segments: Segment[]): boolean => change.readsBack(segments);
    return firstReadingBack(wholeRuns(change, runs, text), readsBack) ?? firstReadingBack(runEnds(change, runs, text), readsBack);
  },
};
