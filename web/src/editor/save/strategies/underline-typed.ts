import { nodesEqual } from '../../core/equality';
import { UNDERLINE_LINE, underlineOf } from '../../syntax/setext';
import { isRange, SegmentBuilder } from '../segments';
import type { BlockStrategy } from './strategy';

/**
 * An underlined heading whose underline was typed longer, shorter or into the other level's: its
 * text is spliced as any heading's, and the underline line keeps what stood around its run (its
 * container's prefix, indentation, trailing blanks) and gets the run as typed.
 */
export const underlineTyped: BlockStrategy = {
  name: 'underlineTyped',
  kind: 'headingLevel',
  write(change) {
    const { splicer, base, cur, source, start, end, level } = change;
    const run = underlineOf(cur);
    const content = source.content;
    if (run === null || !content) return null;
    const lineStart = splicer.text.lastIndexOf('\n', end - 1) + 1;
    if (lineStart <= start + content.to || !UNDERLINE_LINE.test(splicer.text.slice(lineStart, end))) return null;
    const line = splicer.text.slice(lineStart, end);
    const kept = lineStart + /^[ \t>]*/.exec(line)![0].length;
    const blanks = /[ \t]*$/.exec(line)![0].length;
    const asLoaded = cur.type.create(base.attrs, cur.content, cur.marks);
    const text = nodesEqual(base, asLoaded) ? [{ from: start, to: end }] : splicer.changedBlock(base, asLoaded, source, start, level);
    const last = text?.at(-1);
    if (!text || !last || !isRange(last) || last.to !== end || last.from > kept) return null;
    const out = new SegmentBuilder();
    out.append(text.slice(0, -1));
    out.raw(last.from, kept);
    out.text(run);
    out.raw(end - blanks, end);
    return change.readsBack(out.segments) ? out.segments : null;
  },
};
