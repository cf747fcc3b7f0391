// Segments of a spliced body: ranges copied from the loaded text, and new text.

export interface RangeSegment {
  from: number;
  to: number;
}

export interface TextSegment {
  text: string;
}

export type Segment = RangeSegment | TextSegment;

export function isRange(segment: Segment): segment is RangeSegment {
  return 'from' in segment;
}

/** Collects segments, merging a range that continues the last one and text that follows text. */
export class SegmentBuilder {
  segments: Segment[] = [];
  length = 0;

  raw(from: number, to: number): void {
    if (to <= from) return;
    const last = this.segments.at(-1);
    if (last && isRange(last) && last.to === from) last.to = to;
    else this.segments.push({ from, to });
    this.length += to - from;
  }

  text(text: string): void {
    if (text === '') return;
    const last = this.segments.at(-1);
    if (last && !isRange(last)) last.text += text;
    else this.segments.push({ text });
    this.length += text.length;
  }

  append(list: readonly Segment[]): void {
    for (const segment of list) {
      if (isRange(segment)) this.raw(segment.from, segment.to);
      else this.text(segment.text);
    }
  }
}

/** The text a segment list stands for over a loaded text. */
export function segmentsText(segments: readonly Segment[], text: string): string {
  let out = '';
  for (const segment of segments) out += isRange(segment) ? text.slice(segment.from, segment.to) : segment.text;
  return out;
}
