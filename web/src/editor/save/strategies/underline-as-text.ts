import { underlineLine } from '../diff';
import { firstReadingBack } from '../read-back';
import { SegmentBuilder } from '../segments';
import type { BlockStrategy } from './strategy';
import { typedUnderline } from './typed-underline';

/**
 * An underlined heading whose underline was edited into a line of text: the paragraph it became
 * keeps the heading's lines as loaded and gets the edited line as typed, when that reads back.
 */
export const underlineAsText: BlockStrategy = {
  name: 'underlineAsText',
  kind: 'headingToParagraph',
  write(change) {
    const { splicer, base, cur, source, start, end } = change;
    const content = source.content;
    const line = underlineLine(base, cur);
    const text = line?.firstChild;
    if (!content || !line || line.childCount !== 1 || !text?.isText || text.marks.length > 0) return null;
    const lineStart = splicer.text.lastIndexOf('\n', end - 1) + 1;
    if (lineStart <= start + content.to) return null;
    const { kept, texts } = typedUnderline(splicer.text.slice(lineStart, end), text.text ?? '');
    const candidates = texts.map((typed) => {
      const out = new SegmentBuilder();
      out.raw(start, lineStart + kept);
      out.text(typed);
      return out.segments;
    });
    return firstReadingBack(candidates, (segments) => change.readsBack(segments));
  },
};
